/*
 * Tests the comparison of two canvases, which yields the bounding rectangle of the changes, a
 * verdict on whether the frame can be drawn with OVER, and output pixels where unchanged ones
 * become the key. Hand-written tables fix these results for compareFrames and pass through check,
 * which runs each case into a separate buffer and in place. compareFramesWithin has no table:
 * seeded random canvases compare it with compareFrames, so its test relies on the tables holding.
 * clearToKey is tested by itself on small canvases.
 */
#include "encoder/change_rect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kinetrim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Rectangles in the tables below are written as a frame header gives them.
struct Sized {
    std::uint32_t x, y, width, height;
};

std::string str(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
    return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) + "x" + std::to_string(height);
}
std::string str(const PixelRect& r) {
    return str(r.x0, r.y0, r.width(), r.height());
}
std::string str(const Sized& r) {
    return str(r.x, r.y, r.width, r.height);
}

// One table row: the arguments of a compareFrames call and the results expected from it. Both
// canvases hold width * height * bpp bytes, row after row without padding.
struct Case {
    const char* name;
    std::uint32_t width, height, bpp;
    bool key_present;
    // Packed with the first channel in the lowest byte: 1 + 2 * 256 + 3 * 65536 stands for the RGB
    // bytes 1, 2, 3.
    std::uint32_t key_value;
    Bytes previous, current;
    Sized want_rect;
    bool want_over;
    // Left empty, the output bytes are not checked.
    Bytes want_output;
    // Rows may omit this; only the palette test sets it, to 256 alpha values indexed by pixel
    // value.
    const std::uint8_t* palette_alpha = nullptr;
};

void check(const Case& c) {
    // Into a separate buffer, and over the previous canvas itself.
    for (int in_place = 0; in_place < 2; ++in_place) {
        // A fresh copy for each pass, because the in-place pass overwrites it with the output.
        Bytes previous = c.previous;
        // The filler makes a byte that compareFrames leaves unwritten show up as 0xCD against the
        // expected output.
        Bytes separate(c.previous.size(), 0xCD);
        Bytes* output = in_place ? &previous : &separate;
        PixelRect rect;
        const bool over = compareFrames(c.width, c.height, previous.data(), c.current.data(), output->data(), rect,
                                        c.bpp, c.key_present, c.key_value, c.palette_alpha);
        // Compared as text, so a failure prints both rectangles in the notation of a frame header.
        EXPECT_EQ(str(rect), str(c.want_rect)) << c.name << (in_place ? " (in place)" : "");
        EXPECT_EQ(over, c.want_over) << c.name << (in_place ? " (in place)" : "");
        if (!c.want_output.empty()) {
            EXPECT_EQ(*output, c.want_output) << c.name << (in_place ? " (in place)" : "");
        }
    }
}

