// Text and paths across systems: the program's text is UTF-8, Windows names
// files in UTF-16. pathFromUtf8 and utf8Path are the one way between a path
// and text everywhere (elsewhere they take the bytes as they are).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kinetrim {

// A path from UTF-8 text (an argument, a box's text).
std::filesystem::path pathFromUtf8(std::string_view text);
// A path's name as UTF-8 text; never throws for a name that is not valid
// text (on Windows a lone surrogate becomes U+FFFD).
std::string utf8Path(const std::filesystem::path& path);

#ifdef _WIN32
// Conversions; a sequence that is not valid text becomes U+FFFD.
std::string utf8FromWide(std::wstring_view text);
std::wstring wideFromUtf8(std::string_view text);

// The process's arguments, the program's name first, split as the system
// splits them; empty when the command line cannot be split.
std::vector<std::wstring> wideArguments();
#endif

}  // namespace kinetrim
