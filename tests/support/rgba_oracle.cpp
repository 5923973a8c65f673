/*
 * Expands 8-bit native pixels to RGBA one by one, taking alpha from a tRNS colour key, a palette
 * entry's tRNS byte or the pixel itself, according to the colour type. nativeToRgba uses sample to
 * read the key's 16-bit values.
 */
#include "tests/support/rgba_oracle.h"

#include <cstring>

namespace kinetrim::testing {

namespace {

// Big-endian: bytes 1, 2 give 258, and a key above 255 matches no 8-bit pixel.
std::uint32_t sample(const std::uint8_t* trns, std::uint32_t i) {
    return std::uint32_t{trns[2 * i]} << 8 | trns[2 * i + 1];
}

}  // namespace

bool nativeToRgba(const NativeColours& c, const std::uint8_t* native, std::size_t count, std::uint8_t* rgba) {
    // A tRNS of any other length is ignored and the pixels stay opaque.
    const bool gray_key = c.colour_type == 0 && c.trns_length == 2;
    const bool rgb_key = c.colour_type == 2 && c.trns_length == 6;
    for (std::size_t p = 0; p < count; ++p, rgba += 4) {
        switch (c.colour_type) {
            case 0: {
                const std::uint8_t g = native[p];
                rgba[0] = rgba[1] = rgba[2] = g;
                rgba[3] = gray_key && sample(c.trns, 0) == g ? 0 : 255;
                break;
            }
            case 2: {
                const std::uint8_t* s = native + 3 * p;
                std::memcpy(rgba, s, 3);
                rgba[3] = rgb_key && sample(c.trns, 0) == s[0] && sample(c.trns, 1) == s[1] && sample(c.trns, 2) == s[2]
                              ? 0
                              : 255;
                break;
            }
            case 3: {
                const std::uint8_t i = native[p];
                // Pixels before the bad index have already been written to rgba.
                if (i >= c.palette_count) return false;
                std::memcpy(rgba, c.palette + 3 * i, 3);
                rgba[3] = i < c.trns_length ? c.trns[i] : 255;
                break;
            }
            case 4:
                rgba[0] = rgba[1] = rgba[2] = native[2 * p];
                rgba[3] = native[2 * p + 1];
                break;
            case 6:
                std::memcpy(rgba, native + 4 * p, 4);
                break;
            default:
                return false;
        }
    }
    return true;
}

}  // namespace kinetrim::testing
