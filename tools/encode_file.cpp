// Writes what the encoder makes of a file, as the dialogs do: no copy of
// the input when the result is not smaller. The browser oracle checks the
// encoder with it, and the command line against it.
//
//   encode_file [--max] INPUT OUTPUT
// With --max, prints "the input's own frames" when those were written.
#include <cstdio>
#include <cstring>

#include "core/progress.h"
#include "job/job.h"

int main(int argc, char** argv) {
    kinetrim::JobOptions options;
    const bool max = argc == 4 && std::strcmp(argv[1], "--max") == 0;
    if (argc != 3 && !max) {
        std::fprintf(stderr, "usage: encode_file [--max] INPUT OUTPUT\n");
        return 2;
    }
    options.max_compression = max;
    kinetrim::NullProgress progress;
    kinetrim::NullHooks hooks;
    const kinetrim::JobResult result =
        kinetrim::runOptimizeJob(argv[argc - 2], argv[argc - 1], progress, hooks, options);
    if (result.outcome == kinetrim::JobOutcome::Done) {
        if (result.max_family == kinetrim::MaxFamily::InputStructure) std::printf("the input's own frames\n");
        return 0;
    }
    std::fprintf(stderr, "encode_file: %s\n", result.failure.failed() ? result.failure.text : "failed");
    return 1;
}
