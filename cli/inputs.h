// Which files to optimize, and where each output goes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "cli/options.h"

namespace kinetrim::cli {

struct FileTask {
    std::filesystem::path input;
    std::filesystem::path output;  // the input itself when working in place
    // Set when the input cannot be taken at all (a folder without -r, a
    // folder that cannot be read); the file then fails with this reason.
    std::string problem;
};

// True for names ending in .png or .apng, in any letter case.
bool hasPngExtension(const std::filesystem::path& path);

// Where the output of `input` goes: beside it under its derived name, into
// `dir` (keeping the path below the folder `root` it was found under, when
// found under one), to `out`, or onto the input itself in place (and when
// only checking, which writes nothing).
std::filesystem::path outputPathFor(const std::filesystem::path& input, const std::filesystem::path& root,
                                    const CliOptions& options);

// Expands the FILE arguments into tasks, in argument order; files found
// under a folder come in name order. Returns 0, or 1 with `error` set when
// the tasks would collide: two outputs at one path, or a file that is both
// an input and another input's output.
int collectTasks(const CliOptions& options, std::vector<FileTask>& tasks, std::string& error);

}  // namespace kinetrim::cli
