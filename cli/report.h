// What happened to each file, and the lines that tell the user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "job/report.h"

namespace kinetrim::cli {

// "350.5 KB": a size in bytes below 1024, otherwise in KB, MB, GB... (powers
// of 1024) to one decimal, rounded half up.
std::string sizeText(std::uint64_t bytes);

// "-78.8 %": the change from `before` to `after` in per cent of `before`,
// rounded to one decimal, with its sign; "0.0 %" for no change.
std::string percentChange(std::uint64_t before, std::uint64_t after);

// One line per file: the input, the output, the sizes before and after (in
// human units, and with `verbose` in bytes too), the change, and "Done" (with what the output does not keep of the
// input, or that it is a copy of it) or the error text with its reason. Names are printed with control characters
// escaped.
std::string formatResultLine(const FileReport& report, bool verbose);

// A file name for a terminal line: control characters (C0, DEL and C1) and
// bytes that are not UTF-8 written as \n, \t, \r or \xHH, so that a name can
// neither move the cursor nor forge a line.
std::string displayName(const std::filesystem::path& path);

// With a target: the verdict ("  line: passes (LINE animated sticker)" or
// "  line: fails 2 of 8 rules (...)") and a line for each failed rule, with
// what was measured, the limit and what would fix it. Empty without a
// target or when nothing could be checked.
std::vector<std::string> formatTargetLines(const FileReport& report);

// The canvas, frames and colour types of a loaded file, for -v.
std::string formatDetailLine(const FileReport& report);

// "3 files: 2 done, 1 failed; 4.9 KB -> 2.9 KB (-40.0 %)": the sizes of
// the files that succeeded, as they now are on disk (a kept input counts
// with its own size). With a `total` above the reports' number the run was
// interrupted: "interrupted after 2 of 3 files: 2 done, 0 failed; ...".
std::string formatSummary(const std::vector<FileReport>& reports, std::size_t total = 0);

}  // namespace kinetrim::cli
