// Writing an output file safely: the bytes go to a temporary file beside the
// output and replace the output path only once they are all written and the
// file closed without error. A failed or abandoned output leaves nothing
// behind, and an existing file at the output path untouched.
#pragma once

#include <cstdio>
#include <filesystem>

#include "core/failure.h"

namespace kinetrim {

struct OutputFile {
    std::filesystem::path final_path;
    std::filesystem::path temp_path;
    std::FILE* file = nullptr;

    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // abandons an uncommitted file
};

// Creates the temporary file in the output's folder. Returns 0, or 1 when it
// cannot be created (no folder, no permission, no memory), with `failure`
// (when given) set to CannotWrite and the system's reason ("cannot create
// the output: Permission denied"). When the output
// path names an existing device or pipe, that is opened for writing instead
// (temp_path stays empty); when it is a symbolic link, the file it points to
// is the one replaced.
int openOutputFile(OutputFile& output, const std::filesystem::path& final_path, Failure* failure = nullptr) noexcept;

// Flushes and closes the file and renames it over the final path. `ok` is
// false when a write already failed; the file is then abandoned. Returns 0
// when the output is in place, 1 otherwise (nothing is left behind then),
// with `failure` (when given) set as for openOutputFile; the reason of a
// write that failed before (`ok` false) is the caller's to record first.
int commitOutputFile(OutputFile& output, bool ok, Failure* failure = nullptr) noexcept;

// Closes and removes the temporary file, if any.
void abandonOutputFile(OutputFile& output) noexcept;

// Replaces `to` with `from` (a rename that may overwrite). Returns 0 or 1.
int replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;

// fopen by path, with the platform's wide-character path on Windows.
std::FILE* openFile(const std::filesystem::path& path, const char* mode) noexcept;

}  // namespace kinetrim
