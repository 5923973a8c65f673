// Which files to optimize, and where each output goes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "cli/options.h"
#include "core/frame_files.h"
#include "job/job.h"

namespace kinetrim::cli {

struct FileTask {
    std::filesystem::path input;
    std::filesystem::path output;  // the input itself when working in place
    // Set when the input cannot be taken at all (a folder without -r, a
    // folder that cannot be read); the file then fails with this reason.
    std::string problem;
    // Set when a folder walk found the file but does not take it (a
    // symbolic link); it is reported as skipped with this reason.
    std::string skipped;
    // For files found under a folder: the folder under which the output
    // must not pass through a symbolic link (the walked folder, or --dir).
    std::filesystem::path link_free_below;
    // The output path is the one the naming rule gives (beside the input or
    // in --dir), not one the user named with -o: a file there is taken to
    // be an earlier output of this input.
    bool named_by_rule = false;
    // For files found under a folder: that folder, from which the input is
    // opened without following links (what the walk checked is what is read).
    std::filesystem::path walked = {};
};

// "-": standard input as the input, standard output as the output.
inline constexpr const char* kStandardStream = "-";

// True for names ending in .gif or .webp, in any letter case.
bool hasConvertedExtension(const std::filesystem::path& path);

// The ending of derived output names: --suffix, or ".opt.png".
std::string derivedEnding(const CliOptions& options);

// Where the output of `input` goes: beside it under its derived name (cut
// at the last dot of its file name, then the ending), into `dir` under its
// own name (a .png or .apng name is kept, another gets .png in place of its
// extension; with --suffix the derived name), keeping the path below the
// folder `root` it was found under, when found under one; to `out`; or onto
// the input itself in place (and when only checking, which writes nothing).
std::filesystem::path outputPathFor(const std::filesystem::path& input, const std::filesystem::path& root,
                                    const CliOptions& options);

// Expands the FILE arguments into tasks, in argument order; files found
// under a folder come in name order, and symbolic links to files there are
// skipped (only a link named as a FILE is followed). Returns 0, or 1 with
// `error` set when the tasks would collide: two outputs at one path, or a
// file that is both an input and another input's output.
int collectTasks(const CliOptions& options, std::vector<FileTask>& tasks, std::string& error);

// Whether `a` comes before `b` in natural order: runs of digits compare by
// their value (walk_2 before walk_10), everything else byte by byte.
bool naturalLess(const std::string& a, const std::string& b);

// --frames: the frame files the FILE arguments name, in argument order; a
// folder gives its .png files (not those of its subfolders) in natural
// order. Returns 0, or 1 with `error` naming the argument (no such file, a
// folder without .png files, one that cannot be read).
int collectFrameFiles(const CliOptions& options, FrameFiles& frames, std::string& error);

// For a task found under a folder: why its output may not be written, when
// the output path or a folder on its way below `link_free_below` is a
// symbolic link; empty when it may.
std::string linkOnOutputPath(const FileTask& task);

}  // namespace kinetrim::cli
