// Palette orders for the maximum-compression mode.
//
// The colour reduction sorts a palette by alpha, then count, then colour.
// Unfiltered rows compress the same under any order (an order only renames
// the bytes), but filtered rows do not: the differences between neighbours
// depend on the indices. choosePaletteOrder tries three more orders (by
// luminance, by first use, by frequency), each judged by the strong
// encoder's size of a sample image filtered as the candidates filter it,
// against its unfiltered size; the smallest wins, ties to the earlier order
// (the sorted one first). The luminance and first-use orders keep entries
// that are not opaque in front, so tRNS stays short. The chosen order is
// applied to the reduction (palette, tRNS, key) and to every pixel of slots
// first_slot .. last_slot. Deterministic; builds without the stronger
// encoders keep the sorted order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encoder/colour_reduction.h"

namespace kinetrim {

enum class PaletteOrder { Sorted, Luminance, FirstUse, Frequency };

// The sample: `height` rows of `width` indices, `stride` bytes apart.
struct PaletteSample {
    const std::uint8_t* rows = nullptr;
    std::size_t stride = 0;
    std::uint32_t width = 0, height = 0;
};

// Returns the order applied. Anything but a palette reduction is left alone
// (Sorted). Memory that cannot be had also keeps the sorted order.
PaletteOrder choosePaletteOrder(ColourReduction& reduction, std::uint8_t* canvases, std::size_t frame_size,
                                std::uint64_t pixels_per_frame, std::uint32_t first_slot, std::uint32_t last_slot,
                                const PaletteSample& sample) noexcept;

}  // namespace kinetrim
