// A set of PNG colour types, for rules that forbid some output colour types
// (a colour profile that describes one family, a platform that refuses
// palette images). Bit t stands for colour type t.
#pragma once

#include <cstdint>

namespace kinetrim {

using ColourTypeSet = std::uint8_t;

constexpr ColourTypeSet colourTypeBit(std::uint8_t colour_type) noexcept {
    return colour_type < 8 ? static_cast<ColourTypeSet>(1u << colour_type) : ColourTypeSet{0};
}

// Gray (0), RGB (2), palette (3), gray+alpha (4) and RGBA (6).
inline constexpr ColourTypeSet kAnyColourType =
    colourTypeBit(0) | colourTypeBit(2) | colourTypeBit(3) | colourTypeBit(4) | colourTypeBit(6);

constexpr bool allowsColourType(ColourTypeSet set, std::uint8_t colour_type) noexcept {
    return (set & colourTypeBit(colour_type)) != 0;
}

}  // namespace kinetrim
