// Owned, zero-filled storage for canvases and tables.
//
// Allocation never throws: a request that cannot be represented or satisfied
// leaves the block empty and reports failure, so callers turn it into the
// 0/1 result of their own operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace kinetrim {

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};

// An array of trivially copyable T, zero-filled on allocation.
template <class T>
struct Array {
    std::unique_ptr<T, FreeDeleter> storage;
    std::size_t count = 0;

    T* data() noexcept { return storage.get(); }
    const T* data() const noexcept { return storage.get(); }
    T& operator[](std::size_t i) noexcept { return storage.get()[i]; }
    const T& operator[](std::size_t i) const noexcept { return storage.get()[i]; }
    bool empty() const noexcept { return count == 0; }
    void release() noexcept {
        storage.reset();
        count = 0;
    }
};

// True when no block of `bytes` can be had on this system, whatever else
// runs: on Windows, above the commit limit. Elsewhere always false.
bool beyondCommitLimit(std::uint64_t bytes) noexcept;

// Replaces the contents with `count` zeroed elements. Returns 0 on success,
// 1 when the byte size overflows or the memory cannot be had (the array is
// then empty). A count of 0 succeeds with an empty array.
template <class T>
int allocateArray(Array<T>& array, std::uint64_t count) noexcept {
    array.release();
    if (count == 0) return 0;
    if (count > SIZE_MAX / sizeof(T)) return 1;
    if (count * sizeof(T) >= (std::uint64_t{64} << 20) && beyondCommitLimit(count * sizeof(T))) return 1;
    void* p = std::calloc(static_cast<std::size_t>(count), sizeof(T));
    if (p == nullptr) return 1;
    array.storage.reset(static_cast<T*>(p));
    array.count = static_cast<std::size_t>(count);
    return 0;
}

using ByteBlock = Array<std::uint8_t>;

// a * b in 64 bits; returns 1 when the product does not fit.
inline int checkedMul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) noexcept {
    if (a != 0 && b > UINT64_MAX / a) return 1;
    out = a * b;
    return 0;
}

inline int checkedAdd(std::uint64_t a, std::uint64_t b, std::uint64_t& out) noexcept {
    if (b > UINT64_MAX - a) return 1;
    out = a + b;
    return 0;
}

}  // namespace kinetrim
