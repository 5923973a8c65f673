/*
 * Converts native gray, RGB and palette pixels to RGBA. nativeToRgbaTable first condenses an
 * image's palette and transparency into a NativeToRgba, which expandNativeRows then applies row by
 * row: a lookup by byte for gray and palette, a comparison with the key for RGB. Both must be
 * given the same colour type, since the table stays zero for RGB and the key stays unset for the
 * others.
 */
#include "core/native_rgba.h"

#include <cstring>

namespace kinetrim {

namespace {

inline void putRgba(std::uint8_t* p, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) noexcept {
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = a;
}

}  // namespace

void paletteRgba(const PaletteView& colour, std::uint8_t table[256][4]) noexcept {
    // Entries the palette does not fill are drawn opaque black.
    for (std::uint32_t i = 0; i < 256; ++i) {
        if (i < colour.palette_count)
            putRgba(table[i], colour.palette[i][0], colour.palette[i][1], colour.palette[i][2], colour.trns[i]);
        else
            putRgba(table[i], 0, 0, 0, 255);
    }
}

void nativeToRgbaTable(std::uint8_t colour_type, const PaletteView& colour, NativeToRgba& out) noexcept {
    // Clearing first matters to operator==, which compares the whole table and key, including the
    // parts this colour type leaves unused.
    out = NativeToRgba{};
    const bool keyed_image = colour.trns_length != 0;
    if (colour_type == 3) {
        paletteRgba(colour, out.table);
    } else if (colour_type == 0) {
        for (std::uint32_t g = 0; g < 256; ++g) {
            const auto v = static_cast<std::uint8_t>(g);
            // tRNS stores a gray or RGB key sample as two bytes, high byte first, so an 8-bit
            // value is the second: bytes 0 and 128 make table[128] {128, 128, 128, 0}.
            putRgba(out.table[g], v, v, v, keyed_image && v == colour.trns[1] ? 0 : 255);
        }
    } else if (colour_type == 2) {
        out.keyed = keyed_image;
        if (keyed_image) {
            out.key[0] = colour.trns[1];
            out.key[1] = colour.trns[3];
            out.key[2] = colour.trns[5];
        }
    }
}

bool operator==(const NativeToRgba& a, const NativeToRgba& b) noexcept {
    return std::memcmp(a.table, b.table, sizeof a.table) == 0 && a.keyed == b.keyed &&
           std::memcmp(a.key, b.key, sizeof a.key) == 0;
}

void expandNativeRows(const std::uint8_t* native, std::size_t native_stride, std::uint8_t* rgba,
                      std::size_t rgba_stride, std::uint32_t width, std::uint32_t height, std::uint8_t colour_type,
                      const NativeToRgba& colours) noexcept {
    for (std::uint32_t r = 0; r < height; ++r) {
        const std::uint8_t* n = native + r * native_stride;
        std::uint8_t* q = rgba + r * rgba_stride;
        if (colour_type == 2) {
            for (std::uint32_t j = 0; j < width; ++j, n += 3, q += 4) {
                const bool keyed =
                    colours.keyed && n[0] == colours.key[0] && n[1] == colours.key[1] && n[2] == colours.key[2];
                putRgba(q, n[0], n[1], n[2], keyed ? 0 : 255);
            }
        } else {
            for (std::uint32_t j = 0; j < width; ++j, q += 4) std::memcpy(q, colours.table[n[j]], 4);
        }
    }
}

}  // namespace kinetrim
