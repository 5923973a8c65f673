// Gathering frames one at a time decides what the block's preparation and
// reduction decide: the merged frames and delays, and the reduction with its
// palette, whose order rests on every count and on the order colours appear.
#include "encoder/frame_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/progress.h"
#include "encoder/colour_reduction.h"
#include "encoder/frame_prep.h"
#include "tests/encoder/fixtures.h"

namespace kinetrim {
namespace {

using testing::Input;

struct Scene {
    const char* name;
    std::uint8_t colour_type;
    std::uint32_t frames;
    // Slot k's pixel (x, y) as (value, alpha); gray+alpha takes the value as
    // its level, RGB and RGBA spread it over the samples, palette frames use
    // it as the index.
    std::function<std::pair<std::uint32_t, std::uint8_t>(std::uint32_t k, std::uint32_t x, std::uint32_t y)> pixel;
};

constexpr std::uint32_t kWidth = 24, kHeight = 16;

// A block of a few colours, two per frame side by side, painted where the
// last frames left theirs; frames 5 and 6 repeat frame 4.
std::pair<std::uint32_t, std::uint8_t> fewColours(std::uint32_t k, std::uint32_t x, std::uint32_t y) {
    for (std::uint32_t f = std::min<std::uint32_t>(k, k >= 5 && k <= 6 ? 4 : k); f >= 1; --f) {
        const std::uint32_t bx = f * 5 % 20, by = f * 3 % 13;
        if (x >= bx && x < bx + 4 && y >= by && y < by + 3)
            return {x < bx + 2 ? 10 + f % 7 : 30 + f % 5, static_cast<std::uint8_t>(f % 3 == 0 ? 0 : 255)};
    }
    return {(x / 8) * 2 + 1, 255};
}

std::vector<Scene> scenes() {
    return {
        {"RGBA, few colours appearing in the changed rectangles", 6, 12, fewColours},
        {"RGB, few colours", 2, 12,
         [](std::uint32_t k, std::uint32_t x, std::uint32_t y) {
             return std::pair<std::uint32_t, std::uint8_t>{fewColours(k, x, y).first, 255};
         }},
        {"gray+alpha, few levels", 4, 12, fewColours},
        {"palette", 3, 12,
         [](std::uint32_t k, std::uint32_t x, std::uint32_t y) {
             return std::pair<std::uint32_t, std::uint8_t>{fewColours(k, x, y).first, 255};
         }},
        // 48 new colours a frame: the table fills within a frame and the
        // counts stop mattering.
        {"RGBA, past 256 colours", 6, 9,
         [](std::uint32_t k, std::uint32_t x, std::uint32_t y) {
             const bool row = k > 0 && y == k && x < 24;
             return std::pair<std::uint32_t, std::uint8_t>{row ? 100 + k * 48 + x * 2 : 7, 255};
         }},
    };
}

Input build(const Scene& s) {
    Input in(kWidth, kHeight, s.colour_type, s.frames, 0);
    if (s.colour_type == 3) {
        std::vector<std::uint8_t> rgb(3 * 64), alpha(64, 255);
        for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7);
        alpha[12] = 0;
        in.setPalette(rgb, alpha);
    }
    for (std::uint32_t k = 0; k <= s.frames; ++k)
        for (std::uint32_t y = 0; y < kHeight; ++y)
            for (std::uint32_t x = 0; x < kWidth; ++x) {
                const auto [v, a] = s.pixel(k, x, y);
                std::uint8_t* p = in.at(k, x, y);
                const std::uint8_t r = static_cast<std::uint8_t>(v), g = static_cast<std::uint8_t>(v >> 8);
                switch (s.colour_type) {
                    case 6:
                        p[0] = r, p[1] = g, p[2] = static_cast<std::uint8_t>(r * 3), p[3] = a;
                        break;
                    case 2:
                        p[0] = r, p[1] = g, p[2] = static_cast<std::uint8_t>(r * 3);
                        break;
                    case 4:
                        p[0] = r, p[1] = a;
                        break;
                    default:
                        p[0] = r;
                        break;
                }
            }
    return in;
}

// Where slot k differs from slot k - 1, as the decoder reports it.
SlotChange changed(const Input& in, std::uint32_t k) {
    if (k <= 1) return {0, 0, kWidth, kHeight};
    SlotChange r{kWidth, kHeight, 0, 0};
    const std::size_t bpp = nativeBytesPerPixel(in.colour_type);
    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x)
            if (std::memcmp(in.slot(k) + (y * kWidth + x) * bpp, in.slot(k - 1) + (y * kWidth + x) * bpp, bpp) != 0)
                r = {std::min(r.x0, x), std::min(r.y0, y), std::max(r.x1, x + 1), std::max(r.y1, y + 1)};
    return r.x0 < r.x1 ? r : SlotChange{};
}

TEST(FrameGathering, DecidesAsTheBlockDoes) {
    for (const Scene& scene : scenes()) {
        Input block = build(scene);
        const Input fed = block;
        NullProgress quiet;
        const std::uint32_t n = prepareFrames(block.canvases.data(), block.delays.data(), kWidth, kHeight, 0,
                                              scene.frames, scene.colour_type, quiet);
        const ColourReduction want =
            reduceColourType(block.canvases.data(), block.layout(), 0, n, scene.colour_type, block.palette,
                             block.palette_count, block.trns, block.trns_length);

        FrameGathering g;
        ASSERT_EQ(beginFrameGathering(g, kWidth, kHeight, scene.colour_type, 0, scene.frames, fed.palette,
                                      fed.palette_count, fed.trns, fed.trns_length),
                  0);
        for (std::uint32_t k = 0; k <= scene.frames; ++k)
            gatherFrame(g, k, fed.slot(k), changed(fed, k), fed.delays[k]);
        const ColourReduction have = finishFrameGathering(g).reduction;

        const std::string name = scene.name;
        EXPECT_EQ(g.frames, n) << name;
        for (std::uint32_t k = 1; k <= n; ++k)
            EXPECT_EQ(g.delays[k].delay_num * block.delays[k].delay_den,
                      block.delays[k].delay_num * g.delays[k].delay_den)
                << name << ", frame " << k;
        EXPECT_EQ(have.colour_type, want.colour_type) << name;
        EXPECT_EQ(have.palette_count, want.palette_count) << name;
        EXPECT_EQ(0, std::memcmp(have.palette, want.palette, sizeof have.palette)) << name << ": palette order";
        EXPECT_EQ(have.trns_length, want.trns_length) << name;
        EXPECT_EQ(0, std::memcmp(have.trns, want.trns, sizeof have.trns)) << name;
        EXPECT_EQ(have.key.present, want.key.present) << name;
        EXPECT_EQ(have.key.value, want.key.value) << name;
    }
}

}  // namespace
}  // namespace kinetrim
