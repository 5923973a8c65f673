/*
 * Finds what changed between two canvases and, in the same pass, writes the difference image and
 * decides whether it may be drawn with OVER. The regions to read are first clipped and made
 * disjoint, then each is scanned by a loop specialised for its pixel size, and both scans widen
 * one shared bounding box. That box becomes the rectangle, and whatever part of it lies outside
 * the scanned regions is painted with the key last, once its extent is known.
 */
#include "encoder/change_rect.h"

#include <algorithm>
#include <cstring>

namespace kinetrim {

namespace {

// Inclusive limits of the changed pixels. The minima have no default: they must start at the
// largest coordinate, or add could not lower them. `any` is needed because on a 1x1 canvas the
// starting values look just like a change at (0, 0).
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

// One layout's per-pixel rules over `region`; a template per pixel size
// keeps the inner loop free of branches on the layout.
template <std::uint32_t kBpp>
bool compareLayout(std::uint32_t width, const PixelRect& region, const std::uint8_t* previous_canvas,
                   const std::uint8_t* current_canvas, std::uint8_t* output_canvas, Bounds& bounds, bool key_present,
                   std::uint32_t key_value, const std::uint8_t* palette_alpha) noexcept {
    // Without a key an unchanged pixel cannot be marked transparent, so OVER is ruled out from the
    // start. Once false it stays false, but the scan goes on, since the rectangle and the image
    // are still needed.
    bool over_usable = key_present;
    const std::uint8_t key_bytes[3] = {static_cast<std::uint8_t>(key_value), static_cast<std::uint8_t>(key_value >> 8),
                                       static_cast<std::uint8_t>(key_value >> 16)};
    const std::size_t stride = std::size_t{width} * kBpp;
    for (std::uint32_t y = region.y0; y < region.y1; ++y) {
        const std::size_t row = std::size_t{y} * stride + std::size_t{region.x0} * kBpp;
        const std::uint8_t* previous = previous_canvas + row;
        const std::uint8_t* current = current_canvas + row;
        std::uint8_t* output = output_canvas + row;
        for (std::uint32_t x = region.x0; x < region.x1; ++x, previous += kBpp, current += kBpp, output += kBpp) {
            // Both pixels are copied before the output is written, which lets `output` be
            // `previous`.
            std::uint8_t prev[kBpp], cur[kBpp];
            std::memcpy(prev, previous, kBpp);
            std::memcpy(cur, current, kBpp);
            bool unchanged = std::memcmp(prev, cur, kBpp) == 0;
            if constexpr (kBpp == 2 || kBpp == 4) {
                // Two fully transparent pixels look alike whatever colour they carry: RGBA (10,
                // 20, 30, 0) against (0, 0, 0, 0) counts as unchanged and does not widen the
                // rectangle.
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
                // Under OVER, alpha 128 would mix with the old pixel and alpha 0 would leave it
                // showing, so a pixel that turns transparent also needs SOURCE.
                if (cur[kBpp - 1] != 255) over_usable = false;
            } else if constexpr (kBpp == 3) {
                // A changed pixel of the key's own colour would be taken as transparent, and the
                // old pixel would show through.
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

void comparedRegions(std::uint32_t width, std::uint32_t height, PixelRect& a, PixelRect& b) noexcept {
    auto clip = [&](PixelRect& r) {
        r.x1 = std::min(r.x1, width);
        r.y1 = std::min(r.y1, height);
        // A region beyond the canvas comes out inverted: x from 12 to 20 on a width of 10 becomes
        // 12 to 10.
        if (r.empty()) r = {};
    };
    clip(a);
    clip(b);
    // Afterwards an empty b means there is at most one region, which callers rely on.
    if (a.empty()) std::swap(a, b);
    if (b.empty()) return;
    // The ends are exclusive, so regions that merely touch, such as x 0 to 4 and 4 to 8, share no
    // pixel and stay separate.
    const bool apart = a.x1 <= b.x0 || b.x1 <= a.x0 || a.y1 <= b.y0 || b.y1 <= a.y0;
    if (apart) return;
    // Overlapping regions must not be scanned twice: with `output` being `previous`, the second
    // scan would compare against keys written by the first and could report unchanged pixels as
    // changed. The union may take in pixels of neither region, which are equal by the caller's
    // promise.
    unite(a, b);
    b = {};
}

namespace {

// The unchanged pixels of `rect` outside the compared regions a and b: what
// the comparison writes for them.
void fillUnchanged(std::uint8_t* output, std::uint32_t width, const PixelRect& rect, const PixelRect& a,
                   const PixelRect& b, std::uint32_t bytes_per_pixel, std::uint32_t key_value) noexcept {
    const std::uint32_t key = bytes_per_pixel == 2 || bytes_per_pixel == 4 ? 0 : key_value;
    for (std::uint32_t y = rect.y0; y < rect.y1; ++y) {
        // At most two spans of the row were compared, a's left of b's or
        // the other way round.
        PixelRect spans[2];
        int n = 0;
        for (const PixelRect* r : {&a, &b})
            if (!r->empty() && y >= r->y0 && y < r->y1) spans[n++] = *r;
        // The regions are disjoint, so two spans in one row cannot overlap and ordering by x0 is
        // enough.
        if (n == 2 && spans[1].x0 < spans[0].x0) std::swap(spans[0], spans[1]);
        std::uint32_t x = rect.x0;
        // Paints the gap before each span and the one after the last. With rect x 2 to 20 and
        // spans 0 to 5 and 12 to 25, the first gap is empty, the second is 5 to 12, and the last
        // is empty because x has reached 20. Clamping is needed since a span can reach past the
        // rectangle.
        for (int i = 0; i <= n; ++i) {
            const std::uint32_t to = i < n ? std::clamp(spans[i].x0, x, rect.x1) : rect.x1;
            if (to > x) clearToKey(output, width, PixelRect{x, y, to, y + 1}, bytes_per_pixel, key);
            if (i < n) x = std::clamp(spans[i].x1, x, rect.x1);
        }
    }
}

}  // namespace

bool compareFramesWithin(std::uint32_t width, std::uint32_t height, const PixelRect& region_a,
                         const PixelRect& region_b, const std::uint8_t* previous, const std::uint8_t* current,
                         std::uint8_t* output, PixelRect& rect, std::uint32_t bytes_per_pixel, bool key_present,
                         std::uint32_t key_value, const std::uint8_t* palette_alpha) noexcept {
    PixelRect a = region_a, b = region_b;
    comparedRegions(width, height, a, b);
    // The zero checks keep an empty canvas from wrapping the unsigned subtraction.
    Bounds bounds{width == 0 ? 0 : width - 1, height == 0 ? 0 : height - 1};
    bool over_usable = key_present;
    for (const PixelRect* within : {&a, &b}) {
        if (within->empty()) continue;
        bool over = key_present;
        switch (bytes_per_pixel) {
            case 1:
                over = compareLayout<1>(width, *within, previous, current, output, bounds, key_present, key_value,
                                        palette_alpha);
                break;
            case 2:
                over = compareLayout<2>(width, *within, previous, current, output, bounds, key_present, key_value,
                                        palette_alpha);
                break;
            case 3:
                over = compareLayout<3>(width, *within, previous, current, output, bounds, key_present, key_value,
                                        palette_alpha);
                break;
            default:
                over = compareLayout<4>(width, *within, previous, current, output, bounds, key_present, key_value,
                                        palette_alpha);
                break;
        }
        // One unsuitable pixel in either region rules out OVER for the whole rectangle.
        over_usable = over_usable && over;
    }
    if (bounds.any) {
        // The inclusive maxima become exclusive ends: changes at (3, 5) and (7, 2) give x 3 to 8,
        // y 2 to 6.
        rect = {bounds.min_x, bounds.min_y, bounds.max_x + 1, bounds.max_y + 1};
        // With one region the rectangle lies inside it and is already written. With two it can
        // span the space between them, where `output` still holds its earlier contents.
        if (!b.empty()) fillUnchanged(output, width, rect, a, b, bytes_per_pixel, key_value);
    } else {
        rect = {0, 0, 1, 1};
        // The one pixel that rectangle reads is unchanged, so the key, as a
        // comparison of the whole canvas would have left it.
        if (width != 0 && height != 0) fillUnchanged(output, width, rect, {}, {}, bytes_per_pixel, key_value);
    }
    return over_usable;
}

bool compareFrames(std::uint32_t width, std::uint32_t height, const std::uint8_t* previous, const std::uint8_t* current,
                   std::uint8_t* output, PixelRect& rect, std::uint32_t bytes_per_pixel, bool key_present,
                   std::uint32_t key_value, const std::uint8_t* palette_alpha) noexcept {
    // With the whole canvas as one region, nothing lies outside it that would have to be known
    // equal.
    return compareFramesWithin(width, height, PixelRect{0, 0, width, height}, PixelRect{}, previous, current, output,
                               rect, bytes_per_pixel, key_present, key_value, palette_alpha);
}

void clearToKey(std::uint8_t* canvas, std::uint32_t canvas_width, const PixelRect& rect, std::uint32_t bytes_per_pixel,
                std::uint32_t key_value) noexcept {
    // Widened before multiplying, as byte offsets in a large canvas can exceed 32 bits. The
    // rectangle is not clipped here, so it must lie within the canvas.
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
