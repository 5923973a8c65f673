// The geometry of a block of canvas slots, computed and checked once.
//
// A block holds `slots` canvases of width x height pixels, each pixel
// bytes_per_pixel bytes, rows without gaps; slot k starts at place(k) *
// frame_size: at k, or, in a ring of `ring` places used in turn after the
// `fixed` first slots that keep their own, at fixed + (k - fixed) % ring.
// The reader, the encoder and verification address canvases only through
// this, so no stage computes a slot address its own way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/block.h"

namespace kinetrim {

struct CanvasLayout {
    std::uint32_t width = 0, height = 0;
    std::uint32_t bytes_per_pixel = 1;
    std::size_t stride = 0;      // bytes of one row
    std::size_t frame_size = 0;  // bytes of one canvas: stride * height
    std::uint64_t slots = 0;
    std::size_t block_size = 0;  // frame_size * slots
    std::uint64_t ring = 0;      // 0: every slot has a place of its own
    std::uint64_t fixed = 0;     // with a ring: slots below this keep their places

    std::uint64_t place(std::uint64_t k) const noexcept {
        return ring == 0 || k < fixed ? k : fixed + (k - fixed) % ring;
    }
    std::uint8_t* slot(std::uint8_t* block, std::uint64_t k) const noexcept {
        return block + static_cast<std::size_t>(place(k) * frame_size);
    }
    const std::uint8_t* slot(const std::uint8_t* block, std::uint64_t k) const noexcept {
        return block + static_cast<std::size_t>(place(k) * frame_size);
    }
    // Bytes from the start of a canvas to its pixel (x, y).
    std::size_t offset(std::uint32_t x, std::uint32_t y) const noexcept {
        return y * stride + std::size_t{x} * bytes_per_pixel;
    }
    // The byte of pixel (x, y) of slot k.
    std::uint8_t* pixel(std::uint8_t* block, std::uint64_t k, std::uint32_t x, std::uint32_t y) const noexcept {
        return slot(block, k) + offset(x, y);
    }
    const std::uint8_t* pixel(const std::uint8_t* block, std::uint64_t k, std::uint32_t x,
                              std::uint32_t y) const noexcept {
        return slot(block, k) + offset(x, y);
    }
};

// Fills `layout` and returns 0, or returns 1 (leaving it as it was) when a
// size does not fit in memory. The products are taken in 64 bits.
inline int makeCanvasLayout(std::uint32_t width, std::uint32_t height, std::uint32_t bytes_per_pixel,
                            std::uint64_t slots, CanvasLayout& layout) noexcept {
    std::uint64_t stride = 0, frame = 0, block = 0;
    if (checkedMul(width, bytes_per_pixel, stride) != 0 || checkedMul(stride, height, frame) != 0 ||
        checkedMul(frame, slots, block) != 0 || block > SIZE_MAX || frame > SIZE_MAX)
        return 1;
    layout.width = width;
    layout.height = height;
    layout.bytes_per_pixel = bytes_per_pixel;
    layout.stride = static_cast<std::size_t>(stride);
    layout.frame_size = static_cast<std::size_t>(frame);
    layout.slots = slots;
    layout.block_size = static_cast<std::size_t>(block);
    return 0;
}

}  // namespace kinetrim