// Identical canvases still give a 1x1 rectangle at the origin, since an APNG frame cannot have
// zero width or height. OVER needs a key for the unchanged pixels, and each changed pixel must
// replace what lies beneath it: alpha 254 would blend, and a pixel equal to the key would let the
// old one show through.
TEST(CompareFrames, LayoutRules) {
    // clang-format off
    const Case cases[] = {
        {"identical gray with key", 2, 2, 1, true, 7, {1, 2, 3, 4}, {1, 2, 3, 4}, {0, 0, 1, 1}, true, {7, 7, 7, 7}},
        {"identical gray without key", 2, 1, 1, false, 0, {1, 2}, {1, 2}, {0, 0, 1, 1}, false, {}},
        {"identical RGBA", 1, 1, 4, true, 0, {1, 2, 3, 4}, {1, 2, 3, 4}, {0, 0, 1, 1}, true, {0, 0, 0, 0}},
        {"one changed pixel", 3, 2, 1, true, 9, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 5}, {2, 1, 1, 1}, true,
         {9, 9, 9, 9, 9, 5}},
        {"bounding box of two changes", 5, 4, 1, true, 9,
         Bytes(20, 0),
         {0, 1, 0, 0, 0,  0, 0, 0, 0, 0,  0, 0, 0, 2, 0,  0, 0, 0, 0, 0},
         {1, 0, 3, 3}, true, {}},
        {"RGBA: two transparent pixels are equal whatever their colour", 2, 1, 4, true, 0,
         {10, 20, 30, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 5, 5, 5, 128}, {1, 0, 1, 1}, false, {0, 0, 0, 0, 5, 5, 5, 128}},
        {"RGBA: opaque changes keep OVER", 2, 1, 4, true, 0, {0, 0, 0, 0, 1, 1, 1, 255}, {9, 9, 9, 255, 1, 1, 1, 255},
         {0, 0, 1, 1}, true, {9, 9, 9, 255, 0, 0, 0, 0}},
        {"gray+alpha 255 keeps OVER", 1, 1, 2, true, 0, {0, 0}, {4, 255}, {0, 0, 1, 1}, true, {4, 255}},
        {"gray+alpha 254 clears it", 1, 1, 2, true, 0, {0, 0}, {4, 254}, {0, 0, 1, 1}, false, {4, 254}},
        {"gray+alpha transparent pair unchanged", 2, 1, 2, true, 0, {3, 0, 1, 1}, {0, 0, 1, 255}, {1, 0, 1, 1}, true,
         {0, 0, 1, 255}},
        {"RGB: a changed pixel equal to the key clears OVER", 2, 1, 3, true, 1 + 2 * 256 + 3 * 65536,
         {0, 0, 0, 9, 9, 9}, {1, 2, 3, 9, 9, 9}, {0, 0, 1, 1}, false, {1, 2, 3, 1, 2, 3}},
        {"RGB: unchanged pixels take the key's bytes", 2, 1, 3, true, 1 + 2 * 256 + 3 * 65536, {0, 0, 0, 9, 9, 9},
         {4, 4, 4, 9, 9, 9}, {0, 0, 1, 1}, true, {4, 4, 4, 1, 2, 3}},
        {"gray: a changed pixel equal to the key clears OVER", 2, 1, 1, true, 5, {0, 0}, {5, 6}, {0, 0, 2, 1}, false,
         {5, 6}},
        {"gray without key: never OVER", 2, 2, 1, false, 0, {0, 0, 0, 0}, {1, 2, 3, 4}, {0, 0, 2, 2}, false, {}},
    };
    // clang-format on
    for (const Case& c : cases) check(c);
}

// The pixels are palette indices here, so the alpha table decides. Changing index 2 to 3 rules out
// OVER although 3 is not the key, because its alpha of 0 would leave the old colour showing. Index
// 1 matters only in a changed pixel.
TEST(CompareFrames, PaletteChangesToEntriesThatAreNotOpaqueRuleOutOver) {
    std::uint8_t alpha[256];
    std::fill(std::begin(alpha), std::end(alpha), std::uint8_t{255});
    alpha[0] = 0;    // the key
    alpha[1] = 128;  // would blend under OVER
    alpha[3] = 0;    // a second transparent entry
    const Case cases[] = {
        {"opaque index", 2, 1, 1, true, 0, {2, 2}, {2, 4}, {1, 0, 1, 1}, true, {0, 4}, alpha},
        {"half transparent index", 2, 1, 1, true, 0, {2, 2}, {1, 2}, {0, 0, 1, 1}, false, {1, 0}, alpha},
        {"another transparent index", 2, 1, 1, true, 0, {2, 2}, {3, 2}, {0, 0, 1, 1}, false, {3, 0}, alpha},
        {"the key itself", 2, 1, 1, true, 0, {2, 2}, {0, 2}, {0, 0, 1, 1}, false, {0, 0}, alpha},
        {"unchanged half transparent pixels do not matter",
         2,
         1,
         1,
         true,
         0,
         {1, 2},
         {1, 4},
         {1, 0, 1, 1},
         true,
         {0, 4},
         alpha},
    };
    for (const Case& c : cases) check(c);
}

