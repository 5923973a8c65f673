// Building GIF and animated WebP fixtures in code, with the formats' own
// encoders (giflib, libwebp's animation encoder).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "tests/support/png_builder.h"

namespace kinetrim::testing {

using Rgb = std::array<std::uint8_t, 3>;

struct GifFrameSpec {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
    std::vector<std::uint8_t> indices;  // width * height, rows top to bottom
    int disposal = 0;
    int transparent = -1;  // -1: none
    int delay_cs = 10;
    bool control = true;     // write a Graphic Control Extension
    std::vector<Rgb> local;  // a local colour table when not empty
    bool interlaced = false;
};

struct GifSpec {
    std::uint32_t width = 0, height = 0;
    std::vector<Rgb> global;  // none when empty
    int loops = -1;           // -1: no looping extension
    bool gif87a = false;      // no extensions are then written
    std::vector<GifFrameSpec> frames;
};

// Colour tables are padded with black to a power of two.
Bytes buildGif(const GifSpec& spec);

struct WebpFrameSpec {
    std::vector<std::uint8_t> rgba;  // a full canvas
    int duration_ms = 100;
};

struct WebpSpec {
    std::uint32_t width = 0, height = 0;
    int loop_count = 0;
    bool lossless = true;
    std::vector<WebpFrameSpec> frames;
};

Bytes buildAnimatedWebp(const WebpSpec& spec);
// A still (not animated) lossless WebP of one RGBA canvas.
Bytes buildStillWebp(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba);

}  // namespace kinetrim::testing
