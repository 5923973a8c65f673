/*
 * Checks how painted animations are reduced to a palette: which colours win an entry, and whether
 * pixels at rest stay at rest after mapping. Frames paints the input slots, and quantize runs the
 * steps in their fixed order: the histogram is gathered from the frames, the palette chosen from
 * the histogram, and the frames mapped to that palette. The tests then compare the palette entries
 * and the mapped bytes with the input. One test goes further and encodes both blocks, to compare
 * the frame rectangles that come out.
 */
#include "transform/quantize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "tests/encoder/fixtures.h"
#include "tests/support/scenes.h"

namespace kinetrim {
namespace {

using Paint = std::function<void(std::uint32_t k, std::uint32_t x, std::uint32_t y, std::uint8_t* p)>;

// RGBA slots 0 .. frames of a painted scene, each shown 100 ms.
struct Frames {
    CanvasLayout layout;
    std::vector<std::uint8_t> block;
    std::vector<FrameDelay> delays;
    std::uint32_t frames = 0;

    // For a count of 2 this paints three slots, 0, 1 and 2, so the layout is made for count + 1.
    // The layout must come first, since it gives the block's size and the address of each pixel.
    Frames(std::uint32_t w, std::uint32_t h, std::uint32_t count, const Paint& paint) : frames(count) {
        EXPECT_EQ(makeCanvasLayout(w, h, 4, count + 1, layout), 0);
        block.resize(layout.block_size);
        delays.assign(count + 1, FrameDelay{1, 10});
        for (std::uint32_t k = 0; k <= count; ++k)
            for (std::uint32_t y = 0; y < h; ++y)
                for (std::uint32_t x = 0; x < w; ++x) paint(k, x, y, layout.pixel(block.data(), k, x, y));
    }
    // Hands out raw pointers into block and delays, so the Frames must outlive the result and
    // neither vector may be resized meanwhile.
    ShownFrames shown() const { return {block.data(), layout, 0, frames, delays.data()}; }
};

void set(std::uint8_t* p, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    p[0] = r, p[1] = g, p[2] = b, p[3] = a;
}
// Goes through colourKey itself, so expected colours compare equal to palette entries whatever way
// the key packs its channels.
ColourKey key(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    const std::uint8_t p[4] = {r, g, b, a};
    return colourKey(p);
}

struct Quantized {
    ColourHistogram histogram;
    Palette palette;
    std::vector<std::uint8_t> mapped;
    // Being a set, this merges entries with equal keys; a test that cares about repeated entries
    // has to look at palette.rgba.
    std::set<ColourKey> entries() const {
        std::set<ColourKey> s;
        for (std::uint32_t i = 0; i < palette.count; ++i) s.insert(colourKey(palette.rgba[i]));
        return s;
    }
};

// Uses EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value. A
// failed step is therefore reported, but the later ones still run.
Quantized quantize(const Frames& f, std::uint32_t colours, bool dither = false) {
    Quantized q;
    Failure failure;
    EXPECT_EQ(gatherHistogram(f.shown(), q.histogram, failure), 0);
    EXPECT_EQ(choosePalette(q.histogram, colours, q.palette, failure), 0);
    EXPECT_LE(q.palette.count, colours);
    // Must be sized before the mapping, which writes through a bare pointer. It matches the whole
    // input block, slot 0 included, so offsets agree between the two.
    q.mapped.assign(f.block.size(), 0);
    EXPECT_EQ(mapToPalette(f.shown(), q.palette, dither, q.mapped.data(), failure), 0);
    return q;
}

// A smooth background of thousands of colours.
void gradient(std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
    set(p, static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 4), static_cast<std::uint8_t>(x * 2 + y));
}

TEST(Quantize, TwoColoursStayExact) {
    // Adding k shifts the pattern every slot: pixel (0, 0) is green in slot 0, since 0 % 3 is 0,
    // and near white in slots 1 and 2.
    const Frames f(16, 16, 2, [](std::uint32_t k, std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
        (x + y + k) % 3 == 0 ? set(p, 10, 200, 30) : set(p, 250, 250, 240);
    });
    // A limit of 2 leaves no spare entry and 256 leaves plenty; in both cases the output must
    // equal the input byte for byte.
    for (std::uint32_t colours : {2u, 256u}) {
        const Quantized q = quantize(f, colours);
        EXPECT_EQ(q.histogram.count, 2u);
        EXPECT_EQ(q.entries(), (std::set<ColourKey>{key(10, 200, 30), key(250, 250, 240)})) << colours;
        EXPECT_EQ(q.mapped, f.block) << colours;
    }
}

TEST(Quantize, AMovingSpriteKeepsItsColoursOverABusyBackground) {
    // A still background of 4096 colours; a 4 x 4 sprite of three colours
    // crosses it, on screen for a small part of the area.
    const auto sprite = [](std::uint32_t k, std::uint32_t x, std::uint32_t y) {
        // Slot k has the sprite at x = 4k to 4k + 3, so slot 10 ends at x = 43, well inside the 64
        // columns.
        return x >= 4 * k && x < 4 * k + 4 && y >= 20 && y < 24;
    };
    const Frames f(64, 64, 10, [&](std::uint32_t k, std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
        if (!sprite(k, x, y)) return gradient(x, y, p);
        // The 16 sprite pixels split into 6, 5 and 5, so in one slot a sprite colour covers at
        // most 6 of 4096 pixels.
        const std::uint32_t i = (x + y) % 3;
        i == 0 ? set(p, 255, 0, 255) : i == 1 ? set(p, 0, 255, 255) : set(p, 255, 255, 0);
    });
    for (std::uint32_t colours : {32u, 64u, 256u}) {
        const Quantized q = quantize(f, colours);
        // Makes sure the scene really has far more colours than the largest palette tried;
        // otherwise keeping the sprite's colours would prove nothing.
        EXPECT_GT(q.histogram.count, 4000u);
        const std::set<ColourKey> entries = q.entries();
        // Looks for the exact key, so an entry that is merely close to the sprite's colour fails.
        for (ColourKey c : {key(255, 0, 255), key(0, 255, 255), key(255, 255, 0)})
            EXPECT_EQ(entries.count(c), 1u) << colours << " colours: no entry " << std::hex << c;
    }
}

TEST(Quantize, TransparentPixelsAreOneColour) {
    // Transparent pixels of every RGB beside three opaque colours; then
    // beside thousands.
    const auto clear = [](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
        // Three bytes of one noise value become red, green and blue, so the hidden colours differ
        // widely while alpha stays 0.
        const std::uint32_t n = testing::noise(5, y * 64 + x);
        set(p, n & 255, (n >> 8) & 255, (n >> 16) & 255, 0);
    };
    const Frames few(32, 32, 1, [&](std::uint32_t, std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
        if (x < 16) return clear(x, y, p);
        // The three opaque or half opaque bands and the transparent half make four colours, just
        // filling the palette of 4 below. A second transparent entry would push one of them out.
        y < 10 ? set(p, 1, 2, 3) : y < 20 ? set(p, 4, 5, 6, 128) : set(p, 7, 8, 9);
    });
    const Quantized q = quantize(few, 4);
    EXPECT_EQ(q.histogram.count, 4u);
    EXPECT_EQ(q.entries(), (std::set<ColourKey>{0, key(1, 2, 3), key(4, 5, 6, 128), key(7, 8, 9)}));

    const Frames many(64, 64, 1, [&](std::uint32_t, std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
        (x + y) % 2 == 0 ? clear(x, y, p) : gradient(x, y, p);
    });
    const Quantized m = quantize(many, 256);
    std::uint32_t transparent = 0;
    // Counts rows by alpha instead of using entries(), where repeated rows would collapse into
    // one.
    for (std::uint32_t i = 0; i < m.palette.count; ++i) transparent += m.palette.rgba[i][3] == 0;
    EXPECT_EQ(transparent, 1u);
    EXPECT_EQ(m.entries().count(0), 1u);
    for (std::size_t i = 0; i < many.block.size(); i += 4)
        if (many.block[i + 3] == 0) {
            ASSERT_EQ(colourKey(&m.mapped[i]), 0u) << "pixel " << i / 4;
        }
}

// A screen recording: a still gradient, a line of "text" typed a few
// pixels a frame, a cursor that blinks; some frames change nothing.
Frames recording() {
    // Halving k makes slots change in pairs: slots 2 and 3 both show 6 columns of text, slots 4
    // and 5 both show 12. An odd slot thus equals the one before it.
    return Frames(96, 64, 12, [](std::uint32_t k, std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
        // Red wraps at x = 64, but blue does not: at y = 0, columns 0 and 64 share red 0 and have
        // blue 0 and 128, so the colours stay distinct.
        gradient(x, y, p);
        if (y >= 30 && y < 38 && x >= 8 && x < 8 + 6 * (k / 2) && testing::noise(9, y * 96 + x) % 3 == 0)
            set(p, 20, 20, 30);
        // Drawn in slots 0, 1, 4, 5, 8, 9 and 12. In slot 4 it stands at x = 21, just past the
        // text, whose last column is 19.
        if (k % 4 < 2 && x == 9 + 6 * (k / 2) && y >= 30 && y < 38) set(p, 200, 40, 40);
    });
}

TEST(Quantize, UnchangedPixelsStayUnchanged) {
    const Frames f = recording();
    for (bool dither : {false, true})
        for (std::uint32_t colours : {8u, 64u, 256u}) {
            const Quantized q = quantize(f, colours, dither);
            // Starts at 1 because slot 0 has no earlier slot to compare with.
            for (std::uint32_t k = 1; k <= f.frames; ++k)
                for (std::size_t i = 0; i < f.layout.frame_size; i += 4) {
                    // The same pixel in this slot and the one before, as byte offsets into the
                    // whole block.
                    const std::size_t at = k * f.layout.frame_size + i, was = at - f.layout.frame_size;
                    // Only pixels equal in the input are held to the rule; a changed pixel may map
                    // to any entry.
                    if (std::equal(&f.block[at], &f.block[at] + 4, &f.block[was])) {
                        ASSERT_TRUE(std::equal(&q.mapped[at], &q.mapped[at] + 4, &q.mapped[was]))
                            << colours << " colours, dither " << dither << ": slot " << k << " pixel " << i / 4;
                    }
                }
        }
}

TEST(Quantize, FrameRectanglesNoLargerThanLossless) {
    const Frames f = recording();
    // Encodes a block and returns the pixel area of each frame in the decoded result, so that
    // lossless and quantized input can be compared frame by frame.
    const auto areas = [&](const std::vector<std::uint8_t>& block) {
        testing::Input input(f.layout.width, f.layout.height, 6, f.frames);
        input.canvases = block;
        input.delays = f.delays;
        const testing::Encoded e = testing::encode(input);
        EXPECT_EQ(e.status, 0);
        EXPECT_EQ(e.decoded.error, "");
        std::vector<std::uint64_t> a;
        for (const testing::FrameControl& c : e.decoded.controls) a.push_back(std::uint64_t{c.width} * c.height);
        return a;
    };
    const std::vector<std::uint64_t> lossless = areas(f.block);
    for (bool dither : {false, true}) {
        const std::vector<std::uint64_t> lossy = areas(quantize(f, 64, dither).mapped);
        // Fatal, because the loop below indexes both lists with the same i.
        ASSERT_EQ(lossy.size(), lossless.size()) << "dither " << dither;
        for (std::size_t i = 0; i < lossy.size(); ++i)
            EXPECT_LE(lossy[i], lossless[i]) << "dither " << dither << ", frame " << i;
    }
}

TEST(Quantize, TheSameInputGivesTheSamePalette) {
    const Frames f = recording();
    const Quantized a = quantize(f, 37), b = quantize(f, 37);
    EXPECT_EQ(a.palette.count, b.palette.count);
    // Compares the whole array, so rows beyond count must match as well.
    EXPECT_EQ(std::memcmp(a.palette.rgba, b.palette.rgba, sizeof a.palette.rgba), 0);
    EXPECT_EQ(a.mapped, b.mapped);
}

}  // namespace
}  // namespace kinetrim