// Canvases that differ only within two rectangles (apart, meeting, or one
// of them empty): comparing only there gives what comparing the whole canvas
// gives, in place or not, and a stale output buffer outside them does not
// matter.
TEST(CompareFramesWithin, AgreesWithTheWholeCanvas) {
    const std::uint32_t width = 29, height = 17;
    std::uint32_t seed = 12345;
    // A fixed seed makes each run repeat the same rounds. The shift drops the lowest bits, which
    // repeat after short periods in such a generator. n must not be 0.
    auto next = [&](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    auto randomRect = [&]() {
        if (next(6) == 0) return PixelRect{};
        const std::uint32_t x = next(width), y = next(height);
        // The end coordinates are exclusive and stay on the canvas: x = 28 leaves next(1), which
        // is 0, so x1 is 29, the width.
        return PixelRect{x, y, x + 1 + next(width - x), y + 1 + next(height - y)};
    };
    for (int round = 0; round < 400; ++round) {
        // The pixel size cycles through 1 to 4 and the key is absent in every third round, so 12
        // rounds cover each combination of the two.
        const std::uint32_t bpp = 1 + round % 4;
        const bool key_present = round % 3 != 0;
        const std::uint32_t key = bpp == 3 ? 0x030201 : (bpp == 1 ? 7 : 0);
        const PixelRect a = randomRect(), b = randomRect();
        // Few values, so that equal pixels, the key and alpha 0 all occur.
        Bytes previous(std::size_t{width} * height * bpp);
        for (auto& v : previous) v = static_cast<std::uint8_t>(next(3) == 0 ? 255 : next(4));
        Bytes current = previous;
        // Changes stay inside the two rectangles, which is the precondition of
        // compareFramesWithin. About one pixel in eight is redrawn and may get its old value back,
        // so the true bounding box is often smaller than the rectangles.
        for (const PixelRect* r : {&a, &b})
            for (std::uint32_t y = r->y0; y < r->y1; ++y)
                for (std::uint32_t x = r->x0; x < r->x1; ++x)
                    if (next(8) == 0)
                        for (std::uint32_t i = 0; i < bpp; ++i)
                            current[(std::size_t{y} * width + x) * bpp + i] =
                                static_cast<std::uint8_t>(next(2) == 0 ? 255 : next(4));
        for (int in_place = 0; in_place < 2; ++in_place) {
            Bytes whole_base = previous, within_base = previous;
            // Different fillers, so a byte inside the result that one of the calls fails to write
            // cannot match by accident.
            Bytes whole_out(previous.size(), 0xCD), within_out(previous.size(), 0xAB);
            Bytes& whole = in_place ? whole_base : whole_out;
            Bytes& within = in_place ? within_base : within_out;
            PixelRect want, got;
            const bool want_over = compareFrames(width, height, whole_base.data(), current.data(), whole.data(), want,
                                                 bpp, key_present, key);
            const bool got_over = compareFramesWithin(width, height, a, b, within_base.data(), current.data(),
                                                      within.data(), got, bpp, key_present, key);
            const std::string what =
                "round " + std::to_string(round) + " a " + str(a) + " b " + str(b) + (in_place ? " in place" : "");
            ASSERT_EQ(str(got), str(want)) << what;
            ASSERT_EQ(got_over, want_over) << what;
            // Only the resulting rectangle is compared, since outside it the separate buffers may
            // still hold their different fillers. When nothing changed, this is still the one
            // pixel at the origin, which both calls must write.
            for (std::uint32_t y = want.y0; y < want.y1; ++y) {
                const std::size_t at = (std::size_t{y} * width + want.x0) * bpp;
                const std::size_t n = std::size_t{want.width()} * bpp;
                ASSERT_EQ(Bytes(within.begin() + at, within.begin() + at + n),
                          Bytes(whole.begin() + at, whole.begin() + at + n))
                    << what << " row " << y;
            }
        }
    }
}

TEST(ClearToKey, PaintsTheRectangleOnly) {
    Bytes rgb(4 * 3 * 3, 0xEE);
    clearToKey(rgb.data(), 4, rectAt(1, 1, 2, 2), 3, 0x030201);
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 4; ++x) {
            const std::uint8_t* p = &rgb[(y * 4 + x) * 3];
            // The rectangle covers rows 1 and 2, and row 2 is the last, so y needs no upper bound.
            const bool inside = x >= 1 && x <= 2 && y >= 1;
            EXPECT_EQ(Bytes(p, p + 3), inside ? (Bytes{1, 2, 3}) : (Bytes{0xEE, 0xEE, 0xEE})) << x << "," << y;
        }
    Bytes rgba(2 * 2 * 4, 0xEE);
    // A single column over two rows: the second painted pixel starts 8 bytes after the first, one
    // full row of the canvas.
    clearToKey(rgba.data(), 2, rectAt(1, 0, 1, 2), 4, 0);
    EXPECT_EQ(rgba, (Bytes{0xEE, 0xEE, 0xEE, 0xEE, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE, 0, 0, 0, 0}));
    Bytes gray(3, 0xEE);
    // With one byte per pixel only the low byte of the key counts: 0x107 paints 7.
    clearToKey(gray.data(), 3, rectAt(0, 0, 2, 1), 1, 0x107);
    EXPECT_EQ(gray, (Bytes{7, 7, 0xEE}));
}

}  // namespace
}  // namespace kinetrim
