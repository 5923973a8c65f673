// How native gray, RGB and palette pixels read as RGBA.
//
// Shared by the reader (turning an inexact native block into RGBA), the
// encoder's inputs and verification, so every stage reads a native pixel
// the same way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kinetrim {

// The palette and transparency of an image, as loaded from PLTE and tRNS.
struct PaletteView {
    const std::uint8_t (*palette)[3] = nullptr;  // 256 entries
    std::uint32_t palette_count = 0;
    const std::uint8_t* trns = nullptr;  // 256 bytes, 255 where the file gave nothing
    std::uint32_t trns_length = 0;       // 0: no transparency
};

// The RGBA of every palette index as the palette compositor draws it: the
// entry's colour and tRNS alpha, opaque black beyond palette_count.
void paletteRgba(const PaletteView& colour, std::uint8_t table[256][4]) noexcept;

// How exact native gray, RGB and palette pixels read as RGBA: gray and
// palette by a table indexed by the native byte; RGB opaque, except the
// tRNS key when the image has one, which is transparent.
struct NativeToRgba {
    std::uint8_t table[256][4] = {};
    bool keyed = false;
    std::uint8_t key[3] = {};
};
void nativeToRgbaTable(std::uint8_t colour_type, const PaletteView& colour, NativeToRgba& out) noexcept;
bool operator==(const NativeToRgba& a, const NativeToRgba& b) noexcept;

// Writes the RGBA form of a rectangle of native gray (0), RGB (2) or
// palette (3) pixels. While the native canvas is exact this is what the
// compositors drew on the RGBA canvas, but for the colour of fully
// transparent pixels (a cleared gray key or palette index reads as its own
// colour, not black).
void expandNativeRows(const std::uint8_t* native, std::size_t native_stride, std::uint8_t* rgba,
                      std::size_t rgba_stride, std::uint32_t width, std::uint32_t height, std::uint8_t colour_type,
                      const NativeToRgba& colours) noexcept;

}  // namespace kinetrim
