// make_recording OUTPUT FRAMES [WIDTH HEIGHT]: writes the generated screen
// recording of tools/recording.h (default 1920 x 1080).
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tools/recording.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_recording OUTPUT FRAMES [WIDTH HEIGHT]\n");
        return 2;
    }
    const auto frames = static_cast<std::uint32_t>(std::max(1, std::atoi(argv[2])));
    const auto w = static_cast<std::uint32_t>(argc > 4 ? std::atoi(argv[3]) : 1920);
    const auto h = static_cast<std::uint32_t>(argc > 4 ? std::atoi(argv[4]) : 1080);
    return kinetrim::tools::writeRecording(argv[1], frames, w, h);
}
