#include "encoder/colour_reduction.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/encoder/fixtures.h"

namespace kinetrim {
namespace {

using testing::Input;
using Bytes = std::vector<std::uint8_t>;

struct Reduced {
    ColourReduction r;
    Input after;
};

// Reduces a copy of the input and checks what holds for every reduction:
// each written slot shows the same RGBA pixels in the output layout, and the
// key, when present, is a transparent pixel value of that layout.
Reduced reduce(const Input& in, ColourTypeSet allowed = kAnyColourType, bool palette_keeps_key = false) {
    Reduced out{ColourReduction{}, in};
    out.r =
        reduceColourType(out.after.canvases.data(), in.layout(), in.first_slot, in.num_frames, in.colour_type,
                         in.palette, in.palette_count, in.trns, in.trns_length, nullptr, allowed, palette_keeps_key);
    const ColourReduction& r = out.r;
    if (r.colour_type != 0 && r.colour_type != 2 && r.colour_type != 3 && r.colour_type != 4 && r.colour_type != 6)
        return out;
    EXPECT_EQ(r.bytes_per_pixel, nativeBytesPerPixel(r.colour_type));
    for (std::uint32_t k = in.first_slot; k <= in.num_frames; ++k) {
        const Bytes shown = testing::toRgba(out.after.slot(k), std::size_t{in.width} * in.height, r.colour_type,
                                            r.palette, r.trns, r.trns_length);
        EXPECT_EQ(shown, in.rgba(k)) << "slot " << k << " shows other pixels after reduction to type "
                                     << int{r.colour_type};
        if (r.colour_type == 3) {
            for (std::size_t i = 0; i < std::size_t{in.width} * in.height; ++i) {
                EXPECT_LT(out.after.slot(k)[i], r.palette_count) << "index beyond the palette";
            }
        }
    }
    if (r.key.present) {
        std::uint8_t key_pixel[4] = {};
        for (std::uint32_t i = 0; i < r.bytes_per_pixel && i < 3; ++i)
            key_pixel[i] = static_cast<std::uint8_t>(r.key.value >> (8 * i));
        if (r.bytes_per_pixel == 1) key_pixel[0] = static_cast<std::uint8_t>(r.key.value);
        const Bytes key_rgba = testing::toRgba(key_pixel, 1, r.colour_type, r.palette, r.trns, r.trns_length);
        EXPECT_EQ(key_rgba[3], 0) << "the key is not transparent";
    }
    return out;
}

Bytes trnsOf(const ColourReduction& r) {
    return Bytes(r.trns, r.trns + r.trns_length);
}
Bytes paletteOf(const ColourReduction& r) {
    return Bytes(&r.palette[0][0], &r.palette[0][0] + 3 * r.palette_count);
}

void put(Input& in, std::uint32_t k, std::uint32_t i, const Bytes& pixel) {
    std::memcpy(in.slot(k) + i * pixel.size(), pixel.data(), pixel.size());
}

TEST(ColourReduction, RgbaOpaqueGraysWithTransparentPixelsBecomeGrayWithAFreeKey) {
    Input in(4, 3, 6, 1);
    for (std::uint32_t i = 0; i < 12; ++i)
        put(in, 1, i, i < 10 ? Bytes{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 255} : Bytes{0, 0, 0, 0});
    put(in, 0, 0, {200, 200, 200, 255});  // slot 0 holds a default image here
    Reduced red = reduce(in);
    EXPECT_EQ(red.r.colour_type, 0);
    EXPECT_EQ(trnsOf(red.r), (Bytes{0, 10}));
    EXPECT_TRUE(red.r.key.present);
    EXPECT_EQ(red.r.key.value, 10u);
    EXPECT_EQ(red.after.slot(1)[10], 10);
    EXPECT_EQ(red.after.slot(1)[11], 10);

    // One semi-transparent pixel rules gray out: a palette.
    put(in, 1, 3, {3, 3, 3, 128});
    EXPECT_EQ(reduce(in).r.colour_type, 3);
}

TEST(ColourReduction, PaletteFromFewColoursSortedWithAnAddedTransparentEntry) {
    // 255 distinct opaque colours, not all gray: the 256th entry is the added
    // transparent one, which keeps its initial colour (255, 255, 255).
    Input in(16, 16, 6, 1, 1);
    for (std::uint32_t i = 0; i < 256; ++i)
        put(in, 1, i, {std::uint8_t(i < 255 ? i : 0), 7, 9, 255});  // colour 0 twice: the most frequent
    Reduced red = reduce(in);
    ASSERT_EQ(red.r.colour_type, 3);
    EXPECT_EQ(red.r.palette_count, 256u);
    EXPECT_EQ(Bytes(red.r.palette[0], red.r.palette[0] + 3), (Bytes{255, 255, 255}));
    EXPECT_EQ(trnsOf(red.r), (Bytes{0}));
    EXPECT_TRUE(red.r.key.present);
    EXPECT_EQ(red.r.key.value, 0u);
    EXPECT_EQ(Bytes(red.r.palette[1], red.r.palette[1] + 3), (Bytes{0, 7, 9})) << "count descending";
    EXPECT_EQ(Bytes(red.r.palette[2], red.r.palette[2] + 3), (Bytes{1, 7, 9})) << "then red ascending";

    // Exactly 256 opaque colours: no room for a transparent entry, no key.
    put(in, 1, 255, {255, 7, 9, 255});
    red = reduce(in);
    ASSERT_EQ(red.r.colour_type, 3);
    EXPECT_EQ(red.r.palette_count, 256u);
    EXPECT_EQ(red.r.trns_length, 0u);
    EXPECT_FALSE(red.r.key.present);

    // The 256 gray levels: gray without tRNS and without key.
    for (std::uint32_t i = 0; i < 256; ++i) put(in, 1, i, {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 255});
    red = reduce(in);
    EXPECT_EQ(red.r.colour_type, 0);
    EXPECT_EQ(red.r.trns_length, 0u);
    EXPECT_FALSE(red.r.key.present);
}

TEST(ColourReduction, RgbVisiblePixelNeverMapsToTheAddedTransparentEntry) {
    Input in(6, 1, 2, 1, 1);
    const Bytes colours[] = {{255, 0, 0}, {255, 0, 0}, {255, 0, 0}, {3, 3, 3}, {3, 3, 3}, {0, 0, 255}};
    for (std::uint32_t i = 0; i < 6; ++i) put(in, 1, i, colours[i]);
    Reduced red = reduce(in);
    ASSERT_EQ(red.r.colour_type, 3);
    EXPECT_EQ(paletteOf(red.r), (Bytes{3, 3, 3, 255, 0, 0, 3, 3, 3, 0, 0, 255}));
    EXPECT_EQ(trnsOf(red.r), (Bytes{0}));
    EXPECT_EQ(Bytes(red.after.slot(1), red.after.slot(1) + 6), (Bytes{1, 1, 1, 2, 2, 3}));
}

TEST(ColourReduction, ManyColoursChooseRgbWithALatticeKeyOrStayRgba) {
    // More than 256 opaque colours, no pure black: RGB keyed by (0, 0, 0).
    Input in(20, 20, 6, 1, 1);
    for (std::uint32_t i = 0; i < 400; ++i) put(in, 1, i, {std::uint8_t(i), std::uint8_t(i / 2 + 1), 5, 255});
    Reduced red = reduce(in);
    EXPECT_EQ(red.r.colour_type, 2);
    EXPECT_EQ(trnsOf(red.r), (Bytes{0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(red.r.key.present);
    EXPECT_EQ(red.r.key.value, 0u);

    // Black used, and transparent pixels: the next lattice colour (0, 0, 16)
    // is the key and the transparent pixels take it.
    put(in, 1, 0, {0, 0, 0, 255});
    put(in, 1, 1, {0, 0, 0, 0});
    red = reduce(in);
    EXPECT_EQ(red.r.colour_type, 2);
    EXPECT_EQ(trnsOf(red.r), (Bytes{0, 0, 0, 0, 0, 16}));
    EXPECT_EQ(red.r.key.value, 16u << 16);
    EXPECT_EQ(Bytes(red.after.slot(1) + 3, red.after.slot(1) + 6), (Bytes{0, 0, 16}));

    // Every lattice colour used by an opaque pixel, one transparent pixel: RGBA stays.
    Input all(65, 64, 6, 1, 1);
    for (std::uint32_t c = 0; c < 4096; ++c)
        put(all, 1, c,
            {std::uint8_t(16 * (c / 256)), std::uint8_t(16 * (c / 16 % 16)), std::uint8_t(16 * (c % 16)), 255});
    put(all, 1, 4096, {0, 0, 0, 0});
    red = reduce(all);
    EXPECT_EQ(red.r.colour_type, 6);
    EXPECT_EQ(red.r.trns_length, 0u);
    EXPECT_TRUE(red.r.key.present);
    EXPECT_EQ(red.r.key.value, 0u);
    // The same, all opaque: RGB without a key.
    for (std::uint32_t i = 4096; i < 65 * 64; ++i) put(all, 1, i, {1, 1, 1, 255});
    red = reduce(all);
    EXPECT_EQ(red.r.colour_type, 2);
    EXPECT_EQ(red.r.trns_length, 0u);
    EXPECT_FALSE(red.r.key.present);
}

TEST(ColourReduction, AFullPaletteWithoutAKeyOnlyWhenNoEntryMustBeKept) {
    // 256 opaque colours over two frames; the same with one of them transparent.
    Input opaque(16, 16, 6, 1, 0);
    for (std::uint32_t k = 0; k <= 1; ++k)
        for (std::uint32_t i = 0; i < 256; ++i) put(opaque, k, i, {std::uint8_t(i), std::uint8_t(255 - i), 7, 255});
    Input transparent = opaque;
    for (std::uint32_t k = 0; k <= 1; ++k) put(transparent, k, 0, {0, 0, 0, 0});
    Input still(16, 16, 6, 0, 0);
    std::memcpy(still.slot(0), opaque.slot(0), opaque.frameSize());

    struct Case {
        const Input* in;
        bool keeps_key;
        std::uint8_t colour_type;
        bool key;
    } cases[] = {
        {&opaque, false, 3, false},     // the exact decision: a full palette, no key
        {&opaque, true, 2, true},       // no entry to spare: RGB with a lattice key
        {&still, true, 3, false},       // one image paints no key
        {&transparent, true, 3, true},  // the transparent colour's entry is the key
    };
    for (const Case& c : cases) {
        const Reduced red = reduce(*c.in, kAnyColourType, c.keeps_key);
        EXPECT_EQ(red.r.colour_type, c.colour_type) << "keeps_key " << c.keeps_key << " frames " << c.in->num_frames;
        EXPECT_EQ(red.r.key.present, c.key);
    }
    // 255 opaque colours and the key's entry fit either way.
    for (std::uint32_t k = 0; k <= 1; ++k) put(opaque, k, 255, {0, 255, 7, 255});
    for (bool keeps_key : {false, true}) {
        const Reduced red = reduce(opaque, kAnyColourType, keeps_key);
        EXPECT_EQ(red.r.colour_type, 3);
        EXPECT_EQ(red.r.palette_count, 256u);
        EXPECT_TRUE(red.r.key.present);
    }
    EXPECT_EQ(paletteRoom(false, true), 255u);
    EXPECT_EQ(paletteRoom(true, true), 256u);
    EXPECT_EQ(paletteRoom(false, false), 256u);
}

TEST(ColourReduction, ManyGraysWithAlphaBecomeGrayAlpha) {
    Input in(20, 20, 6, 1, 1);
    for (std::uint32_t i = 0; i < 400; ++i)
        put(in, 1, i,
            {std::uint8_t(i % 50), std::uint8_t(i % 50), std::uint8_t(i % 50), std::uint8_t(i / 50 * 30 + 1)});
    const Reduced red = reduce(in);
    EXPECT_EQ(red.r.colour_type, 4);
    EXPECT_TRUE(red.r.key.present);
    EXPECT_EQ(red.r.key.value, 0u);
}

TEST(ColourReduction, GrayAlphaInputChoosesGrayPaletteOrStays) {
    Input in(4, 1, 4, 1, 1);
    put(in, 1, 0, {0, 255});
    put(in, 1, 1, {1, 255});
    put(in, 1, 2, {0, 0});
    put(in, 1, 3, {7, 255});
    Reduced red = reduce(in);
    EXPECT_EQ(red.r.colour_type, 0);
    EXPECT_EQ(trnsOf(red.r), (Bytes{0, 2}));
    EXPECT_EQ(Bytes(red.after.slot(1), red.after.slot(1) + 4), (Bytes{0, 1, 2, 7}));

    put(in, 1, 3, {7, 100});
    red = reduce(in);
    EXPECT_EQ(red.r.colour_type, 3);
    EXPECT_EQ(paletteOf(red.r), (Bytes{0, 0, 0, 7, 7, 7, 0, 0, 0, 1, 1, 1}));  // alpha 0, 100, then 255 by count
    EXPECT_EQ(trnsOf(red.r), (Bytes{0, 100}));

    Input many(20, 20, 4, 1, 1);
    for (std::uint32_t i = 0; i < 400; ++i) put(many, 1, i, {std::uint8_t(i), std::uint8_t(i / 256 + 1)});
    EXPECT_EQ(reduce(many).r.colour_type, 4);
}

TEST(ColourReduction, RgbInput) {
    // All gray with a tRNS whose colour is used: gray, the keyed pixels take a free level.
    Input in(3, 1, 2, 1, 1);
    in.setTrns({0, 5, 0, 5, 0, 5});
    put(in, 1, 0, {5, 5, 5});
    put(in, 1, 1, {0, 0, 0});
    put(in, 1, 2, {9, 9, 9});
    Reduced red = reduce(in);
    EXPECT_EQ(red.r.colour_type, 0);
    EXPECT_EQ(trnsOf(red.r), (Bytes{0, 1}));
    EXPECT_EQ(Bytes(red.after.slot(1), red.after.slot(1) + 3), (Bytes{1, 0, 9}));

    // All 256 levels used with a tRNS: stays RGB with the input's tRNS.
    Input full(16, 16, 2, 1, 1);
    full.setTrns({0, 5, 0, 5, 0, 5});
    for (std::uint32_t i = 0; i < 256; ++i) put(full, 1, i, {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
    red = reduce(full);
    EXPECT_EQ(red.r.colour_type, 2);
    EXPECT_EQ(trnsOf(red.r), (Bytes{0, 5, 0, 5, 0, 5}));
    EXPECT_EQ(red.r.key.value, 5u + 5 * 256 + 5 * 65536);

    // More than 256 colours with a tRNS: stays RGB, tRNS kept.
    Input many(20, 20, 2, 1, 1);
    many.setTrns({0, 1, 0, 2, 0, 3});
    for (std::uint32_t i = 0; i < 400; ++i) put(many, 1, i, {std::uint8_t(i), std::uint8_t(i >> 8), 1});
    red = reduce(many);
    EXPECT_EQ(red.r.colour_type, 2);
    EXPECT_EQ(trnsOf(red.r), (Bytes{0, 1, 0, 2, 0, 3}));

    // A tRNS sample above 255 matches no 8-bit pixel: treated as absent.
    Input wide(2, 1, 0, 1, 1);
    wide.setTrns({1, 7});
    put(wide, 1, 0, {7});
    put(wide, 1, 1, {0});
    red = reduce(wide);
    EXPECT_EQ(red.r.colour_type, 0);
    EXPECT_EQ(trnsOf(red.r), (Bytes{0, 1}));
}

TEST(ColourReduction, GrayInputKeepsItsTrnsOrFindsAFreeLevel) {
    Input in(3, 1, 0, 1, 1);
    in.setTrns({0, 4});
    put(in, 1, 0, {4});
    put(in, 1, 1, {0});
    Reduced red = reduce(in);
    EXPECT_EQ(red.r.colour_type, 0);
    EXPECT_EQ(trnsOf(red.r), (Bytes{0, 4}));
    EXPECT_EQ(red.r.key.value, 4u);

    in.setTrns({});
    red = reduce(in);
    EXPECT_EQ(trnsOf(red.r), (Bytes{0, 1}));

    Input full(16, 16, 0, 1, 1);
    for (std::uint32_t i = 0; i < 256; ++i) full.slot(1)[i] = static_cast<std::uint8_t>(i);
    red = reduce(full);
    EXPECT_EQ(red.r.trns_length, 0u);
    EXPECT_FALSE(red.r.key.present);
}

TEST(ColourReduction, PaletteInput) {
    // Ten opaque entries, not all gray, eight used: the lowest unused entry
    // becomes the transparent entry 0.
    Input in(8, 1, 3, 1, 1);
    Bytes rgb;
    for (int i = 0; i < 10; ++i) rgb.insert(rgb.end(), {std::uint8_t(10 * i), 1, 2});
    in.setPalette(rgb);
    const std::uint8_t used[8] = {0, 1, 3, 4, 5, 6, 7, 9};  // 2 and 8 unused
    for (int i = 0; i < 8; ++i) in.slot(1)[i] = used[i];
    in.slot(1)[1] = 9;  // index 9 twice, index 1 unused
    Reduced red = reduce(in);
    ASSERT_EQ(red.r.colour_type, 3);
    EXPECT_EQ(red.r.palette_count, 8u);  // seven used colours and the transparent one
    EXPECT_EQ(trnsOf(red.r), (Bytes{0}));
    EXPECT_EQ(Bytes(red.r.palette[0], red.r.palette[0] + 3), (Bytes{10, 1, 2})) << "entry 1 became transparent";
    EXPECT_EQ(Bytes(red.r.palette[1], red.r.palette[1] + 3), (Bytes{90, 1, 2})) << "most used";

    in.slot(1)[1] = 1;
    red = reduce(in);
    EXPECT_EQ(red.r.palette_count, 9u);

    // All used entries opaque grays: gray, each pixel its entry's level.
    Input gray(3, 1, 3, 1, 1);
    gray.setPalette({1, 2, 3, 50, 50, 50, 9, 9, 9});
    gray.slot(1)[0] = 1;
    gray.slot(1)[1] = 2;
    gray.slot(1)[2] = 2;
    red = reduce(gray);
    EXPECT_EQ(red.r.colour_type, 0);
    EXPECT_EQ(Bytes(red.after.slot(1), red.after.slot(1) + 3), (Bytes{50, 9, 9}));
    EXPECT_EQ(trnsOf(red.r), (Bytes{0, 0}));

    // A used transparent entry: no entry is added, alpha sorts first, and two
    // identical entries map to the first of them.
    Input keyed(5, 1, 3, 1, 1);
    keyed.setPalette({10, 20, 30, 1, 2, 3, 50, 50, 50, 1, 2, 3}, {0, 255, 128});
    const std::uint8_t pixels[5] = {1, 3, 2, 0, 3};
    std::memcpy(keyed.slot(1), pixels, 5);
    red = reduce(keyed);
    ASSERT_EQ(red.r.colour_type, 3);
    EXPECT_EQ(paletteOf(red.r), (Bytes{10, 20, 30, 50, 50, 50, 1, 2, 3, 1, 2, 3}));
    EXPECT_EQ(trnsOf(red.r), (Bytes{0, 128}));
    EXPECT_TRUE(red.r.key.present);
    EXPECT_EQ(red.r.key.value, 0u);
    EXPECT_EQ(Bytes(red.after.slot(1), red.after.slot(1) + 5), (Bytes{2, 2, 1, 0, 2}));

    // An index beyond the PLTE entries shows the palette storage there (black).
    Input beyond(2, 1, 3, 1, 1);
    beyond.setPalette({200, 0, 0});
    beyond.slot(1)[0] = 0;
    beyond.slot(1)[1] = 5;
    reduce(beyond);  // the common checks compare what shows
}

TEST(ColourReduction, BlankSlotZeroAndUnknownTypesAreLeftAlone) {
    Input in(2, 1, 6, 2, 1);
    put(in, 0, 0, {1, 2, 3, 4});
    put(in, 1, 0, {5, 5, 5, 255});
    put(in, 2, 1, {6, 6, 6, 255});
    Reduced red = reduce(in);
    EXPECT_EQ(red.r.colour_type, 0);
    EXPECT_EQ(Bytes(red.after.slot(0), red.after.slot(0) + 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(trnsOf(red.r), (Bytes{0, 0})) << "slot 0's colours are not counted";

    Input odd(2, 1, 5, 1, 1);
    odd.slot(1)[0] = 77;
    red = reduce(odd);
    EXPECT_EQ(red.r.colour_type, 5);
    EXPECT_EQ(red.r.bytes_per_pixel, 1u);
    EXPECT_EQ(red.r.palette_count, 0u);
    EXPECT_EQ(red.r.trns_length, 0u);
    EXPECT_TRUE(red.r.key.present);
    EXPECT_EQ(red.r.key.value, 0u);
    EXPECT_EQ(red.after.canvases, odd.canvases);
}

// Each rule whose result is not allowed gives way to the next one; the
// input's own type is the last resort.
TEST(ColourReduction, ForbiddenResultsGiveWayToTheNextRule) {
    constexpr ColourTypeSet kRgbOrRgba = colourTypeBit(2) | colourTypeBit(6);
    constexpr ColourTypeSet kNoPalette = kAnyColourType & ~colourTypeBit(3);
    constexpr ColourTypeSet kColourFamily = colourTypeBit(2) | colourTypeBit(3) | colourTypeBit(6);
    constexpr ColourTypeSet kGrayFamily = colourTypeBit(0) | colourTypeBit(4);

    Input gray_rgba(4, 3, 6, 1, 1);  // opaque grays and transparent pixels
    for (std::uint32_t i = 0; i < 12; ++i)
        put(gray_rgba, 1, i,
            i < 10 ? Bytes{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 255} : Bytes{0, 0, 0, 0});
    Input few_rgba(3, 1, 6, 1, 1);  // three colours, binary alpha
    put(few_rgba, 1, 0, {200, 0, 0, 255});
    put(few_rgba, 1, 1, {0, 0, 200, 255});
    Input soft_rgba = few_rgba;  // and one partly transparent pixel
    put(soft_rgba, 1, 2, {0, 200, 0, 128});
    Input many_gray_alpha(20, 20, 6, 1, 1);
    for (std::uint32_t i = 0; i < 400; ++i)
        put(many_gray_alpha, 1, i,
            {std::uint8_t(i % 50), std::uint8_t(i % 50), std::uint8_t(i % 50), std::uint8_t(i / 50 * 30 + 1)});
    Input gray_rgb(2, 1, 2, 1, 1);
    put(gray_rgb, 1, 0, {3, 3, 3});
    put(gray_rgb, 1, 1, {9, 9, 9});
    Input few_rgb = gray_rgb;
    put(few_rgb, 1, 1, {9, 0, 9});
    Input binary_gray_alpha(2, 1, 4, 1, 1);
    put(binary_gray_alpha, 1, 0, {7, 255});
    Input soft_gray_alpha = binary_gray_alpha;
    put(soft_gray_alpha, 1, 1, {7, 100});
    Input gray_palette(2, 1, 3, 1, 1);
    gray_palette.setPalette({50, 50, 50, 9, 9, 9});
    gray_palette.slot(1)[1] = 1;
    Input colour_palette = gray_palette;
    colour_palette.setPalette({50, 0, 50, 9, 9, 9});

    struct Case {
        const char* name;
        const Input* in;
        ColourTypeSet allowed;
        std::uint8_t want;
    } cases[] = {
        {"gray RGBA, RGB or RGBA only", &gray_rgba, kRgbOrRgba, 2},
        {"gray RGBA, colour family", &gray_rgba, kColourFamily, 3},
        {"gray RGBA, no palette", &gray_rgba, kNoPalette, 0},
        {"gray RGBA, RGBA only", &gray_rgba, colourTypeBit(6), 6},
        {"few RGBA colours, no palette", &few_rgba, kNoPalette, 2},
        {"few RGBA colours with soft alpha, no palette", &soft_rgba, kNoPalette, 6},
        {"many grays with alpha, RGB or RGBA only", &many_gray_alpha, kRgbOrRgba, 6},
        {"many grays with alpha, gray family", &many_gray_alpha, kGrayFamily, 4},
        {"gray RGB, RGB or RGBA only", &gray_rgb, kRgbOrRgba, 2},
        {"gray RGB, colour family", &gray_rgb, kColourFamily, 3},
        {"few RGB colours, no palette", &few_rgb, kNoPalette, 2},
        {"binary gray+alpha, gray family", &binary_gray_alpha, kGrayFamily, 0},
        {"soft gray+alpha, gray family", &soft_gray_alpha, kGrayFamily, 4},
        {"gray palette, colour family", &gray_palette, kColourFamily, 3},
        {"colour palette, no palette: the input type stays", &colour_palette, kNoPalette, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reduce(*c.in, c.allowed).r.colour_type, c.want) << c.name;
    }
    // Allowing everything changes nothing.
    EXPECT_EQ(reduce(gray_rgba, kAnyColourType).r.colour_type, reduce(gray_rgba).r.colour_type);
    const Reduced keyed = reduce(gray_rgba, kRgbOrRgba);
    EXPECT_EQ(trnsOf(keyed.r), (Bytes{0, 0, 0, 0, 0, 16})) << "black is used: the next lattice colour is the key";
}

TEST(CompareColourStats, AlphaThenCountDescendingThenColour) {
    const ColourStat base{5, 10, 10, 10, 255};
    struct Case {
        ColourStat other;
        int sign;  // of compare(base, other)
    } cases[] = {
        {{5, 10, 10, 10, 255}, 0},  {{5, 10, 10, 10, 0}, 1},         {{6, 10, 10, 10, 255}, 1},
        {{4, 10, 10, 10, 255}, -1}, {{5, 11, 0, 0, 255}, -1},        {{5, 10, 9, 99, 255}, 1},
        {{5, 10, 10, 11, 255}, -1}, {{UINT64_MAX, 0, 0, 0, 255}, 1},
    };
    for (const Case& c : cases) {
        const int got = compareColourStats(base, c.other);
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.other.count << " " << int{c.other.alpha};
        const int back = compareColourStats(c.other, base);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign);
    }
}

}  // namespace
}  // namespace kinetrim
