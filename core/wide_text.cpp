/*
 * Turns paths into UTF-8 text and back: elsewhere the bytes pass through unchanged, while on
 * Windows both path functions use the UTF-16 converters, which measure with one call and fill with
 * a second.
 */
#include "core/wide_text.h"

#ifndef _WIN32
namespace kinetrim {

std::filesystem::path pathFromUtf8(std::string_view text) {
    return std::filesystem::path(std::string(text));
}

std::string utf8Path(const std::filesystem::path& path) {
    return path.native();
}

}  // namespace kinetrim
#else
#include <windows.h>
// After windows.h:
#include <shellapi.h>

namespace kinetrim {

std::string utf8FromWide(std::wstring_view text) {
    // The system call fails on a length of 0, so empty text is answered here.
    if (text.empty()) return std::string();
    const int size = static_cast<int>(text.size());
    // With an explicit length no terminator is counted, so n is exactly the string's size; on
    // failure it is 0 and the result stays empty.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), n, nullptr, nullptr);
    return utf8;
}

std::wstring wideFromUtf8(std::string_view text) {
    if (text.empty()) return std::wstring();
    const int size = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
    return wide;
}

std::filesystem::path pathFromUtf8(std::string_view text) {
    return std::filesystem::path(wideFromUtf8(text));
}

std::string utf8Path(const std::filesystem::path& path) {
    return utf8FromWide(path.native());
}

std::vector<std::wstring> wideArguments() {
    std::vector<std::wstring> arguments;
    int count = 0;
    if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i) arguments.emplace_back(argv[i]);
        // The pointers and their strings are one block, freed by one call once the copies are
        // made.
        LocalFree(argv);
    }
    return arguments;
}

}  // namespace kinetrim
#endif
