// Native 8-bit pixels as RGBA, written apart from the library's own
// expansion so that tests can check the library against it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kinetrim::testing {

// How a file's native pixels read: the colour type (0, 2, 3, 4 or 6), the
// PLTE entries (palette_count RGB triples) and the tRNS bytes as the chunk
// holds them (16-bit samples for gray and RGB, one alpha per entry for a
// palette; entries past trns_length are opaque).
struct NativeColours {
    std::uint8_t colour_type = 6;
    const std::uint8_t* palette = nullptr;
    std::uint32_t palette_count = 0;
    const std::uint8_t* trns = nullptr;
    std::uint32_t trns_length = 0;
};

// Writes `count` pixels from `native` to `rgba` (4 bytes each), colours as
// stored: transparent pixels keep theirs. Returns false at the first index
// beyond the palette, or for another colour type.
bool nativeToRgba(const NativeColours& colours, const std::uint8_t* native, std::size_t count, std::uint8_t* rgba);

}  // namespace kinetrim::testing
