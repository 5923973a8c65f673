// Reading input files and writing output files safely.
//
// Outputs: the bytes go to a temporary file beside the output (NAME.ktNNN.tmp)
// and replace the output path only once they are all written and the file
// closed without error. A failed or abandoned output leaves nothing behind,
// and an existing file at the output path untouched; so does a run ended by
// SIGINT, SIGTERM or SIGHUP once removeTempFilesOnSignals is in force.
// Inputs and outputs are regular files: a pipe or a device at either path is
// refused without waiting on it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "core/block.h"
#include "core/failure.h"

namespace kinetrim {

struct OutputFile {
    std::filesystem::path final_path;
    std::filesystem::path temp_path;
    // Folders the commit creates before its rename (see openOutputFile).
    std::filesystem::path missing_folder;
    std::FILE* file = nullptr;
    // Temporary files of the same output that openOutputFile removed: left
    // by runs killed before they could clean up.
    std::size_t stale_removed = 0;
    // The open temporary files of the process, for removal on a signal.
    OutputFile* live_prev = nullptr;
    OutputFile* live_next = nullptr;

    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // abandons an uncommitted file
};

// Creates the temporary file in the output's folder. Returns 0, or 1 when it
// cannot be created (no folder, no permission, no memory) or when the output
// path names something other than a regular file (a folder, a device, a
// pipe). When the output path is a symbolic link, the file it points to is
// the one replaced. With `create_folders`, a missing output folder is created
// only by a successful commit: until then the temporary file waits in the
// nearest folder that exists. On failure `failure` (when given) says why,
// blaming CannotWrite, with the system's reason where there is one ("cannot
// create the output: Permission denied").
// Temporary files of the same output in that folder (NAME.ktDIGITS.tmp)
// older than a minute and held open by no run (a run holds a lock on its
// own) are removed first, and counted in `stale_removed`.
int openOutputFile(OutputFile& output, const std::filesystem::path& final_path, bool create_folders = false,
                   Failure* failure = nullptr) noexcept;

// Flushes and closes the file and renames it over the final path. `ok` is
// false when a write already failed; the file is then abandoned. Returns 0
// when the output is in place, 1 otherwise (nothing is left behind then,
// not even a folder the commit created), with `failure` set as for
// openOutputFile; the reason of a write that failed before (`ok` false) is
// the caller's to record first.
int commitOutputFile(OutputFile& output, bool ok, Failure* failure = nullptr) noexcept;

// Closes and removes the temporary file, if any.
void abandonOutputFile(OutputFile& output) noexcept;

// From here on SIGINT, SIGTERM and SIGHUP (Ctrl+C and closing the console on
// Windows) remove every temporary output file of the process and end it
// with status 128 + the signal's number. Call once, from the main thread
// before it starts any other thread: the signals are then taken by a thread
// of their own. SIGKILL cannot be caught and leaves the temporary files.
void removeTempFilesOnSignals() noexcept;

// Writes `bytes` as the file at `path`, through a temporary file as above
// (`create_folders` as for openOutputFile). Returns 0, or 1 with nothing
// left behind and `failure` saying why.
int writeWholeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, Failure& failure,
                   bool create_folders = false) noexcept;

// Called on a signal that ends the process, after the temporary files are
// gone and before the end: `report(signal, context)` may print what was
// finished. It runs while other threads still run, and must neither create
// nor commit output files. A null `report` calls nothing.
using SignalReport = void (*)(int signal, void* context);
void setSignalReport(SignalReport report, void* context) noexcept;

// Replaces `to` with `from` (a rename that may overwrite). Returns 0 or 1.
int replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;

// Whether `path` itself is a symbolic link (on Windows also a junction or
// another reparse point that names another place), not following it.
bool isSymbolicLink(const std::filesystem::path& path) noexcept;

// fopen by path, with the platform's wide-character path on Windows.
std::FILE* openFile(const std::filesystem::path& path, const char* mode) noexcept;

// Opens an input for reading ("rb") without waiting: a pipe without a
// writer or a device is refused, as is anything but a regular file. Returns
// 0 with `file` open and `size` its size, or 1 with `failure` set, blaming
// CannotRead: "no such file", "a folder", "the input is not a regular file",
// or "cannot open the input: " and the system's reason.
// With `below` (a folder that `path` lies under, as a walk of it found the
// file), every component of `path` below it is opened from the folder's own
// descriptor without following a symbolic link, so a folder or file swapped
// for a link after the walk is refused ("... is a symbolic link below the
// folder walked; not followed"), not read through. On Windows a junction
// or another reparse point naming another place counts as a link, and the
// folders on the way are held open until the file is, so that they cannot
// be swapped meanwhile.
int openInputFile(const std::filesystem::path& path, std::FILE*& file, std::uint64_t& size, Failure& failure,
                  const std::filesystem::path& below = {}) noexcept;

// The whole input, opened as openInputFile opens it, into `out` (its count
// is the file's size). Returns 0, or 1 with `failure` set.
int readInputFile(const std::filesystem::path& path, ByteBlock& out, Failure& failure,
                  const std::filesystem::path& below = {}) noexcept;

}  // namespace kinetrim
