// The command line of kinetrim-cli as a plain record, and its parser.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "core/limits.h"

namespace kinetrim::cli {

struct CliOptions {
    std::vector<std::string> files;  // as given; folders only with recursive
    std::string out;                 // -o: the output of the single input
    std::string dir;                 // --dir: the folder the outputs go to
    bool recursive = false;
    bool in_place = false;
    bool verify = false;
    bool dry_run = false;
    unsigned jobs = 0;     // files at once; 0: one per core
    unsigned threads = 0;  // per file; 0: the cores shared among the files at once
    bool max_compression = false;
    bool quiet = false;
    bool verbose = false;
    std::uint64_t max_pixels = Limits{}.max_pixels;  // --max-pixels: the largest canvas taken
    std::string target;                              // --target: a platform's rules to check and fit (empty: none)
    bool target_strict = false;                      // write nothing that fails the target's rules
    bool check_only = false;                         // check the inputs as they are against the target
};

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Parses argv into `options`. Returns -1 when the files are to be processed;
// otherwise the exit status: 0 after --help or --version (printed to `out`),
// 2 after a usage error (explained on `err`).
int parseCommandLine(int argc, const char* const* argv, CliOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kinetrim::cli
