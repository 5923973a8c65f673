/*
 * Finds what changed between two canvases, builds the difference image in the same pass, and can
 * reset a rectangle of a canvas to the key. compareFrames picks the pass for the pixel size;
 * compareLayout writes the output, widens a shared Bounds and keeps an OVER flag that can only
 * turn from true to false. The bounds then become a rectangle whose right and bottom edges lie one
 * past the last changed pixel.
 */
#include "encoder/change_rect.h"

#include <algorithm>
#include <cstring>

namespace kinetrim {

namespace {

// min_x and min_y have no default: the caller starts them at the last column and row, so the first
// add lowers them to a real pixel. Until any is set, the four limits mean nothing.
struct Bounds {
    std::uint32_t min_x, min_y, max_x = 0, max_y = 0;
    bool any = false;

    void add(std::uint32_t x, std::uint32_t y) noexcept {
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
        any = true;
    }
};

// One layout's per-pixel rules; a template per pixel size keeps the inner
// loop free of branches on the layout.
template <std::uint32_t kBpp>
bool compareLayout(std::uint32_t width, std::uint32_t height, const std::uint8_t* previous, const std::uint8_t* current,
                   std::uint8_t* output, Bounds& bounds, bool key_present, std::uint32_t key_value,
                   const std::uint8_t* palette_alpha) noexcept {
    bool over_usable = key_present;
    const std::uint8_t key_bytes[3] = {static_cast<std::uint8_t>(key_value), static_cast<std::uint8_t>(key_value >> 8),
                                       static_cast<std::uint8_t>(key_value >> 16)};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x, previous += kBpp, current += kBpp, output += kBpp) {
            // Both pixels are copied out before anything is written, because output may be the
            // same memory as previous.
            std::uint8_t prev[kBpp], cur[kBpp];
            std::memcpy(prev, previous, kBpp);
            std::memcpy(cur, current, kBpp);
            bool unchanged = std::memcmp(prev, cur, kBpp) == 0;
            if constexpr (kBpp == 2 || kBpp == 4) {
                // Two fully transparent pixels look alike whatever their colour bytes: (10, 20,
                // 30, 0) against (0, 0, 0, 0) counts as unchanged.
                if (prev[kBpp - 1] == 0 && cur[kBpp - 1] == 0) unchanged = true;
            }
            if (unchanged) {
                if constexpr (kBpp == 2 || kBpp == 4)
                    std::memset(output, 0, kBpp);
                else
                    std::memcpy(output, key_bytes, kBpp);
                continue;
            }
            std::memcpy(output, cur, kBpp);
            bounds.add(x, y);
            if constexpr (kBpp == 2 || kBpp == 4) {
                // A changed pixel with alpha 128, say, would mix with the old one under OVER
                // instead of replacing it.
                if (cur[kBpp - 1] != 255) over_usable = false;
            } else if constexpr (kBpp == 3) {
                // A changed pixel that happens to have the key colour would be taken as
                // transparent under OVER and leave the old pixel showing.
                if (key_present && std::memcmp(cur, key_bytes, 3) == 0) over_usable = false;
            } else {
                if (key_present && cur[0] == key_bytes[0]) over_usable = false;
                if (palette_alpha != nullptr && palette_alpha[cur[0]] != 255) over_usable = false;
            }
        }
    }
    return over_usable;
}

}  // namespace

bool compareFrames(std::uint32_t width, std::uint32_t height, const std::uint8_t* previous, const std::uint8_t* current,
                   std::uint8_t* output, PixelRect& rect, std::uint32_t bytes_per_pixel, bool key_present,
                   std::uint32_t key_value, const std::uint8_t* palette_alpha) noexcept {
    // The guards keep a zero width or height from wrapping around to the largest 32-bit value.
    Bounds bounds{width == 0 ? 0 : width - 1, height == 0 ? 0 : height - 1};
    bool over_usable = key_present;
    switch (bytes_per_pixel) {
        case 1:
            over_usable = compareLayout<1>(width, height, previous, current, output, bounds, key_present, key_value,
                                           palette_alpha);
            break;
        case 2:
            over_usable = compareLayout<2>(width, height, previous, current, output, bounds, key_present, key_value,
                                           palette_alpha);
            break;
        case 3:
            over_usable = compareLayout<3>(width, height, previous, current, output, bounds, key_present, key_value,
                                           palette_alpha);
            break;
        default:
            over_usable = compareLayout<4>(width, height, previous, current, output, bounds, key_present, key_value,
                                           palette_alpha);
            break;
    }
    // Changes in columns 3 to 5 give a left edge of 3 and a right edge of 6.
    if (bounds.any)
        rect = {bounds.min_x, bounds.min_y, bounds.max_x + 1, bounds.max_y + 1};
    else
        rect = {0, 0, 1, 1};
    return over_usable;
}

void clearToKey(std::uint8_t* canvas, std::uint32_t canvas_width, const PixelRect& rect, std::uint32_t bytes_per_pixel,
                std::uint32_t key_value) noexcept {
    // Widening to size_t before the multiplication keeps the byte offsets of large canvases from
    // wrapping at 32 bits.
    const std::size_t stride = static_cast<std::size_t>(canvas_width) * bytes_per_pixel;
    const std::size_t row_bytes = static_cast<std::size_t>(rect.width()) * bytes_per_pixel;
    std::uint8_t* row =
        canvas + static_cast<std::size_t>(rect.y0) * stride + static_cast<std::size_t>(rect.x0) * bytes_per_pixel;
    for (std::uint32_t r = 0; r < rect.height(); ++r, row += stride) {
        if (bytes_per_pixel == 3) {
            const std::uint8_t key[3] = {static_cast<std::uint8_t>(key_value),
                                         static_cast<std::uint8_t>(key_value >> 8),
                                         static_cast<std::uint8_t>(key_value >> 16)};
            for (std::size_t i = 0; i < row_bytes; i += 3) std::memcpy(row + i, key, 3);
        } else {
            std::memset(row, static_cast<std::uint8_t>(key_value), row_bytes);
        }
    }
}

}  // namespace kinetrim
