// Helpers shared by the reader's tests: loading fixtures and reading pixels.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/animation.h"
#include "core/progress.h"
#include "reader/reader.h"
#include "tests/support/png_builder.h"
#include "tests/support/recording_progress.h"

namespace kinetrim::testing {

struct Loaded {
    int status = 1;
    Animation animation;
    RecordingProgress progress;

    const char* error() const { return animation.failure.failed() ? animation.failure.text : "-"; }

    std::uint64_t pixelsPerSlot() const { return std::uint64_t{animation.width} * animation.height; }

    std::array<std::uint8_t, 4> rgba(std::uint32_t slot, std::uint32_t x, std::uint32_t y) const {
        const std::uint8_t* p = animation.rgba_canvases.data() + (slot * pixelsPerSlot() + y * animation.width + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    // The native pixel's bytes.
    Bytes native(std::uint32_t slot, std::uint32_t x, std::uint32_t y) const {
        const std::uint32_t bpp = nativeBytesPerPixel(animation.colour_type);
        const std::uint8_t* p =
            animation.native_canvases.data() + (slot * pixelsPerSlot() + y * animation.width + x) * bpp;
        return Bytes(p, p + bpp);
    }
    // One whole slot of a block.
    Bytes rgbaSlot(std::uint32_t slot) const { return slotOf(animation.rgba_canvases, slot, 4); }
    Bytes nativeSlot(std::uint32_t slot) const {
        return slotOf(animation.native_canvases, slot, nativeBytesPerPixel(animation.colour_type));
    }

private:
    Bytes slotOf(const ByteBlock& block, std::uint32_t slot, std::uint32_t bpp) const {
        const std::size_t size = static_cast<std::size_t>(pixelsPerSlot() * bpp);
        if (block.count < (slot + 1) * size) return {};
        return Bytes(block.data() + slot * size, block.data() + (slot + 1) * size);
    }
};

inline void loadInto(Loaded& out, const Bytes& file) {
    out.status = loadAnimationFromMemory(file.data(), file.size(), out.animation, out.progress);
}

// Packs samples of `bits` bits (1, 2, 4, 8 or 16, big-endian) into one row.
inline Bytes packRow(const std::vector<std::uint32_t>& samples, std::uint32_t bits) {
    Bytes row;
    if (bits >= 8) {
        for (std::uint32_t s : samples) {
            if (bits == 16) row.push_back(static_cast<std::uint8_t>(s >> 8));
            row.push_back(static_cast<std::uint8_t>(s));
        }
        return row;
    }
    row.assign((samples.size() * bits + 7) / 8, 0);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::size_t bit = i * bits;
        row[bit / 8] |= static_cast<std::uint8_t>(samples[i] << (8 - bits - bit % 8));
    }
    return row;
}

using Rgba = std::array<std::uint8_t, 4>;

}  // namespace kinetrim::testing

namespace kinetrim::testing {
inline Loaded loadBytes(const Bytes& file) {
    Loaded out;
    loadInto(out, file);
    return out;
}
}  // namespace kinetrim::testing
