// PNG files taken as the frames of one animation, in order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/animation.h"

namespace kinetrim {

struct FrameFiles {
    std::vector<std::filesystem::path> files;  // each a still PNG of the same size
    FrameDelay delay{100, 1000};               // of every frame
    std::uint32_t plays = 0;                   // 0: forever
};

}  // namespace kinetrim
