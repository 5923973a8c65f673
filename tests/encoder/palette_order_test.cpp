/*
 * Checks that choosing a palette order rewrites palette, transparency and pixel indexes together,
 * so that the picture stays the same. Each test builds the same synthetic two-image scene, lets
 * choosePaletteOrder change it in place, and compares it with an untouched twin, a run on a thread
 * pool, or a fresh compression of the rewritten pixels. The last test covers a reduction that is
 * not a palette.
 */
#include "encoder/palette_order.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "encoder/thread_pool.h"
#include "encoder/twin_compress.h"

namespace kinetrim {
namespace {

// Two images of a smooth gradient whose palette lists the levels
// scrambled: the sorted order gives filtered rows nothing to work with, a
// luminance order does.
struct Scene {
    ColourReduction reduction;
    std::vector<std::uint8_t> canvases;  // two images
    // Offsets count bytes in canvases at one byte per pixel, so the second image starts at 96 * 48
    // = 4608.
    PaletteImage images[2] = {{0, kWidth, kHeight}, {kWidth * kHeight, kWidth, kHeight}};
    static constexpr std::uint32_t kWidth = 96, kHeight = 48, kLevels = 48;

    Scene() {
        reduction.colour_type = 3;
        reduction.palette_count = kLevels;
        for (std::uint32_t j = 0; j < kLevels; ++j) {
            const std::uint32_t level = (j * 29) % kLevels;  // a permutation: 29 is prime to 48
            // All three channels rise with the level, so brightness order is level order; the top
            // level 47 gives 235, 188, 141, within a byte.
            reduction.palette[j][0] = static_cast<std::uint8_t>(level * 5);
            reduction.palette[j][1] = static_cast<std::uint8_t>(level * 4);
            reduction.palette[j][2] = static_cast<std::uint8_t>(level * 3);
        }
        // Index 0 (level 0) is transparent, and the key.
        reduction.trns[0] = 0;
        // Entries past this length count as opaque, so one alpha byte covers the whole palette.
        reduction.trns_length = 1;
        reduction.key = {true, 0};
        std::uint8_t index_of[kLevels];
        // The inverse of the permutation above: index 1 holds level 29, so index_of[29] is 1, and
        // level 1 sits at index 5 because 5 * 29 = 145 = 3 * 48 + 1.
        for (std::uint32_t j = 0; j < kLevels; ++j) index_of[(j * 29) % kLevels] = static_cast<std::uint8_t>(j);
        canvases.resize(2 * kWidth * kHeight);
        // Levels climb by one every two columns and every three rows, and wrap past 47; the second
        // image is one level ahead.
        for (std::uint32_t s = 0; s < 2; ++s)
            for (std::uint32_t y = 0; y < kHeight; ++y)
                for (std::uint32_t x = 0; x < kWidth; ++x)
                    canvases[(s * kHeight + y) * kWidth + x] = index_of[(x / 2 + y / 3 + s) % kLevels];
    }
};

TEST(PaletteOrder, AnotherOrderWinsOnFilteredRowsAndEveryPixelKeepsItsColour) {
    Scene scene;
    // The constructor has no varying input, so a second scene serves as the original once the
    // first is rewritten in place.
    const Scene before;
    const PaletteOrder order =
        choosePaletteOrder(scene.reduction, scene.canvases.data(), scene.canvases.size(), scene.images, 2);
    EXPECT_NE(order, PaletteOrder::Sorted);
    const ColourReduction& a = before.reduction;
    const ColourReduction& b = scene.reduction;
    ASSERT_EQ(b.palette_count, a.palette_count);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < scene.canvases.size(); ++i) {
        const std::uint8_t was = before.canvases[i], now = scene.canvases[i];
        // Indexes may change, so pixels are compared by the colour and alpha they look up, each
        // through its own palette.
        const std::uint8_t alpha_was = was < a.trns_length ? a.trns[was] : 255;
        const std::uint8_t alpha_now = now < b.trns_length ? b.trns[now] : 255;
        if (std::memcmp(a.palette[was], b.palette[now], 3) != 0 || alpha_was != alpha_now) ++differing;
    }
    EXPECT_EQ(differing, 0u);
    // The transparent entry stays in front, and stays the key.
    EXPECT_EQ(b.trns_length, 1u);
    EXPECT_EQ(b.trns[0], 0);
    EXPECT_TRUE(b.key.present);
    EXPECT_EQ(b.key.value, 0u);
}

TEST(PaletteOrder, TheStreamsLeftAreTheDefaultStreamsOfTheOrderChosenWithAnyThreads) {
    Scene alone;
    ByteBlock alone_streams[2];
    const PaletteOrder order = choosePaletteOrder(alone.reduction, alone.canvases.data(), alone.canvases.size(),
                                                  alone.images, 2, nullptr, alone_streams);
    Scene shared;
    ByteBlock shared_streams[2];
    ThreadPool pool;
    ASSERT_EQ(pool.start(4, 16), 0);
    EXPECT_EQ(choosePaletteOrder(shared.reduction, shared.canvases.data(), shared.canvases.size(), shared.images, 2,
                                 &pool, shared_streams),
              order);
    EXPECT_EQ(shared.canvases, alone.canvases);
    EXPECT_EQ(std::memcmp(shared.reduction.palette, alone.reduction.palette, sizeof alone.reduction.palette), 0);
    CandidateSlot slot;
    // An image is 48 rows of 96 bytes plus a filter byte each, 4656 in all, so 65536 leaves ample
    // room for the output.
    ASSERT_EQ(createCandidateSlot(slot, 1 << 16, Scene::kWidth), 0);
    for (int i = 0; i < 2; ++i) {
        resetCandidateSlot(slot);
        // The canvases already carry the chosen order, so compressing them again must reproduce
        // the streams handed back.
        compressCandidate(slot, alone.canvases.data() + alone.images[i].offset,
                          PixelRect{0, 0, Scene::kWidth, Scene::kHeight}, 1, Scene::kWidth);
        // Stream 1 is taken only when strictly smaller; a tie goes to stream 0.
        const CandidateStream& s = slot.streams[slot.streams[1].size < slot.streams[0].size ? 1 : 0];
        const std::vector<std::uint8_t> want(s.output.data(), s.output.data() + s.size);
        EXPECT_EQ(std::vector<std::uint8_t>(alone_streams[i].data(), alone_streams[i].data() + alone_streams[i].count),
                  want)
            << "image " << i;
        EXPECT_EQ(
            std::vector<std::uint8_t>(shared_streams[i].data(), shared_streams[i].data() + shared_streams[i].count),
            want)
            << "image " << i;
    }
}

TEST(PaletteOrder, OtherReductionsAreLeftAlone) {
    Scene scene;
    // Only the type changes: palette and pixels still suit a reordering, so the type alone must
    // prevent it. Sorted is then the answer for nothing rearranged.
    scene.reduction.colour_type = 2;
    const std::vector<std::uint8_t> canvases = scene.canvases;
    EXPECT_EQ(choosePaletteOrder(scene.reduction, scene.canvases.data(), scene.canvases.size(), scene.images, 2),
              PaletteOrder::Sorted);
    EXPECT_EQ(scene.canvases, canvases);
}

}  // namespace
}  // namespace kinetrim
