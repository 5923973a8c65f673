// What a file says about itself without being decoded: its size, canvas,
// colour type, frames, their delays, plays and whether it has a hidden
// default image. The target rules check these; the memory plan reads the
// header's part. reader/file_facts.h reads them.
#pragma once

#include <cstdint>

namespace kinetrim {

struct FileFacts {
    std::uint64_t bytes = 0;
    std::uint32_t width = 0, height = 0;
    std::uint8_t colour_type = 0;
    std::uint8_t bit_depth = 0;
    bool animated = false;               // has an acTL
    std::uint32_t announced_frames = 0;  // acTL num_frames
    std::uint32_t frames = 1;            // fcTL chunks; 1 for a still image
    bool hidden_default_image = false;   // IDAT before the first fcTL
    std::uint32_t num_plays = 0;         // 0: forever
    double loop_seconds = 0;             // the frames' delays summed (a zero denominator means 100)
    // The pixels of every image stored (the default image and the frames'
    // rectangles, as their headers say) and of the largest one.
    std::uint64_t stored_pixels = 0, largest_image_pixels = 0;
};

}  // namespace kinetrim
