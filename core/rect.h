// A half-open pixel rectangle: columns x0 .. x1-1, rows y0 .. y1-1.
#pragma once

#include <algorithm>
#include <cstdint>

namespace kinetrim {

// Empty when x0 >= x1 or y0 >= y1; width and height only of one that is not.
struct PixelRect {
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const noexcept { return x0 >= x1 || y0 >= y1; }
    std::uint32_t width() const noexcept { return x1 - x0; }
    std::uint32_t height() const noexcept { return y1 - y0; }
    bool operator==(const PixelRect&) const = default;
};

// The rectangle of width x height pixels at (x, y), as a frame header gives
// it; the caller has checked that it lies on a canvas of 32-bit sizes.
inline PixelRect rectAt(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) noexcept {
    return {x, y, x + width, y + height};
}

// The smallest rectangle holding both; an empty one adds nothing.
inline void unite(PixelRect& into, const PixelRect& other) noexcept {
    if (other.empty()) return;
    if (into.empty()) {
        into = other;
        return;
    }
    into.x0 = std::min(into.x0, other.x0);
    into.y0 = std::min(into.y0, other.y0);
    into.x1 = std::max(into.x1, other.x1);
    into.y1 = std::max(into.y1, other.y1);
}

}  // namespace kinetrim
