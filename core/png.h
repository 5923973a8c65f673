// What every stage shares of the PNG format: the colour types, the frame
// disposal and blend operations, and the Paeth predictor.
//
// Colour types are the numbers IHDR stores, as std::uint8_t everywhere: 0
// gray, 2 RGB, 3 palette, 4 gray+alpha, 6 RGBA. The enums keep the values
// the file stores. A file may hold other values; the reader decides what
// they mean before they become one of these.
#pragma once

#include <cstdint>

namespace kinetrim {

// Whether `colour_type` is one of the five PNG colour types.
constexpr bool validColourType(std::uint8_t colour_type) noexcept {
    return colour_type == 0 || colour_type == 2 || colour_type == 3 || colour_type == 4 || colour_type == 6;
}

// How the canvas is left for the next frame once a frame has been shown.
enum class DisposeOp : std::uint8_t { None = 0, Background = 1, Previous = 2 };

// How a frame is drawn on the canvas: replacing its rectangle, or over it.
enum class BlendOp : std::uint8_t { Source = 0, Over = 1 };

constexpr std::uint8_t toByte(DisposeOp op) noexcept {
    return static_cast<std::uint8_t>(op);
}
constexpr std::uint8_t toByte(BlendOp op) noexcept {
    return static_cast<std::uint8_t>(op);
}

// The PNG Paeth predictor; ties go to a, then b.
inline std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) noexcept {
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p;
    const int pb = p > b ? p - b : b - p;
    const int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

}  // namespace kinetrim
