#include "transform/quality.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "tests/support/scenes.h"

namespace kinetrim {
namespace {

using Paint = std::function<void(std::uint32_t x, std::uint32_t y, std::uint8_t* pixel)>;

std::vector<std::uint8_t> frame(std::uint32_t width, std::uint32_t height, const Paint& paint) {
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) paint(x, y, &pixels[(std::size_t{y} * width + x) * 4]);
    return pixels;
}

void set(std::uint8_t* p, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    p[0] = r, p[1] = g, p[2] = b, p[3] = a;
}

// A map: textured land around a flat country of 24 x 24 pixels at (40, 40).
bool inCountry(std::uint32_t x, std::uint32_t y) {
    return x >= 40 && x < 64 && y >= 40 && y < 64;
}
void land(std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
    const std::uint8_t n = testing::noise(7, y * 128 + x) & 31;
    set(p, 90 + n, 140 + n, 60 + n);
}

struct Case {
    const char* name;
    Paint result;              // painted over the original's pixels
    bool ssim_passes, passes;  // at 90
};

TEST(Quality, TheFloorSeesWhatTheMeanHides) {
    constexpr std::uint32_t w = 128, h = 128;
    const Paint original = [](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
        if (inCountry(x, y))
            set(p, 200, 30, 30);
        else
            land(x, y, p);
    };
    const Case cases[] = {
        {"same pixels", original, true, true},
        // A red country turns purple at about the same luma.
        {"hue shift",
         [&](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
             inCountry(x, y) ? set(p, 170, 30, 120) : original(x, y, p);
         },
         true, false},
        // The country turns transparent where it was drawn on black: only
        // the white background shows it.
        {"alpha lost",
         [&](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
             inCountry(x, y) ? set(p, 0, 0, 0, 0) : original(x, y, p);
         },
         false, false},
        // Every sample one step off, as a fine palette leaves it.
        {"one step of noise",
         [&](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
             original(x, y, p);
             p[(x + y) % 3] += (x + y) % 2 == 0 ? 1 : 0;
         },
         true, true},
    };
    const std::vector<std::uint8_t> a = frame(w, h, original);
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> b = frame(w, h, c.result);
        FrameQuality q;
        Failure failure;
        ASSERT_EQ(measureFrame(a.data(), b.data(), w, h, std::size_t{w} * 4, q, failure), 0) << c.name;
        EXPECT_EQ(qualityOfSsim(q.ssim) >= 90, c.ssim_passes) << c.name << ": ssim " << q.ssim;
        EXPECT_EQ(q.quality >= 90, c.passes) << c.name << ": quality " << q.quality << ", colour " << q.colour_error;
    }
}

TEST(Quality, AnAnimationIsItsWorstFrame) {
    constexpr std::uint32_t w = 20, h = 6;  // smaller than a window one way
    CanvasLayout layout;
    ASSERT_EQ(makeCanvasLayout(w, h, 4, 4, layout), 0);
    std::vector<std::uint8_t> a(layout.block_size), b(layout.block_size);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = b[i] = static_cast<std::uint8_t>(testing::noise(3, i / 4));
    // Slot 2 loses its blue; slot 3 repeats it.
    std::uint8_t* const a3 = a.data() + 3 * layout.frame_size;
    std::uint8_t* const b2 = b.data() + 2 * layout.frame_size;
    std::copy_n(a.data() + 2 * layout.frame_size, layout.frame_size, a3);
    for (std::size_t i = 0; i < layout.frame_size; i += 4) b2[i + 2] = 0;
    std::copy_n(b2, layout.frame_size, b.data() + 3 * layout.frame_size);
    QualityReport report;
    Failure failure;
    ASSERT_EQ(measureAnimation(a.data(), b.data(), layout, 1, 3, report, failure), 0);
    EXPECT_EQ(report.frames, 3u);
    EXPECT_EQ(report.worst_slot, 2u);
    EXPECT_LT(report.worst, 90);
    EXPECT_NEAR(report.mean, (100 + 2 * report.worst) / 3, 1e-9);
}

// Windows and blocks that neither frame changed are taken from the frame
// before: the report is the one of every frame measured on its own.
TEST(Quality, WhatDidNotChangeIsNotMeasuredAgain) {
    constexpr std::uint32_t w = 45, h = 37, slots = 6;
    CanvasLayout layout;
    ASSERT_EQ(makeCanvasLayout(w, h, 4, slots, layout), 0);
    std::vector<std::uint8_t> a(layout.block_size), b(layout.block_size);
    for (std::uint32_t k = 0; k < slots; ++k)
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                // A square moves over a still background; the result is off
                // by a little, differently where the square is.
                const bool square = x >= 6 * k && x < 6 * k + 9 && y >= 10 && y < 19;
                std::uint8_t* p = layout.pixel(a.data(), k, x, y);
                std::uint8_t* q = layout.pixel(b.data(), k, x, y);
                const std::uint8_t n = testing::noise(2, y * w + x) & 63;
                square ? set(p, 250, 20, 20, 200) : set(p, n, 100 + n, 200 - n);
                std::copy_n(p, 4, q);
                q[square ? 1 : 2] += square ? 40 : 3;
            }
    QualityReport together;
    Failure failure;
    ASSERT_EQ(measureAnimation(a.data(), b.data(), layout, 0, slots - 1, together, failure), 0);
    QualityTally alone;
    for (std::uint32_t k = 0; k < slots; ++k) {
        FrameQuality q;
        ASSERT_EQ(measureFrame(layout.slot(a.data(), k), layout.slot(b.data(), k), w, h, layout.stride, q, failure), 0);
        alone.add(q, k);
    }
    EXPECT_EQ(together.worst, alone.report.worst);
    EXPECT_EQ(together.mean, alone.report.mean);
    EXPECT_EQ(together.worst_ssim, alone.report.worst_ssim);
    EXPECT_EQ(together.worst_colour_error, alone.report.worst_colour_error);
    EXPECT_EQ(together.worst_slot, alone.report.worst_slot);
}

}  // namespace
}  // namespace kinetrim
