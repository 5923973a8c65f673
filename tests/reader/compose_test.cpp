/*
 * Checks how pixels are blended and drawn: first the blend of two pixels alone, then one stored
 * pixel through the compositor of its colour type, then a small frame on a larger canvas. A pixel
 * case goes from its packed sample to a native canvas, an RGBA canvas, or both, and the bytes are
 * compared with those stated. Gray, RGB and palette cases are then drawn again onto one canvas at
 * a time, from fresh copies of the starting pixels. The native_exact flag lives in the shared
 * ColourState, so it is set back before each of those draws.
 */
#include "reader/compose.h"

#include <gtest/gtest.h>

#include <array>

#include "tests/support/png_builder.h"

namespace kinetrim {
namespace {

using testing::Bytes;
using Px = std::array<std::uint8_t, 4>;

TEST(BlendPixel, WorkedExamplesAndLowestAlpha) {
    struct Case {
        // Results are rounded down. In the second row the alpha is 128 + 128 * 127 / 255 = 191.75,
        // giving 191; red is 255 * 128 / 191.75 = 170.2, giving 170; blue is 255 * 63.75 / 191.75
        // = 84.8, giving 84.
        Px src, dst, want;
    } cases[] = {
        {{200, 100, 50, 128}, {0, 0, 255, 255}, {100, 50, 152, 255}},
        {{255, 0, 0, 128}, {0, 0, 255, 128}, {170, 0, 84, 191}},
        {{255, 255, 255, 1}, {0, 0, 0, 1}, {127, 127, 127, 1}},  // alpha never becomes 0
        {{10, 20, 30, 254}, {250, 250, 250, 254}, {10, 20, 30, 254}},
    };
    for (const Case& c : cases) {
        Px dst = c.dst;
        // Three colour channels are blended; the source alpha is passed on its own, and the new
        // alpha is written behind the colours in dst.
        blendPixel(dst.data(), c.src.data(), 3, c.src[3]);
        EXPECT_EQ(dst, c.want) << "src alpha " << +c.src[3] << " dst alpha " << +c.dst[3];
    }
}

// One pixel drawn by a compositor onto a prepared destination.
struct PixelCase {
    const char* name;
    std::uint8_t colour_type, bit_depth, blend;
    // Samples under 8 bits sit in the top bits of the byte: 0xA0 at 4 bits is 10. Gray is then
    // scaled to 8 bits, 10 * 17 = 170, but a palette index is not: 0x10 stays index 1.
    Bytes sample;  // the pixel as stored in the row
    std::uint32_t trns_length;
    // Given in the sample's own depth, before scaling or cutting to 8 bits: 1 for 1-bit gray, 18 *
    // 256 for the 16-bit sample {18, 0}.
    std::uint16_t key[3];
    Bytes native_before;  // native pixel before drawing (its size is the native pixel's)
    Px rgba_before;
    Bytes native_want;
    Px rgba_want;
    // False when the native pixel, read back through its palette or key, would not show what the
    // RGBA canvas shows. The 16-bit gray {18, 255} is off the key {18, 0} and opaque, but its
    // native byte 18 looks like the key. Index 1 blended over blue gives (100, 50, 152, 255),
    // which palette entry 1 cannot say.
    bool exact_want;
};

// Found by GoogleTest through the argument type, so a failure prints the case's name and not its
// raw bytes.
void PrintTo(const PixelCase& c, std::ostream* os) {
    *os << c.name;
}

class ComposePixel : public ::testing::TestWithParam<PixelCase> {};

TEST_P(ComposePixel, DrawsAsStated) {
    const PixelCase& c = GetParam();
    std::uint8_t palette[256][3] = {};
    std::uint8_t trns[256];
    std::fill(std::begin(trns), std::end(trns), 255);
    palette[0][0] = 10, palette[0][1] = 20, palette[0][2] = 30;
    palette[1][0] = 200, palette[1][1] = 100, palette[1][2] = 50;
    palette[2][0] = 1, palette[2][1] = 2, palette[2][2] = 3;
    // Index 1 is half transparent and 2 fully; the others keep 255, so index 0 is opaque.
    trns[1] = 128;
    trns[2] = 0;
    ColourState colour;
    colour.palette = palette;
    // The array has 256 entries but only three count, so indices 3 and 200 lie beyond the palette
    // and must draw opaque black.
    colour.palette_count = 3;
    colour.trns = trns;
    colour.trns_length = c.trns_length;
    std::copy(std::begin(c.key), std::end(c.key), colour.key_samples);

    Bytes native = c.native_before;
    Px rgba = c.rgba_before;
    FrameRows rows{c.sample.data(), c.sample.size(), 1, 1};
    CanvasWindow n{native.data(), native.size()}, q{rgba.data(), 4};
    // Types 0, 2 and 3 can draw to both canvases. Gray with alpha gets only the native one and
    // RGBA only the RGBA one, so the other must come out as it went in. Neither is given `colour`,
    // so its flag keeps its initial value.
    switch (c.colour_type) {
        case 0:
            composeGray(rows, n, q, c.blend, c.bit_depth, colour);
            break;
        case 2:
            composeRgb(rows, n, q, c.blend, c.bit_depth, colour);
            break;
        case 3:
            composePalette(rows, n, q, c.blend, c.bit_depth, colour);
            break;
        case 4:
            composeGrayAlpha(rows, n, c.blend, c.bit_depth);
            break;
        case 6:
            composeRgba(rows, q, c.blend, c.bit_depth);
            break;
    }
    EXPECT_EQ(native, c.native_want);
    EXPECT_EQ(rgba, c.rgba_want);
    EXPECT_EQ(colour.native_exact, c.exact_want);
    if (c.colour_type > 3) return;

    // Drawn alone, each canvas gets the same bytes. (Alone, the native
    // canvas judges a blend by its index, which these destinations do not
    // always agree with, so its flag is not compared.)
    auto draw = [&](CanvasWindow to_native, CanvasWindow to_rgba) {
        // Without this, a false left by an earlier draw could be taken for the result of this one.
        colour.native_exact = true;
        if (c.colour_type == 0) composeGray(rows, to_native, to_rgba, c.blend, c.bit_depth, colour);
        if (c.colour_type == 2) composeRgb(rows, to_native, to_rgba, c.blend, c.bit_depth, colour);
        if (c.colour_type == 3) composePalette(rows, to_native, to_rgba, c.blend, c.bit_depth, colour);
    };
    Bytes native_alone = c.native_before;
    // A default CanvasWindow stands for a canvas that is not wanted.
    draw(CanvasWindow{native_alone.data(), native_alone.size()}, CanvasWindow{});
    EXPECT_EQ(native_alone, c.native_want) << "native alone";
    Px rgba_alone = c.rgba_before;
    draw(CanvasWindow{}, CanvasWindow{rgba_alone.data(), 4});
    EXPECT_EQ(rgba_alone, c.rgba_want) << "RGBA alone";
    EXPECT_EQ(colour.native_exact, c.exact_want) << "RGBA alone";
}

constexpr std::uint8_t S = 0, O = 1;  // SOURCE, OVER
const Px kOpaqueBlue = {0, 0, 255, 255};
const Px kClear = {0, 0, 0, 0};

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, ComposePixel,
    ::testing::Values(
        PixelCase{"1-bit gray 1", 0, 1, S, {0x80}, 0, {}, {0}, kClear, {255}, {255, 255, 255, 255}, true},
        PixelCase{"1-bit gray keyed under SOURCE", 0, 1, S, {0x80}, 2, {1}, {0}, kClear, {255}, {255, 255, 255, 0}, true},
        PixelCase{"2-bit gray 1", 0, 2, S, {0x40}, 0, {}, {0}, kClear, {85}, {85, 85, 85, 255}, true},
        PixelCase{"4-bit gray 10", 0, 4, S, {0xA0}, 0, {}, {0}, kClear, {170}, {170, 170, 170, 255}, true},
        PixelCase{"8-bit gray keyed under OVER is not drawn", 0, 8, O, {77}, 2, {77}, {9}, kOpaqueBlue, {9}, kOpaqueBlue, true},
        // OVER tests the stored key whatever the tRNS length says; SOURCE
        // makes a key pixel transparent only while a tRNS is there.
        PixelCase{"8-bit gray key without tRNS under OVER is not drawn", 0, 8, O, {0}, 0, {0}, {9}, kOpaqueBlue, {9}, kOpaqueBlue, true},
        PixelCase{"8-bit gray key without tRNS under SOURCE is opaque", 0, 8, S, {0}, 0, {0}, {9}, kOpaqueBlue, {0}, {0, 0, 0, 255}, true},
        // 16 bits: the high byte is kept; a non-key pixel with the key's high
        // byte would turn transparent in an 8-bit native copy.
        PixelCase{"16-bit gray near the key", 0, 16, S, {18, 255}, 2, {18 * 256}, {0}, kClear, {18}, {18, 18, 18, 255}, false},
        PixelCase{"16-bit gray on the key", 0, 16, S, {18, 0}, 2, {18 * 256}, {0}, kClear, {18}, {18, 18, 18, 0}, true},
        PixelCase{"16-bit gray far from the key", 0, 16, S, {19, 0}, 2, {18 * 256}, {0}, kClear, {19}, {19, 19, 19, 255}, true},
        PixelCase{"16-bit gray without tRNS", 0, 16, S, {18, 255}, 0, {18 * 256}, {0}, kClear, {18}, {18, 18, 18, 255}, true},
        PixelCase{"8-bit RGB", 2, 8, S, {1, 2, 3}, 0, {}, {0, 0, 0}, kClear, {1, 2, 3}, {1, 2, 3, 255}, true},
        PixelCase{"8-bit RGB keyed under SOURCE", 2, 8, S, {1, 2, 3}, 6, {1, 2, 3}, {0, 0, 0}, kClear, {1, 2, 3}, {1, 2, 3, 0}, true},
        PixelCase{"8-bit RGB keyed under OVER", 2, 8, O, {1, 2, 3}, 6, {1, 2, 3}, {7, 7, 7}, kOpaqueBlue, {7, 7, 7}, kOpaqueBlue, true},
        PixelCase{"8-bit RGB one channel off the key", 2, 8, O, {1, 2, 4}, 6, {1, 2, 3}, {7, 7, 7}, kOpaqueBlue, {1, 2, 4}, {1, 2, 4, 255}, true},
        PixelCase{"16-bit RGB high bytes", 2, 16, S, {1, 9, 2, 9, 3, 9}, 0, {}, {0, 0, 0}, kClear, {1, 2, 3}, {1, 2, 3, 255}, true},
        PixelCase{"16-bit RGB near the key", 2, 16, S, {1, 9, 2, 9, 3, 9}, 6, {256, 512, 768}, {0, 0, 0}, kClear, {1, 2, 3}, {1, 2, 3, 255}, false},
        PixelCase{"16-bit RGB on the key", 2, 16, O, {1, 0, 2, 0, 3, 0}, 6, {256, 512, 768}, {7, 7, 7}, kOpaqueBlue, {7, 7, 7}, kOpaqueBlue, true},
        PixelCase{"palette opaque", 3, 8, O, {0}, 3, {}, {9}, kOpaqueBlue, {0}, {10, 20, 30, 255}, true},
        PixelCase{"palette alpha 0 under OVER", 3, 8, O, {2}, 3, {}, {9}, kOpaqueBlue, {9}, kOpaqueBlue, true},
        PixelCase{"palette alpha 0 under SOURCE", 3, 8, S, {2}, 3, {}, {9}, kOpaqueBlue, {2}, {1, 2, 3, 0}, true},
        PixelCase{"palette alpha 128 over clear", 3, 8, O, {1}, 3, {}, {9}, kClear, {1}, {200, 100, 50, 128}, true},
        PixelCase{"palette alpha 128 over opaque", 3, 8, O, {1}, 3, {}, {9}, kOpaqueBlue, {1}, {100, 50, 152, 255}, false},
        PixelCase{"palette index beyond PLTE", 3, 8, S, {3}, 3, {}, {9}, kClear, {3}, {0, 0, 0, 255}, false},
        PixelCase{"palette index beyond PLTE under OVER", 3, 8, O, {200}, 3, {}, {9}, kClear, {200}, {0, 0, 0, 255}, false},
        PixelCase{"1-bit palette", 3, 1, S, {0x80}, 3, {}, {9}, kClear, {1}, {200, 100, 50, 128}, true},
        PixelCase{"2-bit palette", 3, 2, S, {0x80}, 3, {}, {9}, kClear, {2}, {1, 2, 3, 0}, true},
        PixelCase{"4-bit palette", 3, 4, S, {0x10}, 3, {}, {9}, kClear, {1}, {200, 100, 50, 128}, true},
        PixelCase{"gray alpha SOURCE keeps colour of alpha 0", 4, 8, S, {50, 0}, 0, {}, {9, 9}, kClear, {50, 0}, kClear, true},
        PixelCase{"gray alpha 0 under OVER", 4, 8, O, {50, 0}, 0, {}, {9, 9}, kClear, {9, 9}, kClear, true},
        PixelCase{"gray alpha over clear", 4, 8, O, {50, 128}, 0, {}, {9, 0}, kClear, {50, 128}, kClear, true},
        PixelCase{"gray alpha blended", 4, 8, O, {200, 128}, 0, {}, {0, 255}, kClear, {100, 255}, kClear, true},
        PixelCase{"gray alpha 16-bit high bytes", 4, 16, O, {200, 1, 255, 0}, 0, {}, {0, 255}, kClear, {200, 255}, kClear, true},
        PixelCase{"RGBA SOURCE keeps colour of alpha 0", 6, 8, S, {1, 2, 3, 0}, 0, {}, {}, kOpaqueBlue, {}, {1, 2, 3, 0}, true},
        PixelCase{"RGBA alpha 0 under OVER", 6, 8, O, {1, 2, 3, 0}, 0, {}, {}, kOpaqueBlue, {}, kOpaqueBlue, true},
        PixelCase{"RGBA partial over clear", 6, 8, O, {1, 2, 3, 9}, 0, {}, {}, {5, 5, 5, 0}, {}, {1, 2, 3, 9}, true},
        PixelCase{"RGBA blend example 1", 6, 8, O, {200, 100, 50, 128}, 0, {}, {}, kOpaqueBlue, {}, {100, 50, 152, 255}, true},
        PixelCase{"RGBA blend example 2", 6, 8, O, {255, 0, 0, 128}, 0, {}, {}, {0, 0, 255, 128}, {}, {170, 0, 84, 191}, true},
        PixelCase{"RGBA 16-bit high bytes", 6, 16, S, {1, 9, 2, 9, 3, 9, 4, 9}, 0, {}, {}, kClear, {}, {1, 2, 3, 4}, true}),
    [](const ::testing::TestParamInfo<PixelCase>& case_info) {
        // GoogleTest accepts only letters, digits and underscores here and needs distinct names,
        // so two cases must differ in more than punctuation: "1-bit palette" becomes
        // "1_bit_palette". The cast keeps isalnum from getting a negative value.
        std::string name = case_info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });
// clang-format on

// Rows are drawn at the window with the canvas's stride, and nothing
// outside the frame's rectangle changes.
TEST(Compose, WritesOnlyTheRectangle) {
    // A 2x2 RGBA frame at (1, 1) on a 4x3 canvas, rows with a filter byte.
    const Bytes rows = {0, 1, 2, 3, 255, 4, 5, 6, 255, 0, 7, 8, 9, 255, 10, 11, 12, 255};
    Bytes canvas(4 * 3 * 4, 0xCC);
    // The row pointer skips the first filter byte, and a stride of 9, one filter byte and two
    // pixels of 4, skips the next. The window starts at byte (1 * 4 + 1) * 4 = 20 and moves 16
    // bytes a row, the width of the whole canvas.
    composeRgba(FrameRows{rows.data() + 1, 9, 2, 2}, CanvasWindow{canvas.data() + (1 * 4 + 1) * 4, 16}, S, 8);
    Bytes want(4 * 3 * 4, 0xCC);
    const Bytes row0 = {1, 2, 3, 255, 4, 5, 6, 255}, row1 = {7, 8, 9, 255, 10, 11, 12, 255};
    // Bytes 20 to 27 hold the first row and 36 to 43 the second; the rest must still be 0xCC.
    std::copy(row0.begin(), row0.end(), want.begin() + 20);
    std::copy(row1.begin(), row1.end(), want.begin() + 36);
    EXPECT_EQ(canvas, want);
}

}  // namespace
}  // namespace kinetrim
