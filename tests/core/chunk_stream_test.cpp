/*
 * Checks the byte level of PNG writing and reading: chunk framing with length and CRC, the
 * numbering of fdAT chunks, the lowered window in a zlib header, and big-endian reads and skips
 * over memory, files and pipes. The writer tests run a body against a ChunkWriter that collects
 * into a byte vector and then compare the output by offset. The sequence number is the state that
 * passes from one chunk to the next, so tests that depend on it hand in a writer of their own and
 * look at its counter afterwards.
 */
#include "core/chunk_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "core/output_file.h"
#include "tests/support/png_builder.h"

namespace kinetrim {
namespace {

using testing::Bytes;

// The counter alone is taken from state before body runs, while the whole writer is copied back
// afterwards, so a test can read where the numbering ended.
Bytes written(const std::function<void(ChunkWriter&)>& body, ChunkWriter* state = nullptr) {
    Bytes out;
    ChunkWriter w;
    w.memory = &out;
    if (state != nullptr) w.nextSequenceNumber = state->nextSequenceNumber;
    body(w);
    if (state != nullptr) *state = w;
    return out;
}

TEST(ChunkWriter, IendIsTwelveFixedBytes) {
    const Bytes out = written([](ChunkWriter& w) { writeChunk(w, "IEND", nullptr, 0); });
    EXPECT_EQ(out, (Bytes{0, 0, 0, 0, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82}));
}

TEST(ChunkWriter, FdatCarriesSequenceNumberInLengthAndCrc) {
    ChunkWriter state;
    state.nextSequenceNumber = 7;
    const std::uint8_t data[3] = {1, 2, 3};
    // The length argument counts the four bytes of the sequence number as well as the data,
    // although data points at the three payload bytes alone.
    const Bytes out = written([&](ChunkWriter& w) { writeChunk(w, "fdAT", data, 4 + 3); }, &state);
    ASSERT_EQ(out.size(), 4u + 4 + 4 + 3 + 4);
    EXPECT_EQ(peekBE32(&out[0]), 7u);
    EXPECT_EQ(std::string(out.begin() + 4, out.begin() + 8), "fdAT");
    EXPECT_EQ(peekBE32(&out[8]), 7u);
    EXPECT_EQ(Bytes(out.begin() + 12, out.begin() + 15), (Bytes{1, 2, 3}));
    // The CRC runs over type, sequence number and payload, but not over the length field.
    EXPECT_EQ(peekBE32(&out[15]), testing::crcOf("fdAT", Bytes{0, 0, 0, 7, 1, 2, 3}));
    EXPECT_EQ(state.nextSequenceNumber, 8u);
}

// The high half of the first byte, c, stands for a window of 2^(c+8) bytes. The sizes sit on both
// sides of the powers of two: 256 still fits 0x08, 257 needs 0x18. The second byte must change
// along with it to keep the header a multiple of 31, as in 0x08D7 = 2263 = 73 * 31.
TEST(ChunkWriter, ZlibWindowTable) {
    struct Case {
        std::uint64_t raw_size;
        std::uint8_t cmf, flg;
    } cases[] = {{1, 0x08, 0xD7},       {256, 0x08, 0xD7},  {257, 0x18, 0xD3},   {512, 0x18, 0xD3},
                 {513, 0x28, 0xCF},     {1000, 0x28, 0xCF}, {1024, 0x28, 0xCF},  {1025, 0x38, 0xCB},
                 {2048, 0x38, 0xCB},    {2049, 0x48, 0xC7}, {4096, 0x48, 0xC7},  {4097, 0x58, 0xC3},
                 {8192, 0x58, 0xC3},    {8193, 0x68, 0xDE}, {16384, 0x68, 0xDE}, {16385, 0x78, 0xDA},
                 {1u << 30, 0x78, 0xDA}};
    for (const Case& c : cases) {
        std::uint8_t stream[4] = {0x78, 0xDA, 0x03, 0x00};
        rewriteZlibWindow(stream, sizeof stream, c.raw_size);
        EXPECT_EQ(stream[0], c.cmf) << "raw size " << c.raw_size;
        EXPECT_EQ(stream[1], c.flg) << "raw size " << c.raw_size;
        EXPECT_EQ((stream[0] * 256 + stream[1]) % 31, 0) << "raw size " << c.raw_size;
    }
}

TEST(ChunkWriter, ZlibHeaderLeftAloneWhenNotDeflateOrTooShort) {
    std::uint8_t one[1] = {0x78};
    rewriteZlibWindow(one, 1, 10);
    EXPECT_EQ(one[0], 0x78);
    std::uint8_t stored[2] = {0x77, 0x01};  // method 7: not deflate
    rewriteZlibWindow(stored, 2, 10);
    EXPECT_EQ(stored[0], 0x77);
    EXPECT_EQ(stored[1], 0x01);
    std::uint8_t wide[2] = {0x88, 0x01};  // CINFO 8: not a valid window
    rewriteZlibWindow(wide, 2, 10);
    EXPECT_EQ(wide[0], 0x88);
}

TEST(ChunkWriter, ImageDataSplitsAt32768WithConsecutiveSequenceNumbers) {
    Bytes stream(32768 * 2 + 100, 0x55);
    stream[0] = 0x78;
    stream[1] = 0xDA;
    ChunkWriter state;
    state.nextSequenceNumber = 3;
    // A raw size of 100000 still needs the full 32K window, so the header bytes stay as they are
    // here.
    const Bytes out =
        written([&](ChunkWriter& w) { writeImageData(w, true, stream.data(), stream.size(), 100000); }, &state);
    const std::uint32_t sizes[3] = {32768, 32768, 100};
    std::size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_LE(pos + 16, out.size());
        EXPECT_EQ(peekBE32(&out[pos]), sizes[i] + 4) << "chunk " << i;
        EXPECT_EQ(std::string(out.begin() + pos + 4, out.begin() + pos + 8), "fdAT");
        EXPECT_EQ(peekBE32(&out[pos + 8]), 3u + i);
        // Length, type and CRC take 12 bytes and the sequence number another 4.
        pos += 12 + sizes[i] + 4;
    }
    EXPECT_EQ(pos, out.size());
    EXPECT_EQ(state.nextSequenceNumber, 6u);

