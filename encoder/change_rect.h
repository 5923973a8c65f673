// Change rectangles and difference images.
//
// compareFrames compares the canvas a frame would be drawn on (previous) with
// the frame as displayed (current), both width x height pixels of
// bytes_per_pixel bytes in rows without gaps. It returns the smallest
// rectangle holding every differing pixel (the top left pixel when none differs),
// writes a difference image to `output` in which every unchanged pixel is the
// transparent key (all zero for gray+alpha and RGBA), and tells whether that
// image may be drawn with blend_op OVER: true only when every changed pixel
// fully replaces what is below it.
//
// `output` may be `previous` itself; it must not overlap `current` otherwise.
// `palette_alpha`, for palette canvases only, is the alpha of every index
// (256 entries): a changed pixel whose entry is not opaque would be blended
// under OVER, so it rules OVER out. Pass null for gray canvases.
#pragma once

#include <cstdint>

#include "core/rect.h"

namespace kinetrim {

bool compareFrames(std::uint32_t width, std::uint32_t height, const std::uint8_t* previous, const std::uint8_t* current,
                   std::uint8_t* output, PixelRect& rect, std::uint32_t bytes_per_pixel, bool key_present,
                   std::uint32_t key_value, const std::uint8_t* palette_alpha = nullptr) noexcept;

// compareFrames over regions a and b only, for canvases known to be equal
// outside them: the same rectangle and answer, and the same difference
// image within that rectangle; the rest of `output` outside a and b is not
// written. Either region may be empty.
bool compareFramesWithin(std::uint32_t width, std::uint32_t height, const PixelRect& a, const PixelRect& b,
                         const std::uint8_t* previous, const std::uint8_t* current, std::uint8_t* output,
                         PixelRect& rect, std::uint32_t bytes_per_pixel, bool key_present, std::uint32_t key_value,
                         const std::uint8_t* palette_alpha = nullptr) noexcept;

// The regions compareFramesWithin reads for a and b: both clipped to the
// canvas, an empty one after the other, and united into a when they meet.
void comparedRegions(std::uint32_t width, std::uint32_t height, PixelRect& a, PixelRect& b) noexcept;

// Paints `rect` of a canvas `canvas_width` pixels wide with the key: its
// three bytes low first for RGB (3 bytes per pixel), its low byte into every
// byte otherwise (all zero, transparent black, for gray+alpha and RGBA).
void clearToKey(std::uint8_t* canvas, std::uint32_t canvas_width, const PixelRect& rect, std::uint32_t bytes_per_pixel,
                std::uint32_t key_value) noexcept;

}  // namespace kinetrim
