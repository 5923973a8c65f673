// A quick 64-bit hash of a run of bytes (FNV-1a over 8-byte words, then the
// tail): any changed byte changes it. Not for anything an attacker may aim
// at; callers compare the bytes themselves where equality matters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kinetrim {

inline std::uint64_t hashBytes(const std::uint8_t* data, std::size_t size) noexcept {
    std::uint64_t h = 0xCBF29CE484222325ull ^ size;
    std::size_t i = 0;
    for (; size - i >= 8; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, data + i, 8);
        h = (h ^ w) * 0x100000001B3ull;
        h ^= h >> 29;
    }
    for (; i < size; ++i) h = (h ^ data[i]) * 0x100000001B3ull;
    return h;
}

}  // namespace kinetrim
