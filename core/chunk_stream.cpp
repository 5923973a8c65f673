/*
 * Reads PNG bytes front to back from a file or a memory block, and writes chunks to a file or a
 * vector. Reads and skips end in readBytes or skipBytes, which pass the bytes they consume to
 * addToCrc, so a sum started by beginCrc has no gaps. On the way out, writeImageData cuts a zlib
 * stream into pieces, writeChunk frames each one, and writeBytes delivers it. Sequence numbers are
 * taken as chunks are written, so APNG chunks must be written in file order.
 */
#include "core/chunk_stream.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace kinetrim {

ByteSource fileSource(std::FILE* file) noexcept {
    ByteSource s;
    s.file = file;
    return s;
}

ByteSource memorySource(const std::uint8_t* data, std::size_t size) noexcept {
    ByteSource s;
    s.data = data;
    s.size = size;
    return s;
}

void beginCrc(ByteSource& source) noexcept {
    // A source holds a single running sum, so starting again discards the earlier one; CRCs cannot
    // be nested.
    source.crc = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
    source.crc_on = true;
}

std::uint32_t endCrc(ByteSource& source) noexcept {
    source.crc_on = false;
    return source.crc;
}

void addToCrc(ByteSource& source, const std::uint8_t* bytes, std::size_t n) noexcept {
    if (!source.crc_on) return;
    // zlib takes lengths in uInt.
    while (n > 0) {
        const std::size_t step = std::min<std::size_t>(n, 1u << 30);
        source.crc = static_cast<std::uint32_t>(crc32(source.crc, bytes, static_cast<uInt>(step)));
        bytes += step;
        n -= step;
    }
}

std::size_t readBytes(ByteSource& source, void* destination, std::size_t n) noexcept {
    if (n == 0) return 0;
    if (source.file != nullptr) {
        const std::size_t got = std::fread(destination, 1, n, source.file);
        addToCrc(source, static_cast<const std::uint8_t*>(destination), got);
        return got;
    }
    const std::size_t available = source.size - source.pos;
    const std::size_t taken = std::min(n, available);
    // An empty memory source may have a null data pointer, which memcpy must not be given even for
    // zero bytes.
    if (taken != 0) std::memcpy(destination, source.data + source.pos, taken);
    addToCrc(source, source.data + source.pos, taken);
    source.pos += taken;
    return taken;
}

int skipBytes(ByteSource& source, std::uint64_t n) noexcept {
    if (source.file != nullptr) {
        // Seek in steps that every platform's long can hold; bytes under a
        // CRC are read instead.
        while (n > 0 && !source.cannot_seek && !source.crc_on) {
            const std::uint64_t step = std::min<std::uint64_t>(n, 0x40000000u);
            if (std::fseek(source.file, static_cast<long>(step), SEEK_CUR) != 0) {
                // The failed step has not been taken off n, so the read loop below still covers
                // it. The flag stays set, so later skips go straight to reading.
                source.cannot_seek = true;  // a pipe: read forward instead
                break;
            }
            n -= step;
        }
        std::uint8_t dropped[4096];
        while (n > 0) {
            const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof dropped));
            if (readBytes(source, dropped, step) != step) return 1;
            n -= step;
        }
        return 0;
    }
    const std::size_t available = source.size - source.pos;
    // Comparing before advancing keeps pos at or below size; otherwise size - pos would wrap on
    // the next call.
    if (n > available) {
        addToCrc(source, source.data + source.pos, available);
        source.pos = source.size;
        return 1;
    }
    addToCrc(source, source.data + source.pos, static_cast<std::size_t>(n));
    source.pos += static_cast<std::size_t>(n);
    return 0;
}

int readBE32(ByteSource& source, std::uint32_t& destination) noexcept {
    std::uint8_t b[4];
    if (readBytes(source, b, 4) != 4) return 1;
    destination = peekBE32(b);
    return 0;
}

int readBE16(ByteSource& source, std::uint16_t& destination) noexcept {
    std::uint8_t b[2];
    if (readBytes(source, b, 2) != 2) return 1;
    destination = static_cast<std::uint16_t>(peekBE16(b));
    return 0;
}

std::uint32_t takeSequenceNumber(ChunkWriter& writer) noexcept {
    return writer.nextSequenceNumber++;
}

