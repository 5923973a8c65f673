// The command line of kinetrim-cli as a plain record, and its parser.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "core/animation.h"
#include "core/fit_step.h"
#include "core/limits.h"
#include "job/job.h"

namespace kinetrim::cli {

struct CliOptions {
    std::vector<std::string> files;  // as given; folders only with recursive
    std::string out;                 // -o: the output of the single input
    std::string dir;                 // --dir: the folder the outputs go to
    std::string suffix;              // --suffix: the ending of a derived name (empty: ".opt.png")
    bool force = false;              // --force: an existing output may be replaced
    bool skip_existing = false;      // --skip-existing: an input whose output is newer is skipped
    bool recursive = false;
    bool convert = false;  // -r also takes GIF and WebP files
    // --frames: the FILE arguments (PNG files, folders of them) are the
    // frames of one animation written to -o, each shown for delay_ms (from
    // --delay or --fps) and played `plays` times (--loops; 0: forever).
    bool frames = false;
    std::uint32_t delay_ms = 100;
    std::uint32_t fps = 0;  // --fps: delay of 1/fps s, when given
    std::uint32_t plays = 0;
    bool in_place = false;
    bool verify = false;
    bool dry_run = false;
    unsigned jobs = 0;     // files at once; 0: one per core
    unsigned threads = 0;  // per file; 0: twice each file's share of the cores (see shareCores)
    bool max_compression = false;
    bool stream = false;            // decode twice, never holding all frames
    bool allow_8bit = false;        // --in-place may replace 16-bit input
    bool strip = false;             // drop the colour chunks
    std::vector<std::string> keep;  // --keep: metadata chunk types, or "all"
    bool quiet = false;
    bool verbose = false;
    std::uint64_t max_pixels = Limits{}.max_pixels;  // --max-pixels: the largest canvas taken
    std::uint64_t memory_budget = 0;                 // --memory: bytes the files at once may plan for (0: default)
    double deadline_seconds = 0;                     // --deadline: seconds each file may take (0: none)
    bool json = false;                               // --json: one JSON object per file on stdout
    std::string target;                              // --target: a platform's rules to check and fit (empty: none)
    bool target_strict = false;                      // write nothing that fails the target's rules
    bool check_only = false;                         // check the inputs as they are against the target
    FitSteps fit_steps = 0;                          // --fit: the visible changes allowed (0: none)
    // Lossy output: --lossy[=Q], --colors N, --max-size SIZE, --dither.
    LossyOptions lossy;
};

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// "512M", "2G", "1.5GiB", "1000000": a size in bytes (K, M, G, T are powers
// of `kilo`, 1024 or 1000; of 1024 always with "iB"; a trailing B is
// allowed). Returns 0, or 1 when it is not a size or is 0.
int parseSize(const std::string& text, std::uint64_t& bytes, unsigned kilo = 1024);

// Parses argv into `options`. Returns -1 when the files are to be processed;
// otherwise the exit status: 0 after --help or --version (printed to `out`),
// 2 after a usage error (explained on `err`; an unknown option is named
// first, with the known one it is a near miss of). `stdout_terminal` says
// whether standard output is a terminal, which "-o -" refuses.
int parseCommandLine(int argc, const char* const* argv, CliOptions& options, std::ostream& out, std::ostream& err,
                     bool stdout_terminal = false);

// The known name closest to `word` within two edits (a letter left out,
// added, changed or two swapped), for "did you mean"; empty when none is.
std::string nearestName(const std::string& word, const std::vector<std::string>& names);

// The ancillary chunks to carry into the outputs: the colour chunks unless
// --strip, and the metadata chunks --keep lists.
ChunkTypeSet keptChunkTypes(const CliOptions& options);

}  // namespace kinetrim::cli