    // Exactly 32768 bytes make a single IDAT, with no empty chunk after it and no sequence number
    // inside.
    const Bytes idat = written([&](ChunkWriter& w) { writeImageData(w, false, stream.data(), 32768, 100000); });
    EXPECT_EQ(idat.size(), 12u + 32768);
    EXPECT_EQ(peekBE32(&idat[0]), 32768u);
    const Bytes none = written([&](ChunkWriter& w) { writeImageData(w, false, stream.data(), 0, 1); });
    EXPECT_TRUE(none.empty());
}

TEST(ChunkWriter, ImageDataRewritesWindow) {
    Bytes stream = {0x78, 0xDA, 1, 2, 3};
    const Bytes out = written([&](ChunkWriter& w) { writeImageData(w, false, stream.data(), stream.size(), 1000); });
    // Offset 8 is the first payload byte, after length and type. 1000 raw bytes need a 1024 byte
    // window, hence 0x28.
    EXPECT_EQ(out[8], 0x28);
    EXPECT_EQ(out[9], 0xCF);
}

TEST(ChunkWriter, RemembersFailedWrite) {
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full";
    ChunkWriter w;
    w.file = full;
    writeChunk(w, "IEND", nullptr, 0);
    // The twelve bytes may sit in the stdio buffer, so the error can show in the write or not
    // before the flush.
    const bool flushFailed = std::fflush(full) != 0;
    std::fclose(full);
    EXPECT_TRUE(w.failed || flushFailed);
}

TEST(ByteSource, BigEndianReads) {
    const std::uint8_t bytes[] = {0x01, 0x02, 0xAA, 0xBB, 0xCC};
    ByteSource s = memorySource(bytes, sizeof bytes);
    std::uint16_t v16 = 0;
    ASSERT_EQ(readBE16(s, v16), 0);
    EXPECT_EQ(v16, 258);
    std::uint32_t v32 = 12345;
    EXPECT_EQ(readBE32(s, v32), 1);  // only 3 bytes left
    EXPECT_EQ(v32, 12345u);
    EXPECT_EQ(peekBE16(bytes), 258u);
    EXPECT_EQ(byteSwap32(0x01020304u), 0x04030201u);
    EXPECT_EQ(byteSwap16(0x0102), 0x0201);
}

TEST(ByteSource, ReadBE32AtEndOfFileFails) {
    testing::TempDir dir;
    testing::writeFile(dir / "f", {0x00, 0x00, 0x01});
    std::FILE* f = openFile(dir / "f", "rb");
    ASSERT_NE(f, nullptr);
    ByteSource s = fileSource(f);
    std::uint32_t v = 99;
    EXPECT_EQ(readBE32(s, v), 1);
    EXPECT_EQ(v, 99u);
    std::fclose(f);
}

TEST(ByteSource, SkipBeyondMemoryEndFails) {
    const std::uint8_t bytes[4] = {};
    ByteSource s = memorySource(bytes, 4);
    EXPECT_EQ(skipBytes(s, 3), 0);
    // One byte is left, so the skip fails, yet the position still moves to the end.
    EXPECT_EQ(skipBytes(s, 2), 1);
    EXPECT_EQ(s.pos, 4u);
}

#ifndef _WIN32
// A pipe cannot seek: the bytes are read and dropped instead.
TEST(ByteSource, SkipInAPipeReadsForward) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const std::uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Ten bytes fit the pipe's buffer, so this returns with nobody reading yet. The write end is
    // closed next, since a read at the end would otherwise wait for more.
    ASSERT_EQ(::write(ends[1], bytes, sizeof bytes), 10);
    ::close(ends[1]);
    std::FILE* f = ::fdopen(ends[0], "rb");
    ASSERT_NE(f, nullptr);
    ByteSource s = fileSource(f);
    EXPECT_EQ(skipBytes(s, 3), 0);
    std::uint8_t b = 0;
    ASSERT_EQ(readBytes(s, &b, 1), 1u);
    EXPECT_EQ(b, 3);
    // Four bytes are consumed by now, so skipping five more leaves just the 9.
    EXPECT_EQ(skipBytes(s, 5), 0);
    ASSERT_EQ(readBytes(s, &b, 1), 1u);
    EXPECT_EQ(b, 9);
    EXPECT_EQ(skipBytes(s, 1), 1);  // at the end
    std::fclose(f);
}
#endif

}  // namespace
}  // namespace kinetrim
