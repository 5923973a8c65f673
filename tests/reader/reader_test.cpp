#include "reader/reader.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/reader/fixtures.h"

namespace kinetrim {
namespace {

using namespace kinetrim::testing;

// A zlib stream of RGBA rows (filter None) for a w x h frame.
Bytes rgbaData(std::uint32_t w, std::uint32_t h, const std::vector<Rgba>& pixels) {
    Bytes packed;
    for (const Rgba& p : pixels) packed.insert(packed.end(), p.begin(), p.end());
    EXPECT_EQ(pixels.size(), std::size_t{w} * h);
    return imageData(packed, std::size_t{w} * 4);
}

Bytes solid(std::uint32_t w, std::uint32_t h, Rgba p) {
    return rgbaData(w, h, std::vector<Rgba>(std::size_t{w} * h, p));
}

// 8-bit samples, one byte each, as a zlib stream of rows.
Bytes bytesData(std::size_t row_bytes, const Bytes& packed) {
    return imageData(packed, row_bytes);
}

const Rgba kRed = {255, 0, 0, 255}, kGreen = {0, 255, 0, 255}, kBlue = {0, 0, 255, 255}, kClear = {0, 0, 0, 0};

// ---- Slots, frames and delays ------------------------------------------------

TEST(Slots, PlainPngHasOneSlotAndNoFrames) {
    Loaded l = loadBytes(PngBuilder().ihdr(2, 1, 8, 6).idat(rgbaData(2, 1, {kRed, kBlue})).iend().bytes);
    ASSERT_EQ(l.status, 0) << l.error();
    const Animation& a = l.animation;
    EXPECT_EQ(a.num_frames, 0u);
    EXPECT_EQ(a.num_plays, 0u);
    EXPECT_EQ(a.first_slot, 0u);
    EXPECT_EQ(a.rgba_canvases.count, 2u * 4);
    EXPECT_TRUE(a.native_canvases.empty());  // never read for RGBA input
    EXPECT_EQ(a.delays.count, 1u);
    EXPECT_EQ(l.rgba(0, 0, 0), kRed);
    EXPECT_EQ(l.rgba(0, 1, 0), kBlue);
    EXPECT_FALSE(a.failure.failed()) << a.failure.text;
}

TEST(Slots, FirstFctlBeforeIdatMakesTheDefaultImageFrameOne) {
    PngBuilder b;
    b.ihdr(1, 1, 8, 6).actl(2, 3).fctl(1, 1, 0, 0, 5, 100).idat(solid(1, 1, kRed));
    b.fctl(1, 1, 0, 0, 7, 1000).fdat(solid(1, 1, kGreen)).iend();
    Loaded l = loadBytes(b.bytes);
    ASSERT_EQ(l.status, 0) << l.error();
    const Animation& a = l.animation;
    EXPECT_EQ(a.first_slot, 1u);
    EXPECT_EQ(a.num_frames, 2u);
    EXPECT_EQ(a.num_plays, 3u);
    EXPECT_EQ(l.rgba(0, 0, 0), kClear);
    EXPECT_EQ(l.rgba(1, 0, 0), kRed);
    EXPECT_EQ(l.rgba(2, 0, 0), kGreen);
    EXPECT_EQ(a.delays[1].delay_num, 5);
    EXPECT_EQ(a.delays[1].delay_den, 100);
    EXPECT_EQ(a.delays[2].delay_num, 7);
    EXPECT_EQ(a.delays[2].delay_den, 1000);
}

TEST(Slots, HiddenDefaultImageStaysInSlotZero) {
    PngBuilder b;
    b.ihdr(2, 1, 8, 6).actl(2).idat(rgbaData(2, 1, {kBlue, kBlue}));
    b.fctl(1, 1, 1, 0).fdat(solid(1, 1, kRed));
    b.fctl(1, 1, 0, 0).fdat(solid(1, 1, kGreen)).iend();
    Loaded l = loadBytes(b.bytes);
    ASSERT_EQ(l.status, 0) << l.error();
    EXPECT_EQ(l.animation.first_slot, 0u);
    EXPECT_EQ(l.rgbaSlot(0), (Bytes{0, 0, 255, 255, 0, 0, 255, 255}));
    // The default image is not part of the animation: frame 1 is drawn on a
    // transparent black canvas, frame 2 on frame 1.
    EXPECT_EQ(l.rgbaSlot(1), (Bytes{0, 0, 0, 0, 255, 0, 0, 255}));
    EXPECT_EQ(l.rgbaSlot(2), (Bytes{0, 255, 0, 255, 255, 0, 0, 255}));
}

// ---- Dispose and blend ---------------------------------------------------------

// Three frames on a 2x1 RGBA canvas: frame 1 covers it in blue, frame 2 puts
// red at x = 1 with the dispose_op under test, frame 3 draws nothing visible
// (a transparent pixel OVER at x = 0) so slot 3 shows what frame 2 left.
TEST(Dispose, NoneBackgroundPrevious) {
    struct Case {
        std::uint8_t dispose;
        Bytes slot3;
    } cases[] = {
        {0, {0, 0, 255, 255, 255, 0, 0, 255}},
        {1, {0, 0, 255, 255, 0, 0, 0, 0}},
        {2, {0, 0, 255, 255, 0, 0, 255, 255}},
        {7, {0, 0, 255, 255, 255, 0, 0, 255}},  // unknown values act as NONE
    };
    for (const Case& c : cases) {
        PngBuilder b;
        b.ihdr(2, 1, 8, 6).actl(3).fctl(2, 1, 0, 0).idat(solid(2, 1, kBlue));
        b.fctl(1, 1, 1, 0, 1, 10, c.dispose, 0).fdat(solid(1, 1, kRed));
        b.fctl(1, 1, 0, 0, 1, 10, 0, 1).fdat(solid(1, 1, kClear)).iend();
        Loaded l = loadBytes(b.bytes);
        ASSERT_EQ(l.status, 0) << l.error();
        EXPECT_EQ(l.rgbaSlot(2), (Bytes{0, 0, 255, 255, 255, 0, 0, 255})) << "dispose " << +c.dispose;
        EXPECT_EQ(l.rgbaSlot(3), c.slot3) << "dispose " << +c.dispose;
    }
}

// Frames in places far apart: each slot holds exactly what was drawn, kept
// and disposed of, in both layouts, also when more places are touched than
// the slots' dirty rectangles can tell apart.
TEST(Dispose, FramesFarApartKeepEverySlotExact) {
    struct Frame {
        std::uint32_t x, y;
        std::uint8_t dispose;
        std::uint8_t index;
    };
    const Frame frames[] = {{0, 0, 0, 1}, {15, 15, 0, 2}, {0, 15, 1, 3}, {15, 0, 2, 1}, {8, 8, 0, 2}, {3, 12, 0, 3}};
    const Rgba colours[] = {kClear, kRed, kGreen, kBlue};
    PngBuilder b;
    b.ihdr(16, 16, 8, 3).plte({0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}).trns({0}).actl(6);
    for (const Frame& f : frames) {
        b.fctl(1, 1, f.x, f.y, 1, 10, f.dispose, 0);
        const Bytes data = bytesData(1, {f.index});
        &f == frames ? b.idat(data) : b.fdat(data);
    }
    b.iend();
    // The canvas as each frame shows it, by the dispose rules.
    std::vector<Bytes> expected;
    Bytes canvas(16 * 16, 0), base = canvas;
    for (const Frame& f : frames) {
        const Bytes before = canvas;
        canvas[f.y * 16 + f.x] = f.index;
        expected.push_back(canvas);
        if (f.dispose == 1) canvas[f.y * 16 + f.x] = 0;
        if (f.dispose == 2) canvas = before;
    }
    for (const CanvasBlocks blocks : {CanvasBlocks::Both, CanvasBlocks::EncoderInput}) {
        Loaded l;
        LoadOptions options;
        options.blocks = blocks;
        l.status = loadAnimationFromMemory(b.bytes.data(), b.bytes.size(), l.animation, l.progress, options);
        ASSERT_EQ(l.status, 0) << l.error();
        for (std::size_t k = 0; k < expected.size(); ++k) {
            const std::uint32_t slot = static_cast<std::uint32_t>(k + 1);
            if (!l.animation.native_canvases.empty()) {
                EXPECT_EQ(l.nativeSlot(slot), expected[k]) << "slot " << slot;
            }
            if (l.animation.rgba_canvases.empty()) continue;
            for (std::uint32_t i = 0; i < 256; ++i)
                ASSERT_EQ(l.rgba(slot, i % 16, i / 16), colours[expected[k][i]]) << "slot " << slot << " pixel " << i;
        }
    }
}

// The first frame is drawn with SOURCE whatever its blend_op, and a
// PREVIOUS dispose on it acts as BACKGROUND. Shown over a hidden default
// image, where OVER and PREVIOUS would make a difference.
TEST(Dispose, FirstFrameBlendAndDisposeAreForced) {
    PngBuilder b;
    b.ihdr(1, 1, 8, 6).actl(2).idat(solid(1, 1, kBlue));
    b.fctl(1, 1, 0, 0, 1, 10, 2, 1).fdat(solid(1, 1, {9, 9, 9, 0}));
    b.fctl(1, 1, 0, 0, 1, 10, 0, 1).fdat(solid(1, 1, kClear)).iend();
    Loaded l = loadBytes(b.bytes);
    ASSERT_EQ(l.status, 0) << l.error();
    EXPECT_EQ(l.rgba(1, 0, 0), (Rgba{9, 9, 9, 0}));  // SOURCE: the transparent pixel replaced blue
    EXPECT_EQ(l.rgba(2, 0, 0), kClear);              // BACKGROUND, not back to blue
}

TEST(Dispose, PreviousRestoresTheSlotBeforeTheFrame) {
    PngBuilder b;
    b.ihdr(1, 1, 8, 6).actl(3).fctl(1, 1, 0, 0).idat(solid(1, 1, kBlue));
    b.fctl(1, 1, 0, 0, 1, 10, 0, 0).fdat(solid(1, 1, kGreen));
    b.fctl(1, 1, 0, 0, 1, 10, 2, 0).fdat(solid(1, 1, kRed)).iend();
    Loaded l = loadBytes(b.bytes);
    ASSERT_EQ(l.status, 0) << l.error();
    EXPECT_EQ(l.rgba(3, 0, 0), kRed);  // the last frame's dispose has no slot to act on
    b = PngBuilder();
    b.ihdr(1, 1, 8, 6).actl(4).fctl(1, 1, 0, 0).idat(solid(1, 1, kBlue));
    b.fctl(1, 1, 0, 0, 1, 10, 0, 0).fdat(solid(1, 1, kGreen));
    b.fctl(1, 1, 0, 0, 1, 10, 2, 0).fdat(solid(1, 1, kRed));
    b.fctl(1, 1, 0, 0, 1, 10, 0, 1).fdat(solid(1, 1, kClear)).iend();
    l.animation.releaseCanvases();
    Loaded m = loadBytes(b.bytes);
    ASSERT_EQ(m.status, 0) << m.error();
    EXPECT_EQ(m.rgba(4, 0, 0), kGreen);
}

// BACKGROUND in the native layout: the key, the alpha-0 palette entry, or
// zero gray+alpha; without any, the native canvases stop being exact.
TEST(Dispose, BackgroundInTheNativeLayout) {
    struct Case {
        const char* name;
        std::uint8_t colour_type, depth;
        Bytes plte, trns, frame1, frame2;  // one pixel each
        Bytes native_after;                // slot 3's native pixel 1
        bool exact;
        // clang-format off
    } cases[] = {
        {"gray with key", 0, 8, {}, {0, 40}, {200, 200}, {100}, {40}, true},
        {"gray 16-bit key", 0, 16, {}, {0x12, 0x34}, {1, 1, 1, 1}, {2, 2}, {0x12}, true},
        {"gray without key", 0, 8, {}, {}, {200, 200}, {100}, {100}, false},
        {"RGB with key", 2, 8, {}, {0, 1, 0, 2, 0, 3}, {9, 9, 9, 9, 9, 9}, {5, 5, 5}, {1, 2, 3}, true},
        {"RGB without key", 2, 8, {}, {}, {9, 9, 9, 9, 9, 9}, {5, 5, 5}, {5, 5, 5}, false},
        {"palette with an alpha-0 entry", 3, 8, {1, 1, 1, 2, 2, 2, 3, 3, 3}, {255, 0, 0}, {0, 0}, {2}, {1}, true},
        {"palette without an alpha-0 entry", 3, 8, {1, 1, 1, 2, 2, 2}, {255, 128}, {0, 0}, {1}, {1}, false},
        {"palette key beyond PLTE", 3, 8, {1, 1, 1, 2, 2, 2}, {255, 255, 0}, {0, 0}, {1}, {2}, false},
        {"gray alpha", 4, 8, {}, {}, {7, 255, 7, 255}, {8, 255}, {0, 0}, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        PngBuilder b;
        b.ihdr(2, 1, c.depth, c.colour_type);
        if (!c.plte.empty()) b.plte(c.plte);
        if (!c.trns.empty()) b.trns(c.trns);
        b.actl(3).fctl(2, 1, 0, 0).idat(bytesData(c.frame1.size(), c.frame1));
        b.fctl(1, 1, 1, 0, 1, 10, 1, 0).fdat(bytesData(c.frame2.size(), c.frame2));
        b.fctl(1, 1, 0, 0).fdat(bytesData(c.frame2.size(), c.frame2)).iend();
        Loaded l = loadBytes(b.bytes);
        ASSERT_EQ(l.status, 0) << c.name << ": " << l.error();
        EXPECT_EQ(l.native(3, 1, 0), c.native_after) << c.name;
        if (c.colour_type != 4) {
            EXPECT_EQ(l.rgba(3, 1, 0), kClear) << c.name;
        }
        EXPECT_EQ(l.animation.native_canvas_exact, c.exact) << c.name;
    }
}

// Gray, RGB and palette images without tRNS are drawn with SOURCE even
// where blend_op says OVER: with no key, a gray 0 is an ordinary colour.
TEST(Blend, WithoutTransparencyOverIsSource) {
    PngBuilder b;
    b.ihdr(1, 1, 8, 0).actl(2).fctl(1, 1, 0, 0).idat(bytesData(1, {255}));
    b.fctl(1, 1, 0, 0, 1, 10, 0, 1).fdat(bytesData(1, {0})).iend();
    Loaded l = loadBytes(b.bytes);
    ASSERT_EQ(l.status, 0) << l.error();
    EXPECT_EQ(l.native(2, 0, 0), Bytes{0});
    EXPECT_EQ(l.rgba(2, 0, 0), (Rgba{0, 0, 0, 255}));
}

// Packed indices drawn OVER: an alpha-0 entry leaves the pixel as it was,
// in whole source bytes and in the last, partly used one.
TEST(Blend, PackedPaletteOver) {
    const Bytes plte = {10, 10, 10, 200, 100, 50, 0, 0, 255, 1, 2, 3};
    PngBuilder b;
    b.ihdr(5, 1, 2, 3).plte(plte).trns({255, 0, 128, 255}).actl(2).fctl(5, 1, 0, 0);
    b.idat(imageData(packRow({0, 0, 0, 0, 0}, 2), 2));
    b.fctl(5, 1, 0, 0, 1, 10, 0, 1).fdat(imageData(packRow({1, 3, 1, 0, 1}, 2), 2)).iend();
    Loaded l = loadBytes(b.bytes);
    ASSERT_EQ(l.status, 0) << l.error();
    EXPECT_EQ(l.nativeSlot(2), (Bytes{0, 3, 0, 0, 0}));
    EXPECT_EQ(l.rgbaSlot(2), (Bytes{10, 10, 10, 255, 1, 2, 3, 255, 10, 10, 10, 255, 10, 10, 10, 255, 10, 10, 10, 255}));
    EXPECT_TRUE(l.animation.native_canvas_exact);
}

TEST(Blend, PalettePartialAlphaClearsExactnessOnlyOverColour) {
    const Bytes plte = {10, 10, 10, 200, 100, 50, 0, 0, 255};
    for (bool over_opaque : {false, true}) {
        PngBuilder b;
        b.ihdr(1, 1, 8, 3).plte(plte).trns({0, 128, 255}).actl(2).fctl(1, 1, 0, 0);
        b.idat(bytesData(1, {over_opaque ? std::uint8_t{2} : std::uint8_t{0}}));
        b.fctl(1, 1, 0, 0, 1, 10, 0, 1).fdat(bytesData(1, {1})).iend();
        Loaded l = loadBytes(b.bytes);
        ASSERT_EQ(l.status, 0) << l.error();
        EXPECT_EQ(l.native(2, 0, 0), Bytes{1});
        EXPECT_EQ(l.rgba(2, 0, 0), (over_opaque ? Rgba{100, 50, 152, 255} : Rgba{200, 100, 50, 128}));
        EXPECT_EQ(l.animation.native_canvas_exact, !over_opaque);
    }
}

// ---- Colour types and bit depths --------------------------------------------

struct DepthCase {
    const char* name;
    std::uint8_t colour_type, depth;
    std::vector<std::uint32_t> samples;  // of the one row, every channel in order
    Bytes native;                        // whole native slot; empty: not kept
    Bytes rgba;                          // whole RGBA slot; empty: not kept
};

TEST(ColourTypes, EverySampleLayout) {
    const Bytes plte = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // clang-format off
    DepthCase cases[] = {
        {"gray 1", 0, 1, {1, 0, 1}, {255, 0, 255}, {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
        {"gray 2", 0, 2, {1, 2, 3}, {85, 170, 255}, {85, 85, 85, 255, 170, 170, 170, 255, 255, 255, 255, 255}},
        {"gray 4", 0, 4, {10, 0, 15}, {170, 0, 255}, {170, 170, 170, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
        {"gray 8", 0, 8, {7, 8, 9}, {7, 8, 9}, {7, 7, 7, 255, 8, 8, 8, 255, 9, 9, 9, 255}},
        {"gray 16", 0, 16, {0x1234, 0xFF00, 0x00FF}, {0x12, 0xFF, 0}, {18, 18, 18, 255, 255, 255, 255, 255, 0, 0, 0, 255}},
        {"RGB 8", 2, 8, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255}},
        {"RGB 16", 2, 16, {0x0100, 0x02FF, 0x0301, 4 << 8, 5 << 8, 6 << 8, 7 << 8, 8 << 8, 9 << 8},
         {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255}},
        {"palette 1", 3, 1, {1, 0, 1}, {1, 0, 1}, {4, 5, 6, 255, 1, 2, 3, 255, 4, 5, 6, 255}},
        {"palette 2", 3, 2, {3, 2, 1}, {3, 2, 1}, {10, 11, 12, 255, 7, 8, 9, 255, 4, 5, 6, 255}},
        {"palette 4", 3, 4, {2, 3, 0}, {2, 3, 0}, {7, 8, 9, 255, 10, 11, 12, 255, 1, 2, 3, 255}},
        {"palette 8", 3, 8, {0, 3, 1}, {0, 3, 1}, {1, 2, 3, 255, 10, 11, 12, 255, 4, 5, 6, 255}},
        {"gray alpha 8", 4, 8, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, {}},
        {"gray alpha 16", 4, 16, {0x0102, 0x0203, 0x0304, 0x0405, 0x0506, 0x0607}, {1, 2, 3, 4, 5, 6}, {}},
        {"RGBA 8", 6, 8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"RGBA 16", 6, 16, {0x01FF, 0x0200, 0x0300, 0x0400, 5 << 8, 6 << 8, 7 << 8, 8 << 8, 9 << 8, 10 << 8, 11 << 8, 12 << 8},
         {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
    };
    // clang-format on
    for (const DepthCase& c : cases) {
        const Bytes row = packRow(c.samples, c.depth);
        PngBuilder b;
        b.ihdr(3, 1, c.depth, c.colour_type);
        if (c.colour_type == 3) b.plte(plte);
        b.idat(imageData(row, row.size())).iend();
        Loaded l = loadBytes(b.bytes);
        ASSERT_EQ(l.status, 0) << c.name << ": " << l.error();
        EXPECT_EQ(l.animation.bit_depth, c.depth);
        EXPECT_EQ(l.animation.native_canvases.empty(), c.native.empty()) << c.name;
        EXPECT_EQ(l.animation.rgba_canvases.empty(), c.rgba.empty()) << c.name;
        if (!c.native.empty()) {
            EXPECT_EQ(l.nativeSlot(0), c.native) << c.name;
        }
        if (!c.rgba.empty()) {
            EXPECT_EQ(l.rgbaSlot(0), c.rgba) << c.name;
        }
        EXPECT_TRUE(l.animation.native_canvas_exact) << c.name;
    }
}

// Every filter type undoes what an encoder's filter did, at the left
// distance of each colour type and depth.
TEST(ColourTypes, FilteredRowsAtEveryPixelSize) {
    struct Layout {
        std::uint8_t colour_type, depth;
        std::uint32_t pixel_bits;
    } layouts[] = {{0, 1, 1}, {0, 4, 4}, {0, 8, 8},  {0, 16, 16}, {2, 8, 24}, {2, 16, 48},
                   {3, 2, 2}, {3, 8, 8}, {4, 8, 16}, {4, 16, 32}, {6, 8, 32}, {6, 16, 64}};
    std::mt19937 random(11);
    for (const Layout& t : layouts) {
        const std::uint32_t w = 7, h = 5;
        const std::size_t row_bytes = (std::size_t{w} * t.pixel_bits + 7) / 8;
        Bytes packed(row_bytes * h);
        for (auto& byte : packed) byte = static_cast<std::uint8_t>(random() % (t.colour_type == 3 ? 2 : 256));
        if (t.colour_type == 3 && t.depth == 2)
            for (auto& byte : packed) byte &= 0x55;  // indices 0 and 1 only
        const Bytes plte = {1, 2, 3, 4, 5, 6};
        Bytes reference;
        for (int filter = 0; filter <= 4; ++filter) {
            PngBuilder b;
            b.ihdr(w, h, t.depth, t.colour_type);
            if (t.colour_type == 3) b.plte(plte);
            b.idat(zlibCompress(filterRows(packed, row_bytes, (t.pixel_bits + 7) / 8, filter))).iend();
            Loaded l = loadBytes(b.bytes);
            ASSERT_EQ(l.status, 0) << l.error();
            const Bytes got = l.animation.colour_type == 6 ? l.rgbaSlot(0) : l.nativeSlot(0);
            if (filter == 0)
                reference = got;
            else
                EXPECT_EQ(got, reference)
                    << "colour type " << +t.colour_type << " depth " << +t.depth << " filter " << filter;
        }
    }
}

// ---- Interlaced input ---------------------------------------------------------

// An interlaced image shows exactly what the same pixels show without
// interlacing, for every pixel size, odd sizes and filtered passes.
TEST(Interlace, Adam7MatchesTheSameImageStoredFlat) {
    struct Layout {
        std::uint8_t colour_type, depth;
        std::uint32_t pixel_bits;
    } layouts[] = {{0, 1, 1}, {0, 2, 2}, {0, 4, 4}, {0, 8, 8},  {0, 16, 16}, {2, 8, 24}, {2, 16, 48},
                   {3, 1, 1}, {3, 4, 4}, {3, 8, 8}, {4, 8, 16}, {4, 16, 32}, {6, 8, 32}, {6, 16, 64}};
    const std::uint32_t sizes[][2] = {{1, 1}, {2, 1}, {1, 5}, {3, 3}, {5, 2}, {8, 8}, {9, 10}, {17, 3}};
    std::mt19937 random(3);
    const Bytes plte(16 * 3, 77);
    for (const Layout& t : layouts) {
        for (const auto& size : sizes) {
            const std::uint32_t w = size[0], h = size[1];
            const std::size_t row_bytes = (std::size_t{w} * t.pixel_bits + 7) / 8;
            Bytes packed(row_bytes * h);
            for (auto& byte : packed) byte = static_cast<std::uint8_t>(random());
            if (t.colour_type == 3 && t.depth == 8)
                for (auto& byte : packed) byte &= 0x0F;
            auto file = [&](bool interlaced, int filter) {
                PngBuilder b;
                b.ihdr(w, h, t.depth, t.colour_type, interlaced ? 1 : 0);
                if (t.colour_type == 3) b.plte(plte);
                const Bytes raw = interlaced ? filterInterlaced(packed, w, h, t.pixel_bits, filter)
                                             : filterRows(packed, row_bytes, (t.pixel_bits + 7) / 8, filter);
                return b.idat(zlibCompress(raw)).iend().bytes;
            };
            Loaded flat = loadBytes(file(false, 0));
            ASSERT_EQ(flat.status, 0) << flat.error();
            for (int filter : {0, 2, 4}) {
                Loaded adam7 = loadBytes(file(true, filter));
                ASSERT_EQ(adam7.status, 0) << adam7.error();
                const std::string where = "colour type " + std::to_string(t.colour_type) + " depth " +
                                          std::to_string(t.depth) + " size " + std::to_string(w) + "x" +
                                          std::to_string(h) + " filter " + std::to_string(filter);
                EXPECT_EQ(adam7.nativeSlot(0), flat.nativeSlot(0)) << where;
                EXPECT_EQ(adam7.rgbaSlot(0), flat.rgbaSlot(0)) << where;
            }
        }
    }
}

// Each frame rectangle of an interlaced APNG is an interlaced image of its
// own; interlace values other than 1 are read as no interlace.
TEST(Interlace, EveryFrameIsItsOwnAdam7Image) {
    std::vector<Rgba> pixels;
    for (std::uint8_t i = 0; i < 15; ++i) pixels.push_back({i, static_cast<std::uint8_t>(i * 2), 7, 255});
    Bytes packed;
    for (const Rgba& p : pixels) packed.insert(packed.end(), p.begin(), p.end());
    PngBuilder b;
    b.ihdr(6, 4, 8, 6, 1)
        .actl(2)
        .fctl(6, 4, 0, 0)
        .idat(zlibCompress(filterInterlaced(Bytes(6 * 4 * 4, 0), 6, 4, 32, 0)));
    b.fctl(5, 3, 1, 1).fdat(zlibCompress(filterInterlaced(packed, 5, 3, 32, 1))).iend();
    Loaded l = loadBytes(b.bytes);
    ASSERT_EQ(l.status, 0) << l.error();
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 5; ++x) EXPECT_EQ(l.rgba(2, x + 1, y + 1), pixels[y * 5 + x]) << x << "," << y;
    EXPECT_EQ(l.rgba(2, 0, 0), kClear);

    Loaded other = loadBytes(PngBuilder().ihdr(2, 1, 8, 6, 2).idat(rgbaData(2, 1, {kRed, kGreen})).iend().bytes);
    ASSERT_EQ(other.status, 0) << other.error();
    EXPECT_EQ(other.rgba(0, 1, 0), kGreen);
}

// ---- Palette and transparency ---------------------------------------------------

TEST(Transparency, ChunkStepsByColourType) {
    struct Case {
        const char* name;
        std::uint8_t colour_type, depth;
        Bytes trns;
        std::uint32_t want_length;
        Bytes want_head;  // the first bytes of the table
        // clang-format off
    } cases[] = {
        {"gray 1 byte", 0, 8, {5}, 0, {}},
        {"gray 3 bytes", 0, 8, {0, 5, 5}, 0, {}},
        {"gray 2-bit key 2", 0, 2, {0, 2}, 2, {0, 170}},
        {"gray 1-bit key 1", 0, 1, {0, 1}, 2, {0, 255}},
        {"gray 4-bit key 3", 0, 4, {0, 3}, 2, {0, 51}},
        {"gray 8-bit key", 0, 8, {0, 99}, 2, {0, 99}},
        {"gray 16-bit key", 0, 16, {18, 52}, 2, {0, 18}},
        {"gray 8-bit key above 255", 0, 8, {1, 0}, 0, {}},
        {"gray 4-bit key above 15", 0, 4, {0, 16}, 0, {}},
        {"gray 1-bit key 2", 0, 1, {0, 2}, 0, {}},
        {"RGB 4 bytes", 2, 8, {0, 1, 0, 2}, 0, {}},
        {"RGB 8-bit key", 2, 8, {0, 1, 0, 2, 0, 3}, 6, {0, 1, 0, 2, 0, 3}},
        {"RGB 8-bit key above 255", 2, 8, {0, 1, 1, 2, 0, 3}, 0, {}},
        {"RGB 16-bit key", 2, 16, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}, 6, {0, 0x12, 0, 0x56, 0, 0x9A}},
        {"palette", 3, 8, {255, 0, 0}, 3, {255, 0, 0, 255}},
        {"palette beyond 256 bytes", 3, 8, Bytes(300, 7), 256, {7, 7}},
    };
    // clang-format on
    for (const Case& c : cases) {
        PngBuilder b;
        b.ihdr(1, 1, c.depth, c.colour_type);
        if (c.colour_type == 3) b.plte({1, 1, 1});
        b.trns(c.trns);
        const std::uint32_t bits = c.colour_type == 2 ? 3u * c.depth : c.depth;
        b.idat(imageData(Bytes((bits + 7) / 8, 0), (bits + 7) / 8)).iend();
        Loaded l = loadBytes(b.bytes);
        ASSERT_EQ(l.status, 0) << c.name << ": " << l.error();
        EXPECT_EQ(l.animation.trns_length, c.want_length) << c.name;
        EXPECT_EQ(Bytes(l.animation.trns, l.animation.trns + c.want_head.size()), c.want_head) << c.name;
    }
}

TEST(Transparency, KeyedPixelsAndSixteenBitNearMisses) {
    struct Case {
        const char* name;
        std::uint8_t colour_type, depth;
        Bytes trns;
        std::vector<std::uint32_t> samples;  // one pixel
        Rgba rgba;
        bool exact;
        // clang-format off
    } cases[] = {
        {"2-bit gray on the key", 0, 2, {0, 2}, {2}, {170, 170, 170, 0}, true},
        {"2-bit gray off the key", 0, 2, {0, 2}, {1}, {85, 85, 85, 255}, true},
        {"16-bit gray on the key", 0, 16, {0x12, 0x00}, {0x1200}, {18, 18, 18, 0}, true},
        {"16-bit gray sharing the key's high byte", 0, 16, {0x12, 0x00}, {0x12FF}, {18, 18, 18, 255}, false},
        {"16-bit RGB sharing the key's high bytes", 2, 16, {1, 0, 2, 0, 3, 0}, {0x0101, 0x0200, 0x0300}, {1, 2, 3, 255},
         false},
        {"16-bit RGB one high byte off", 2, 16, {1, 0, 2, 0, 3, 0}, {0x0101, 0x0200, 0x0400}, {1, 2, 4, 255}, true},
        {"8-bit gray key that no sample can take", 0, 8, {1, 7}, {7}, {7, 7, 7, 255}, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        const Bytes row = packRow(c.samples, c.depth);
        Loaded l = loadBytes(
            PngBuilder().ihdr(1, 1, c.depth, c.colour_type).trns(c.trns).idat(imageData(row, row.size())).iend().bytes);
        ASSERT_EQ(l.status, 0) << c.name << ": " << l.error();
        EXPECT_EQ(l.rgba(0, 0, 0), c.rgba) << c.name;
        EXPECT_EQ(l.animation.native_canvas_exact, c.exact) << c.name;
    }
}

TEST(Palette, EntriesBegunAreCounted) {
    struct Case {
        std::size_t plte_bytes;
        std::uint32_t count;
    } cases[] = {{4, 2}, {3, 1}, {768, 256}, {770, 256}, {0, 0}};
    for (const Case& c : cases) {
        Bytes plte(c.plte_bytes);
        for (std::size_t i = 0; i < plte.size(); ++i) plte[i] = static_cast<std::uint8_t>(i);
        Loaded l = loadBytes(PngBuilder().ihdr(1, 1, 8, 3).plte(plte).idat(bytesData(1, {0})).iend().bytes);
        ASSERT_EQ(l.status, 0) << l.error();
        EXPECT_EQ(l.animation.palette_count, c.count) << c.plte_bytes << " bytes";
        if (c.plte_bytes >= 6) {
            EXPECT_EQ(l.animation.palette[1][2], 5);
        }
    }
}

// A repeated PLTE or tRNS stores its bytes over the earlier ones; the count
// and length are those of the bytes it stored, and an empty chunk changes
// neither.
TEST(Palette, IndexBeyondThePaletteIsOpaqueBlack) {
    Loaded l =
        loadBytes(PngBuilder().ihdr(2, 1, 8, 3).plte({9, 9, 9}).trns({0}).idat(bytesData(2, {0, 5})).iend().bytes);
    ASSERT_EQ(l.status, 0) << l.error();
    EXPECT_EQ(l.rgba(0, 0, 0), (Rgba{9, 9, 9, 0}));
    EXPECT_EQ(l.rgba(0, 1, 0), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(l.nativeSlot(0), (Bytes{0, 5}));
    EXPECT_FALSE(l.animation.native_canvas_exact);
}

// ---- Chunk walk ---------------------------------------------------------------

TEST(ChunkWalk, SequenceNumbersAreNotChecked) {
    PngBuilder b;
    b.ihdr(1, 1, 8, 6).actl(2).fctl(1, 1, 0, 0).idat(solid(1, 1, kRed));
    b.nextSequence = 40;
    b.fctl(1, 1, 0, 0).fdat(solid(1, 1, kGreen)).iend();
    Loaded l = loadBytes(b.bytes);
    ASSERT_EQ(l.status, 0) << l.error();
    EXPECT_EQ(l.rgba(2, 0, 0), kGreen);
    EXPECT_FALSE(l.animation.damage.any());
}

TEST(ChunkWalk, UnknownChunksNeedLetters) {
    struct Case {
        const char* type;
        bool loads;
    } cases[] = {{"teXt", true}, {"iDAT", true}, {"te1t", false}, {"te t", false}, {"\xC4pix", false}};
    for (const Case& c : cases) {
        PngBuilder b;
        b.ihdr(1, 1, 8, 6).chunk(c.type, {1, 2, 3}).idat(solid(1, 1, kRed)).iend();
        Loaded l = loadBytes(b.bytes);
        EXPECT_EQ(l.status, c.loads ? 0 : 1) << c.type << ": " << l.error();
        if (c.loads) {
            EXPECT_EQ(l.rgba(0, 0, 0), kRed) << c.type;
        }
    }
}

TEST(ChunkWalk, ImageDataMaySpanManyChunksAndExceedAnyFixedBound) {
    // A 16x16 RGBA frame whose stream is cut into one-byte fdAT chunks and
    // followed by far more junk than the frame's compressed size could be.
    std::vector<Rgba> pixels;
    for (int i = 0; i < 256; ++i) pixels.push_back({static_cast<std::uint8_t>(i), 1, 2, 255});
    Bytes stream = rgbaData(16, 16, pixels);
    stream.insert(stream.end(), 16 * 16 * 4 * 3, 0x55);
    PngBuilder b;
    b.ihdr(16, 16, 8, 6).actl(2).fctl(16, 16, 0, 0).idat(solid(16, 16, kBlue)).fctl(16, 16, 0, 0);
    for (std::uint8_t byte : stream) b.fdat({byte});
    b.fdat({}).iend();  // an fdAT with only its sequence number adds nothing
    Loaded l = loadBytes(b.bytes);
    ASSERT_EQ(l.status, 0) << l.error();
    EXPECT_EQ(l.rgba(2, 15, 15), pixels[255]);
    EXPECT_EQ(l.rgba(2, 3, 0), pixels[3]);
}

TEST(ChunkWalk, FirstFrameSmallerThanTheCanvasLeavesZeros) {
    PngBuilder b;
    b.ihdr(3, 1, 8, 2).actl(1).fctl(1, 1, 1, 0).idat(bytesData(3, {5, 6, 7})).iend();
    Loaded l = loadBytes(b.bytes);
    ASSERT_EQ(l.status, 0) << l.error();
    EXPECT_EQ(l.nativeSlot(1), (Bytes{0, 0, 0, 5, 6, 7, 0, 0, 0}));
    EXPECT_EQ(l.rgbaSlot(1), (Bytes{0, 0, 0, 0, 5, 6, 7, 255, 0, 0, 0, 0}));
    // RGB without a key cannot say transparent.
    EXPECT_FALSE(l.animation.native_canvas_exact);
}

// Around a first frame smaller than the canvas the canvas is transparent
// black, also after a hidden default image, and the native layout says so
// where it can.
TEST(ChunkWalk, FirstFrameSmallerThanTheCanvasIsOnTransparentBlack) {
    struct Case {
        const char* name;
        bool hidden_default;
        Bytes trns;
        Bytes native_slot1;
        bool exact;
    } cases[] = {
        {"palette, entry 2 transparent", false, {255, 255, 0}, {2, 1, 2}, true},
        {"palette, entry 0 transparent, hidden default", true, {0}, {0, 1, 0}, true},
        {"palette, no transparent entry, hidden default", true, {}, {0, 1, 0}, false},
    };
    for (const Case& c : cases) {
        PngBuilder b;
        b.ihdr(3, 1, 8, 3).plte({10, 10, 10, 20, 20, 20, 30, 30, 30});
        if (!c.trns.empty()) b.trns(c.trns);
        b.actl(1);
        if (c.hidden_default) {
            b.idat(bytesData(3, {1, 1, 1})).fctl(1, 1, 1, 0).fdat(bytesData(1, {1}));
        } else {
            b.fctl(1, 1, 1, 0).idat(bytesData(1, {1}));
        }
        Loaded l = loadBytes(b.iend().bytes);
        ASSERT_EQ(l.status, 0) << c.name << ": " << l.error();
        EXPECT_EQ(l.rgbaSlot(1), (Bytes{0, 0, 0, 0, 20, 20, 20, 255, 0, 0, 0, 0})) << c.name;
        EXPECT_EQ(l.nativeSlot(1), c.native_slot1) << c.name;
        EXPECT_EQ(l.animation.native_canvas_exact, c.exact) << c.name;
    }
}

TEST(Progress, ReportedAtAcTLAndAtTheEndOfEveryOpenedLoad) {
    PngBuilder apng;
    apng.ihdr(1, 1, 8, 6).actl(1).fctl(1, 1, 0, 0).idat(solid(1, 1, kRed)).iend();
    Loaded ok = loadBytes(apng.bytes);
    EXPECT_EQ(ok.progress.events, (std::vector<std::string>{"position 1", "text 2 %", "position 2", "text 4 %"}));

    Loaded bad = loadBytes(Bytes{1, 2, 3});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.progress.events, (std::vector<std::string>{"position 2", "text 4 %"}));

    TempDir dir;
    Loaded missing;
    missing.status = loadAnimation(dir / "absent.png", missing.animation, missing.progress);
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.progress.events.empty());
    EXPECT_EQ(missing.animation.failure.blame, Blame::CannotRead);
    EXPECT_EQ(missing.animation.failure.description(), "no such file");

    writeFile(dir / "a.png", apng.bytes);
    Loaded from_file;
    from_file.status = loadAnimation(dir / "a.png", from_file.animation, from_file.progress);
    EXPECT_EQ(from_file.status, 0) << from_file.error();
    EXPECT_EQ(from_file.rgbaSlot(1), ok.rgbaSlot(1));
    EXPECT_EQ(from_file.progress.events, ok.progress.events);
}

// ---- Structural failures --------------------------------------------------------

// Each case names the failure it must give, so that none passes by failing
// for another reason.
struct FailureCase {
    const char* name;
    Bytes file;
    Blame blame;
    std::string error;
};

constexpr const char* kTruncated = "file ends before IEND";

PngBuilder rgbaApng(std::uint32_t frames) {
    PngBuilder b;
    b.ihdr(2, 2, 8, 6).actl(frames);
    return b;
}

std::vector<FailureCase> failureCases() {
    const Bytes frame = solid(2, 2, kRed);
    const Bytes one = solid(1, 1, kRed);
    std::vector<FailureCase> cases;
    auto add = [&](const char* name, PngBuilder& b, const std::string& error, Blame blame = Blame::BadFile) {
        cases.push_back({name, b.bytes, blame, error});
    };
    {
        PngBuilder b = PngBuilder::withoutSignature();
        b.ihdr(2, 2, 8, 6).idat(frame).iend();
        add("no signature", b, "not a PNG, GIF or WebP file");
    }
    {
        PngBuilder b;
        b.chunk("IHDR", Bytes(12, 1)).idat(frame).iend();
        add("IHDR of 12 bytes", b, "the image header (IHDR) is missing or malformed");
    }
    {
        PngBuilder b;
        b.chunk("teXt", {}).ihdr(2, 2, 8, 6).idat(frame).iend();
        add("IHDR not first", b, "the image header (IHDR) is missing or malformed");
    }
    const std::string range = " is out of range (1 to 2147483647 each way)";
    const struct {
        const char* name;
        std::uint32_t w, h;
        std::uint8_t depth, type;
        std::string error;
        Blame blame = Blame::BadFile;
    } headers[] = {
        {"width 0", 0, 2, 8, 6, "the image size 0x2" + range},
        {"height 0", 2, 0, 8, 6, "the image size 2x0" + range},
        {"width 2^31", 0x80000000u, 2, 8, 6, "the image size 2147483648x2" + range},
        {"height 2^32-1", 2, 0xFFFFFFFFu, 8, 6, "the image size 2x4294967295" + range},
        {"colour type 1", 2, 2, 8, 1, "colour type 1 does not exist"},
        {"colour type 5", 2, 2, 8, 5, "colour type 5 does not exist"},
        {"colour type 7", 2, 2, 8, 7, "colour type 7 does not exist"},
        {"gray depth 3", 2, 2, 3, 0, "bit depth 3 is not allowed for colour type 0"},
        {"RGB depth 4", 2, 2, 4, 2, "bit depth 4 is not allowed for colour type 2"},
        {"palette depth 16", 2, 2, 16, 3, "bit depth 16 is not allowed for colour type 3"},
        {"gray alpha depth 4", 2, 2, 4, 4, "bit depth 4 is not allowed for colour type 4"},
        {"RGBA depth 1", 2, 2, 1, 6, "bit depth 1 is not allowed for colour type 6"},
        {"depth 0", 2, 2, 0, 0, "bit depth 0 is not allowed for colour type 0"},
        {"canvas beyond 64 bits", 0x7FFFFFFF, 0x7FFFFFFF, 16, 6,
         "canvas 2147483647×2147483647 is over the 134217728-pixel limit (--max-pixels)", Blame::OverLimits},
    };
    for (const auto& h : headers) {
        PngBuilder b;
        b.ihdr(h.w, h.h, h.depth, h.type).idat(frame).iend();
        add(h.name, b, h.error, h.blame);
    }
    {
        PngBuilder b;
        b.ihdr(2, 2, 8, 6).iend();
        add("IEND without image data", b, "the file has no image data");
    }
    {
        PngBuilder b;
        b.ihdr(2, 2, 8, 6).idat(Bytes(frame.begin(), frame.end() - 6)).iend();
        add("image data ends early", b, "the image data of the image ends before its last row");
    }
    {
        PngBuilder b;
        b.ihdr(2, 2, 8, 6).idat(solid(2, 1, kRed)).iend();
        add("image data for fewer rows", b, "the image data of the image ends before its last row");
    }
    {
        Bytes broken = frame;
        broken[2] ^= 0x06;  // block type 3 does not exist
        PngBuilder b;
        b.ihdr(2, 2, 8, 6).idat(broken).iend();
        add("damaged deflate data", b, "the compressed image data of the image is damaged");
    }
    {
        PngBuilder b;
        b.ihdr(2, 2, 8, 6).idat(frame);
        add("no IEND", b, kTruncated);
    }
    {
        PngBuilder b;
        b.ihdr(2, 2, 8, 6).idat(frame);
        b.bytes.resize(b.bytes.size() - 2);
        add("CRC cut short", b, kTruncated);
    }
    {
        PngBuilder b = rgbaApng(1);
        b.fctl(0, 2, 0, 0).idat(frame).iend();
        add("frame width 0", b, "frame 1 is empty (0x2)");
    }
    {
        PngBuilder b = rgbaApng(1);
        b.fctl(2, 0, 0, 0).idat(frame).iend();
        add("frame height 0", b, "frame 1 is empty (2x0)");
    }
    {
        PngBuilder b = rgbaApng(2);
        b.fctl(2, 2, 0, 0).idat(frame).fctl(1, 1, 2, 0).fdat(one).iend();
        add("frame right of the canvas", b, "frame 2 (1x1 at 2,0) lies outside the 2x2 canvas");
    }
    {
        PngBuilder b = rgbaApng(2);
        b.fctl(2, 2, 0, 0).idat(frame).fctl(1, 2, 0, 1).fdat(solid(1, 2, kRed)).iend();
        add("frame below the canvas", b, "frame 2 (1x2 at 0,1) lies outside the 2x2 canvas");
    }
    {
        PngBuilder b = rgbaApng(2);
        b.fctl(2, 2, 0, 0).idat(frame).fctl(2, 1, 0xFFFFFFFFu, 0).fdat(solid(2, 1, kRed)).iend();
        add("frame offset wraps around", b, "frame 2 (2x1 at 4294967295,0) lies outside the 2x2 canvas");
    }
    {
        PngBuilder b = rgbaApng(2);
        b.fctl(2, 2, 0, 0).idat(frame).fctl(1, 1, 0, 0).chunk("fdAT", {0, 0, 1}).iend();
        add("fdAT of 3 bytes", b, "a frame data chunk (fdAT) is shorter than 4 bytes");
    }
    {
        PngBuilder b = rgbaApng(3);
        b.fctl(2, 2, 0, 0).idat(frame).fctl(1, 1, 0, 0).fctl(1, 1, 0, 0).fdat(one).iend();
        add("fcTL without image data", b, "frame 2 has no image data");
    }
    {
        PngBuilder b = rgbaApng(2);
        b.fctl(2, 2, 0, 0).idat(frame).fctl(1, 1, 0, 0).iend();
        add("last fcTL without image data", b, "frame 2 has no image data");
    }
    {
        PngBuilder b = rgbaApng(1);
        b.actl(1).fctl(2, 2, 0, 0).idat(frame).iend();
        add("second acTL", b, "the animation control chunk (acTL) appears twice");
    }
    {
        PngBuilder b;
        b.ihdr(2, 2, 8, 6).chunk("acTL", {0, 0, 0, 1, 0, 0, 0, 0, 0}).fctl(2, 2, 0, 0).idat(frame).iend();
        add("acTL of 9 bytes", b, "the animation control chunk (acTL) has 9 bytes instead of 8");
    }
    {
        PngBuilder b = rgbaApng(1);
        Bytes fctl = {0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 10, 0, 0, 0};
        b.chunk("fcTL", fctl).idat(frame).iend();
        add("fcTL of 27 bytes", b, "frame control chunk (fcTL) 1 has 27 bytes instead of 26");
    }
    {
        PngBuilder b;
        b.ihdr(2, 2, 8, 6).idat(frame).actl(1).fctl(2, 2, 0, 0).fdat(frame).iend();
        add("acTL after IDAT", b, "the animation control chunk (acTL) comes after the image data");
    }
    {
        PngBuilder b = rgbaApng(1);
        b.fctl(2, 2, 0, 0).idat(frame).fctl(1, 1, 0, 0).fdat(one).iend();
        add("more fcTL chunks than frames", b, "the file has more frames than its header announces (1)");
    }
    {
        PngBuilder b = rgbaApng(3);
        b.fctl(2, 2, 0, 0).idat(frame).fctl(1, 1, 0, 0).fdat(one).iend();
        add("fewer fcTL chunks than frames", b, "the file has 2 frames but its header announces 3");
    }
    {
        PngBuilder b;
        b.ihdr(2, 2, 8, 6).fctl(2, 2, 0, 0).idat(frame).iend();
        add("fcTL without acTL", b, "a frame control chunk (fcTL) comes before any animation control chunk (acTL)");
    }
    {
        PngBuilder b = rgbaApng(0x7FFFFFFF);
        b.fctl(2, 2, 0, 0).idat(frame).iend();
        add("more frames than the file can hold", b, "the frame count in the header is larger than the file can hold");
    }
    {
        PngBuilder b = rgbaApng(1);
        b.chunk("PLTE", {1, 2, 3});
        b.bytes.resize(b.bytes.size() - 5);
        add("PLTE cut short", b, kTruncated);
    }
    {
        PngBuilder b;
        b.ihdr(2, 2, 8, 6).idat(frame).rawChunk("zzzz", {}, 0, 0x7FFFFFFF).iend();
        add("chunk longer than the file", b, kTruncated);
    }
    {
        // Cut short, its frame count is also more than what is left can
        // hold: the cut is the reason given.
        PngBuilder b = rgbaApng(20);
        b.fctl(2, 2, 0, 0).idat(frame);
        for (int i = 1; i < 20; ++i) b.fctl(2, 2, 0, 0).fdat(frame);
        b.iend();
        b.bytes.resize(120);
        add("animation cut short", b, kTruncated);
    }
    return cases;
}

TEST(Failures, EveryStructuralFaultFailsWithItsReason) {
    for (const FailureCase& c : failureCases()) {
        Loaded l = loadBytes(c.file);
        EXPECT_EQ(l.status, 1) << c.name;
        EXPECT_EQ(blameName(l.animation.failure.blame), std::string(blameName(c.blame))) << c.name;
        EXPECT_EQ(l.animation.failure.description(), c.error) << c.name;
        EXPECT_NE(l.progress.events.size(), 0u) << c.name;
    }
}

// Damage that leaves every frame readable: the file loads, and the damage
// is counted, from memory and from a file alike.
TEST(Failures, DamageBeyondWhatIsNeededLoadsAndIsCounted) {
    const Bytes frame = solid(2, 2, kRed);
    Bytes no_adler(frame.begin(), frame.end() - 4);
    Bytes bad_adler = frame;
    bad_adler.back() ^= 1;
    Bytes trailing = frame;  // bytes after the end of the stream: not looked at
    trailing.insert(trailing.end(), {1, 2, 3, 4, 5});
    auto plain = [](const Bytes& data) { return PngBuilder().ihdr(2, 2, 8, 6).idat(data); };
    struct Case {
        const char* name;
        Bytes file;
        std::uint32_t crcs, streams;
        bool after_iend;
    };
    std::vector<Case> cases;
    cases.push_back({"intact", plain(frame).iend().bytes, 0, 0, false});
    cases.push_back({"no Adler-32", plain(no_adler).iend().bytes, 0, 1, false});
    cases.push_back({"wrong Adler-32", plain(bad_adler).iend().bytes, 0, 1, false});
    cases.push_back({"data after the stream", plain(trailing).iend().bytes, 0, 0, false});
    {
        PngBuilder b;
        b.ihdr(2, 2, 8, 6).chunk("tEXt", {'a', 0, 'b'});
        b.rawChunk("IDAT", frame, 0xDEADBEEF, static_cast<std::uint32_t>(frame.size()));
        b.bytes[b.bytes.size() - 4 - frame.size() - 8 - 1] ^= 1;  // the tEXt CRC
        cases.push_back({"two CRCs", b.iend().bytes, 2, 0, false});
    }
    {
        Bytes file = plain(frame).iend().bytes;
        file[8 + 8 + 13] ^= 0x80;  // the IHDR CRC
        cases.push_back({"IHDR CRC", file, 1, 0, false});
        file = plain(frame).iend().bytes;
        file.resize(file.size() - 4);
        cases.push_back({"IEND CRC missing", file, 1, 0, false});
        file = plain(frame).iend().bytes;
        file.push_back(0);
        cases.push_back({"data after IEND", file, 0, 0, true});
    }
    {
        PngBuilder b;  // an animation: each frame's stream counts
        b.ihdr(2, 2, 8, 6).actl(3).fctl(2, 2, 0, 0).idat(no_adler);
        b.fctl(2, 2, 0, 0).fdat(frame).fctl(2, 2, 0, 0).fdat(bad_adler).iend();
        cases.push_back({"two frames' streams", b.bytes, 0, 2, false});
    }
    testing::TempDir dir;
    for (const Case& c : cases) {
        Loaded l = loadBytes(c.file);
        ASSERT_EQ(l.status, 0) << c.name << ": " << l.error();
        EXPECT_EQ(l.rgba(l.animation.num_frames, 1, 1), kRed) << c.name;
        const InputDamage& d = l.animation.damage;
        EXPECT_EQ(d.crc_mismatches, c.crcs) << c.name;
        EXPECT_EQ(d.broken_streams, c.streams) << c.name;
        EXPECT_EQ(d.data_after_iend, c.after_iend) << c.name;

        writeFile(dir / "f.png", c.file);
        Animation from_file;
        NullProgress quiet;
        ASSERT_EQ(loadAnimation(dir / "f.png", from_file, quiet), 0) << c.name;
        EXPECT_EQ(from_file.damage.crc_mismatches, c.crcs) << c.name;
        EXPECT_EQ(from_file.damage.broken_streams, c.streams) << c.name;
        EXPECT_EQ(from_file.damage.data_after_iend, c.after_iend) << c.name;
    }
}

// Files small on disk whose canvases would not be: refused over a limit
// before anything large is allocated, with the limit named.
TEST(Limits, BombsAreRefusedBeforeTheirCanvasesAreAllocated) {
    const Bytes pixel = solid(1, 1, kRed);
    // 60 frames of one pixel each in opposite corners of a 4096x4096 canvas.
    PngBuilder corners;
    corners.ihdr(4096, 4096, 8, 6).actl(60);
    for (std::uint32_t f = 0; f < 60; ++f) {
        const std::uint32_t at = f % 2 == 0 ? 0 : 4095;
        corners.fctl(1, 1, at, at);
        f == 0 ? corners.idat(pixel) : corners.fdat(pixel);
    }
    corners.iend();
    struct Case {
        const char* name;
        Bytes file;
        Limits limits;
        const char* reason;
    };
    Limits small_budget;
    small_budget.memory_budget = 256 << 20;
    Limits few_pixels;
    few_pixels.max_pixels = 99;
    const std::vector<Case> cases = {
        {"tall canvas", PngBuilder().ihdr(20, 15000000, 8, 6).idat(pixel).iend().bytes, Limits{},
         "canvas 20×15000000 is over the 134217728-pixel limit (--max-pixels)"},
        {"one pixel over", PngBuilder().ihdr(10, 10, 8, 0).idat(pixel).iend().bytes, few_pixels,
         "canvas 10×10 is over the 99-pixel limit (--max-pixels)"},
        {"frames of a tiny area", corners.bytes, small_budget,
         "61 canvases of 4096×4096 need 3.9 GiB, over the 256.0 MiB memory budget (--memory)"},
        {"one canvas", PngBuilder().ihdr(8192, 8192, 8, 6).idat(pixel).iend().bytes, small_budget,
         "a canvas of 8192×8192 needs 512.1 MiB, over the 256.0 MiB memory budget (--memory)"},
    };
    for (const Case& c : cases) {
        for (const CanvasBlocks blocks : {CanvasBlocks::Both, CanvasBlocks::EncoderInput}) {
            LoadOptions options;
            options.blocks = blocks;
            options.limits = c.limits;
            Animation a;
            NullProgress quiet;
            EXPECT_EQ(loadAnimationFromMemory(c.file.data(), c.file.size(), a, quiet, options), 1) << c.name;
            EXPECT_EQ(a.failure.blame, Blame::OverLimits) << c.name;
            EXPECT_EQ(std::string(a.failure.description()), c.reason) << c.name;
            EXPECT_TRUE(a.rgba_canvases.empty() && a.native_canvases.empty()) << c.name;
        }
    }
    // At the limit, and with the budget raised, they load.
    few_pixels.max_pixels = 100;
    Loaded at_limit;
    LoadOptions options;
    options.limits = few_pixels;
    const Bytes ten = PngBuilder().ihdr(10, 10, 8, 0).idat(bytesData(10, Bytes(100, 7))).iend().bytes;
    EXPECT_EQ(loadAnimationFromMemory(ten.data(), ten.size(), at_limit.animation, at_limit.progress, options), 0);
    EXPECT_FALSE(at_limit.animation.failure.failed());
}

// With the limits lifted, a canvas no allocator gives says that memory ran
// out, and how much was asked for.
TEST(Failures, RunningOutOfMemorySaysSo) {
    LoadOptions options;
    options.limits.max_pixels = UINT64_MAX;
    options.limits.memory_budget = UINT64_MAX;
    const Bytes file = PngBuilder().ihdr(0x7FFFFFFF, 0x100000, 8, 6).idat(solid(1, 1, kRed)).iend().bytes;
    Loaded l;
    l.status = loadAnimationFromMemory(file.data(), file.size(), l.animation, l.progress, options);
    EXPECT_EQ(l.status, 1);
    EXPECT_EQ(l.animation.failure.blame, Blame::OutOfMemory);
    EXPECT_EQ(l.animation.failure.description(), "not enough memory for a 2147483647x1048576 canvas (8388608.0 GiB)");
}

// The memory of a whole load is known from the header before anything is
// loaded: every slot at the widest layout its frames may need, with its
// delay, and two canvases of rows; a whole file's encoder load stays within it.
TEST(Estimate, CanvasBlockFromIhdrAndActl) {
    const Bytes one = solid(1, 1, kRed);
    Bytes cut_header = PngBuilder().ihdr(4, 4, 8, 6).bytes;
    cut_header.resize(cut_header.size() - 5);
    constexpr std::uint64_t kRows = 65536;
    auto load = [](std::uint64_t canvas, std::uint64_t slots) { return (canvas + 4) * slots + 2 * canvas + kRows; };
    const struct {
        const char* name;
        Bytes file;
        int status;
        std::uint64_t bytes;
    } cases[] = {
        {"still RGBA", PngBuilder().ihdr(10, 20, 8, 6).idat(solid(10, 20, kRed)).iend().bytes, 0, load(10 * 20 * 4, 1)},
        {"16-bit RGB, 3 frames after a text chunk: as RGBA",
         PngBuilder().ihdr(8, 8, 16, 2).chunk("tEXt", {'a', 0, 'b'}).actl(3).fctl(8, 8, 0, 0).idat(one).iend().bytes, 0,
         load(8 * 8 * 4, 4)},
        {"palette: as RGBA", PngBuilder().ihdr(6, 2, 8, 3).actl(1).fctl(6, 2, 0, 0).idat(one).iend().bytes, 0,
         load(6 * 2 * 4, 2)},
        {"gray+alpha, 2 frames: its own layout",
         PngBuilder().ihdr(5, 5, 8, 4).actl(2).fctl(5, 5, 0, 0).idat(one).iend().bytes, 0, load(5 * 5 * 2, 3)},
        {"acTL after IDAT is no animation",
         PngBuilder().ihdr(4, 4, 8, 0).idat(one).actl(9).fctl(4, 4, 0, 0).iend().bytes, 0, load(4 * 4 * 4, 1)},
        {"huge", PngBuilder().ihdr(0x7FFFFFFF, 0x7FFFFFFF, 8, 6).actl(0xFFFFFFFF).iend().bytes, 0, UINT64_MAX},
        {"not a PNG", Bytes{1, 2, 3}, 1, 0},
        {"cut in IHDR", cut_header, 1, 0},
    };
    for (const auto& c : cases) {
        std::uint64_t bytes = 7;
        EXPECT_EQ(estimateCanvasBlockBytes(c.file.data(), c.file.size(), bytes), c.status) << c.name;
        EXPECT_EQ(bytes, c.bytes) << c.name;
        if (c.name != std::string("still RGBA")) continue;  // the others are headers only
        Loaded l;
        LoadOptions options;
        options.blocks = CanvasBlocks::EncoderInput;
        ASSERT_EQ(loadAnimationFromMemory(c.file.data(), c.file.size(), l.animation, l.progress, options), 0) << c.name;
        EXPECT_LE(l.animation.native_canvases.count + l.animation.rgba_canvases.count + 4 * l.animation.delays.count,
                  c.bytes)
            << c.name;
    }
}

// A failed load leaves nothing of the previous load in the Animation.
TEST(Failures, EachLoadStartsAfresh) {
    Loaded l;
    loadInto(l, PngBuilder().ihdr(1, 1, 8, 3).plte({1, 2, 3}).trns({0}).idat(bytesData(1, {4})).iend().bytes);
    EXPECT_FALSE(l.animation.native_canvas_exact);
    loadInto(l, PngBuilder().ihdr(1, 1, 8, 0).idat(bytesData(1, {4})).iend().bytes);
    EXPECT_EQ(l.status, 0);
    EXPECT_TRUE(l.animation.native_canvas_exact);
    EXPECT_EQ(l.animation.palette_count, 0u);
    EXPECT_EQ(l.animation.trns_length, 0u);
    EXPECT_EQ(l.animation.trns[0], 255);
    EXPECT_FALSE(l.animation.failure.failed());
}

}  // namespace
}  // namespace kinetrim
