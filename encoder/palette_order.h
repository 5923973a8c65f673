// Palette orders for the maximum-compression mode's input-structure output.
//
// The colour reduction sorts a palette by alpha, then count, then colour.
// Unfiltered rows compress the same under any order (an order only renames
// the bytes), but filtered rows do not: the differences between neighbours
// depend on the indices. choosePaletteOrder tries three more orders (by
// luminance, by first use, by frequency), each judged by what the default
// compressor makes of every image (the smaller of its two streams), summed;
// the smallest total wins, ties to the earlier order (the sorted one
// first). The luminance and first-use orders keep entries that are not
// opaque in front, so tRNS stays short. The chosen order is applied to the
// reduction (palette, tRNS, key) and to every pixel. Deterministic. Judged
// on one sample image instead, an order that suits it can cost more than it
// gains over a whole animation, so every image takes part.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/block.h"
#include "encoder/colour_reduction.h"
#include "encoder/thread_pool.h"

namespace kinetrim {

enum class PaletteOrder { Sorted, Luminance, FirstUse, Frequency };

// One image of indices: `height` rows of `width` bytes, packed, at `offset`
// in the pixel block.
struct PaletteImage {
    std::uint64_t offset = 0;
    std::uint32_t width = 0, height = 0;
};

// Returns the order applied to `pixels` (`count` indices, the images'
// pixels among them). Anything but a palette reduction is left alone
// (Sorted); so is everything when memory cannot be had. The images are
// compressed on the pool's workers when it has them; the choice does not
// depend on their number. With `streams` (image_count blocks), each image's
// default stream under the order returned, the smaller of the two, is left
// there when the orders were tried; they stay empty otherwise. An order
// whose total reaches give_up_at is not chosen; when every order's does,
// nothing is changed, Sorted is returned and *gave_up set (when given).
PaletteOrder choosePaletteOrder(ColourReduction& reduction, std::uint8_t* pixels, std::uint64_t count,
                                const PaletteImage* images, std::size_t image_count, ThreadPool* pool = nullptr,
                                ByteBlock* streams = nullptr, std::uint64_t give_up_at = UINT64_MAX,
                                bool* gave_up = nullptr) noexcept;

}  // namespace kinetrim
