// What every stage shares of the PNG format: the colour types, the frame
// disposal and blend operations, and the Paeth predictor.
//
// The enums keep the values the file stores. A file may hold other values;
// the reader decides what they mean before they become one of these.
#pragma once

#include <cstdint>

namespace kinetrim {

enum class ColourType : std::uint8_t { Gray = 0, Rgb = 2, Palette = 3, GrayAlpha = 4, Rgba = 6 };

// How the canvas is left for the next frame once a frame has been shown.
enum class DisposeOp : std::uint8_t { None = 0, Background = 1, Previous = 2 };

// How a frame is drawn on the canvas: replacing its rectangle, or over it.
enum class BlendOp : std::uint8_t { Source = 0, Over = 1 };

constexpr std::uint8_t toByte(ColourType t) noexcept {
    return static_cast<std::uint8_t>(t);
}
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