void writeBytes(ChunkWriter& writer, const void* bytes, std::size_t n) noexcept {
    if (writer.failed || n == 0) return;
    if (writer.memory != nullptr) {
        try {
            const auto* p = static_cast<const std::uint8_t*>(bytes);
            // Growing the vector can throw, and an exception leaving this noexcept function would
            // end the program, so it becomes a failed write. The bytes must not lie inside the
            // same vector.
            writer.memory->insert(writer.memory->end(), p, p + n);
        } catch (...) {
            writer.failed = true;
            return;
        }
    } else if (writer.file == nullptr || std::fwrite(bytes, 1, n, writer.file) != n) {
        writer.failed = true;
        writer.error = errno;
        return;
    }
    writer.bytes_written += n;
}

void writeSignature(ChunkWriter& writer) noexcept {
    writeBytes(writer, kPngSignature, sizeof kPngSignature);
}

void writeChunk(ChunkWriter& writer, const char type[4], const std::uint8_t* data, std::uint32_t length) noexcept {
    uLong crc = crc32(0L, Z_NULL, 0);
    std::uint8_t field[4];
    storeBE32(field, length);
    writeBytes(writer, field, 4);
    writeBytes(writer, type, 4);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(type), 4);
    std::uint32_t remaining = length;
    // A length of 104 gives 4 bytes of sequence number, then 100 from data. The number is chunk
    // data, so it enters the CRC too.
    if (std::memcmp(type, "fdAT", 4) == 0) {
        storeBE32(field, takeSequenceNumber(writer));
        writeBytes(writer, field, 4);
        crc = crc32(crc, field, 4);
        remaining = remaining >= 4 ? remaining - 4 : 0;
    }
    // zlib's crc32 restarts when given a null buffer, so calling it for a chunk without data would
    // lose the sum over the type.
    if (data != nullptr && remaining != 0) {
        writeBytes(writer, data, remaining);
        crc = crc32(crc, data, remaining);
    }
    storeBE32(field, static_cast<std::uint32_t>(crc));
    writeBytes(writer, field, 4);
}

void rewriteZlibWindow(std::uint8_t* data, std::size_t length, std::uint64_t raw_size) noexcept {
    if (length < 2) return;
    const std::uint32_t cmf = data[0];
    const std::uint32_t flg = data[1];
    if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7) return;
    std::uint32_t c = cmf >> 4;
    std::uint64_t half = std::uint64_t{1} << (c + 7);
    // A match cannot reach back past the start of the output, so a window covering raw_size is
    // enough. With CMF 0x78 and raw_size 1000, half falls from 16384 to 512 and c from 7 to 2, a
    // 1024-byte window. The 256 bound stops c at 0.
    while (raw_size <= half && half >= 256) {
        half >>= 1;
        --c;
    }
    const std::uint32_t new_cmf = c * 16 + 8;
    if (new_cmf == cmf) return;
    const std::uint32_t top = flg & 0xE0;
    data[0] = static_cast<std::uint8_t>(new_cmf);
    // The low five bits make the two header bytes, read big-endian, a multiple of 31. For 0x78
    // 0x9C becoming CMF 0x28, 10368 % 31 is 14, so 17 is added and FLG is 0x91.
    data[1] = static_cast<std::uint8_t>(top | (31 - ((new_cmf * 256 + top) % 31)));
}

void writeImageData(ChunkWriter& writer, bool as_fdat, std::uint8_t* data, std::size_t length,
                    std::uint64_t raw_size) noexcept {
    // Changes the caller's buffer, and must come before the split because the header goes out in
    // the first chunk.
    rewriteZlibWindow(data, length, raw_size);
    std::size_t pos = 0;
    while (pos < length) {
        // 70000 bytes become chunks of 32768, 32768 and 4464; an empty stream writes none.
        const std::size_t n = std::min<std::size_t>(length - pos, 32768);
        const auto n32 = static_cast<std::uint32_t>(n);
        if (as_fdat)
            writeChunk(writer, "fdAT", data + pos, n32 + 4);
        else
            writeChunk(writer, "IDAT", data + pos, n32);
        pos += n;
    }
}

}  // namespace kinetrim
