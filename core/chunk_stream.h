// The PNG chunk stream: big-endian fields, reading a file front to back, and
// writing chunks with their lengths, CRCs and APNG sequence numbers.
//
// Thread safety: a ByteSource or ChunkWriter is used by one thread at a time;
// separate objects are independent (the sequence counter lives in the writer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace kinetrim {

inline constexpr std::uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// ---- Reading --------------------------------------------------------------

// A forward-only source of bytes: an open file (not owned) or a memory block.
struct ByteSource {
    std::FILE* file = nullptr;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
    bool cannot_seek = false;  // a file found not to seek (a pipe) is read forward
    // While set, every byte read or skipped is added to `crc` (zlib's CRC-32),
    // so that a chunk's CRC can be compared.
    bool crc_on = false;
    std::uint32_t crc = 0;
};

// Starts a CRC-32 over what is read from here on.
void beginCrc(ByteSource& source) noexcept;
// Stops it; returns the CRC of what was read since beginCrc.
std::uint32_t endCrc(ByteSource& source) noexcept;
// Adds bytes the caller took from a memory source directly.
void addToCrc(ByteSource& source, const std::uint8_t* bytes, std::size_t n) noexcept;

ByteSource fileSource(std::FILE* file) noexcept;
ByteSource memorySource(const std::uint8_t* data, std::size_t size) noexcept;

// Reads up to n bytes; returns how many were read (fewer only at the end).
std::size_t readBytes(ByteSource& source, void* destination, std::size_t n) noexcept;

// Skips n bytes forward. Returns 0, or 1 when the skip cannot be made (a
// memory source then stands at its end). Skipping past the end of a file may
// succeed; the next read then fails. A file that cannot seek (a pipe) is read
// forward instead, and then fails at its end.
int skipBytes(ByteSource& source, std::uint64_t n) noexcept;

// Read 4 or 2 bytes, most significant first. Return 0, or 1 when fewer bytes
// remain; the destination is then unchanged.
int readBE32(ByteSource& source, std::uint32_t& destination) noexcept;
int readBE16(ByteSource& source, std::uint16_t& destination) noexcept;

inline std::uint32_t peekBE16(const std::uint8_t* bytes) noexcept {
    return static_cast<std::uint32_t>(bytes[0]) * 256u + bytes[1];
}
inline std::uint32_t peekBE32(const std::uint8_t* bytes) noexcept {
    return (static_cast<std::uint32_t>(bytes[0]) << 24) | (static_cast<std::uint32_t>(bytes[1]) << 16) |
           (static_cast<std::uint32_t>(bytes[2]) << 8) | bytes[3];
}

inline std::uint32_t byteSwap32(std::uint32_t v) noexcept {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
inline std::uint16_t byteSwap16(std::uint16_t v) noexcept {
    return static_cast<std::uint16_t>((v >> 8) | (v << 8));
}

// Stores v big-endian at p (4 or 2 bytes).
inline void storeBE32(std::uint8_t* p, std::uint32_t v) noexcept {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}
inline void storeBE16(std::uint8_t* p, std::uint32_t v) noexcept {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

// ---- Writing --------------------------------------------------------------

// Where chunks go: an open file (not owned) or, when `memory` is set, the end
// of that vector. The writer remembers the first failed write, so that a full
// disk is reported instead of "Done"; later writes are then skipped.
struct ChunkWriter {
    std::FILE* file = nullptr;
    std::vector<std::uint8_t>* memory = nullptr;
    // Taken by each fcTL the encoder builds and each fdAT written here; the
    // job sets it to 0 before each encoding.
    std::uint32_t nextSequenceNumber = 0;
    std::uint64_t bytes_written = 0;
    bool failed = false;
    int error = 0;  // errno after the failed write to a file, when it set one
};

// Takes the counter's value and increments it.
std::uint32_t takeSequenceNumber(ChunkWriter& writer) noexcept;

void writeBytes(ChunkWriter& writer, const void* bytes, std::size_t n) noexcept;
void writeSignature(ChunkWriter& writer) noexcept;

// Writes one chunk: length, type, data, CRC-32 over type and data. For "fdAT"
// `length` includes the 4-byte sequence number, which is taken from the
// counter here, and `data` holds only the length - 4 image bytes.
void writeChunk(ChunkWriter& writer, const char type[4], const std::uint8_t* data, std::uint32_t length) noexcept;

// Lowers the window that a zlib header declares to the smallest of at least
// 256 bytes that still covers raw_size bytes. Streams that are shorter than
// 2 bytes or do not declare deflate with a window up to 32K are left alone.
void rewriteZlibWindow(std::uint8_t* data, std::size_t length, std::uint64_t raw_size) noexcept;

// Writes one zlib stream as consecutive IDAT (as_fdat false) or fdAT chunks
// of at most 32768 image bytes each, after rewriteZlibWindow. raw_size is the
// number of uncompressed bytes in the stream, or more.
void writeImageData(ChunkWriter& writer, bool as_fdat, std::uint8_t* data, std::size_t length,
                    std::uint64_t raw_size) noexcept;

}  // namespace kinetrim
