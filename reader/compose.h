// Drawing one frame's reconstructed rows onto the canvases of a slot.
//
// One compositor per PNG colour type. Each turns the frame's samples into the
// native layout (8 bits per sample: gray, R G B, palette index, or gray
// alpha) and into RGBA bytes, and applies the blend: SOURCE replaces the
// rectangle, OVER draws each pixel over what is there. 16-bit samples keep
// their high byte; 1, 2 and 4-bit gray is scaled to 0..255.
//
// The caller has checked that the frame lies inside the canvas and that the
// bit depth is one PNG allows for the colour type; the compositors write only
// the frame's rectangle. They clear ColourState::native_exact when the native
// canvas can no longer show the composed frame exactly.
//
// The gray, RGB and palette compositors draw on the canvases whose window
// has a first pixel: both, or either one alone. Drawn alone, each canvas gets
// the bytes it gets when both are drawn, with one proviso for the native
// canvas alone: a palette pixel blended over the destination is judged by
// the alpha of the destination's index, which is the RGBA canvas's alpha
// only while native_exact holds.
//
// Thread safety: a ColourState belongs to one load.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/native_rgba.h"
#include "core/png.h"

namespace kinetrim {

// The palette and transparency of the image, as loaded from PLTE and tRNS,
// and what the load learns while composing.
struct ColourState : PaletteView {
    // The tRNS key of a gray image (first) or an RGB image, unscaled.
    std::uint16_t key_samples[3] = {};
    bool native_exact = true;
};

// The frame's rows: `first` is the first pixel byte of row 0 (after any
// filter byte), `stride` the distance between rows.
struct FrameRows {
    const std::uint8_t* first = nullptr;
    std::size_t stride = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Where the frame's top-left pixel goes in one canvas, and the canvas's row
// stride in bytes.
struct CanvasWindow {
    std::uint8_t* first = nullptr;
    std::size_t stride = 0;
};

inline constexpr std::uint8_t kBlendSource = toByte(BlendOp::Source);  // any other blend_op draws OVER

// Partial alpha over a destination that is not fully transparent, in
// integers: D = 65025 − (255 − Ad)(255 − As), each colour channel
// (As·255·cs + (255 − As)·Ad·cd) / D, alpha D / 255. Never gives alpha 0.
// `channels` colour bytes followed by one alpha byte, at `dst`.
void blendPixel(std::uint8_t* dst, const std::uint8_t* src_colour, std::uint32_t channels,
                std::uint32_t src_alpha) noexcept;

void composeGray(const FrameRows& rows, CanvasWindow native, CanvasWindow rgba, std::uint8_t blend_op,
                 std::uint8_t bit_depth, ColourState& colour) noexcept;
void composeRgb(const FrameRows& rows, CanvasWindow native, CanvasWindow rgba, std::uint8_t blend_op,
                std::uint8_t bit_depth, ColourState& colour) noexcept;
void composePalette(const FrameRows& rows, CanvasWindow native, CanvasWindow rgba, std::uint8_t blend_op,
                    std::uint8_t bit_depth, ColourState& colour) noexcept;

// Whether drawing the frame with the compositor of the colour type would
// leave native_exact as it is, judged without drawing and from the native
// canvas alone (valid while native_exact holds): false for a palette index
// the palette does not fill, a palette pixel that would be blended, and a
// 16-bit keyed gray or RGB pixel that is opaque with the key's high bytes.
bool frameKeepsNativeExact(const FrameRows& rows, CanvasWindow native, std::uint8_t colour_type, std::uint8_t blend_op,
                           std::uint8_t bit_depth, const ColourState& colour) noexcept;

// Native canvas only (gray, alpha).
void composeGrayAlpha(const FrameRows& rows, CanvasWindow native, std::uint8_t blend_op,
                      std::uint8_t bit_depth) noexcept;
// RGBA canvas only.
void composeRgba(const FrameRows& rows, CanvasWindow rgba, std::uint8_t blend_op, std::uint8_t bit_depth) noexcept;

// The compositor of `colour_type`: gray, RGB and palette rows onto both
// windows, gray+alpha onto the native one, RGBA onto the RGBA one.
void composeFrame(std::uint8_t colour_type, const FrameRows& rows, CanvasWindow native, CanvasWindow rgba,
                  std::uint8_t blend_op, std::uint8_t bit_depth, ColourState& colour) noexcept;

}  // namespace kinetrim
