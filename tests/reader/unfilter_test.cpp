/*
 * Exercises the path from compressed image data to plain pixel rows: predicting a byte, undoing
 * row filters, sizing passes, inflating a stream, and scattering interlaced pixels. Filtered data
 * is a run of records, each a filter byte followed by the row's bytes, and imagePasses gives the
 * offsets and sizes by which the later steps find them. Inflating follows a fixed order:
 * openInflate once, then beginImage, feedImage and inflateAndUnfilter for each stream. Small cases
 * carry hand-worked results, while larger inputs come from the encoder-side helpers in testing.
 */
#include "reader/unfilter.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/support/png_builder.h"

namespace kinetrim {
namespace {

using testing::Bytes;

// The predictor estimates a + b - c and picks the neighbour closest to it. For 110, 80, 100 the
// estimate is 90, at distances 20, 10 and 10, so b wins its tie with c. Encoder and decoder must
// break ties alike or the rows decode differently.
TEST(Paeth, TiesGoToLeftThenAbove) {
    struct Case {
        std::uint8_t a, b, c, want;
    } cases[] = {
        {7, 7, 7, 7},        // pa = pb = pc: a
        {20, 20, 10, 20},    // pa = pb < pc: a
        {110, 80, 100, 80},  // pb = pc < pa: b
        {10, 30, 20, 20},    // pc smallest: c
        {20, 10, 10, 20},    // pa smallest: a
        {255, 0, 128, 128},  // pc smallest across the full range
    };
    // The unary plus promotes each byte to int, so a failure prints numbers instead of characters.
    for (const Case& c : cases) EXPECT_EQ(paeth(c.a, c.b, c.c), c.want) << +c.a << "," << +c.b << "," << +c.c;
}

// Rows are reconstructed in place with the first row's missing neighbours
// taken as zero, and the filter bytes stay where they are.
TEST(UnfilterRows, FirstRowRulesAndUnknownFilter) {
    // In "average with a row above" each byte adds half of left plus above, rounded down: 1 + (0 +
    // 10) / 2 = 6, 1 + (6 + 20) / 2 = 14, 1 + (14 + 30) / 2 = 23. The overflow case reaches 100 +
    // 200 = 300, which an eight-bit sum would wrap to 44, giving 22 where 150 is wanted.
    struct Case {
        const char* name;
        std::uint32_t bpp;
        Bytes records;  // two rows of three bytes
        Bytes want;
    } cases[] = {
        {"up on row 0 is left alone", 1, {2, 5, 6, 7, 0, 1, 1, 1}, {2, 5, 6, 7, 0, 1, 1, 1}},
        {"average on row 0 adds half the left byte", 1, {3, 10, 10, 10, 0, 0, 0, 0}, {3, 10, 15, 17, 0, 0, 0, 0}},
        {"paeth on row 0 is sub", 1, {4, 10, 1, 1, 0, 0, 0, 0}, {4, 10, 11, 12, 0, 0, 0, 0}},
        {"sub keeps the first pixel", 2, {1, 1, 2, 3, 0, 0, 0, 0}, {1, 1, 2, 4, 0, 0, 0, 0}},
        {"filter 5 leaves its row; up below adds it", 1, {5, 9, 8, 7, 2, 1, 1, 1}, {5, 9, 8, 7, 2, 10, 9, 8}},
        {"filter 255 likewise", 1, {255, 9, 8, 7, 0, 1, 1, 1}, {255, 9, 8, 7, 0, 1, 1, 1}},
        {"average with a row above", 1, {0, 10, 20, 30, 3, 1, 1, 1}, {0, 10, 20, 30, 3, 6, 14, 23}},
        {"paeth with a row above", 1, {0, 10, 20, 30, 4, 1, 1, 1}, {0, 10, 20, 30, 4, 11, 21, 31}},
        {"average sum does not overflow", 1, {0, 200, 200, 200, 3, 0, 0, 0}, {0, 200, 200, 200, 3, 100, 150, 175}},
    };
    for (Case& c : cases) {
        // The row length of 3 excludes the filter byte, so records lie 4 bytes apart.
        unfilterRows(c.records.data(), 2, 3, c.bpp);
        EXPECT_EQ(c.records, c.want) << c.name;
    }
}

// Every filter type at every left distance the reader uses undoes what an
// independent encoder-side filter did.
TEST(UnfilterRows, UndoesEveryFilterAtEveryPixelDistance) {
    // A fixed seed keeps the bytes the same on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (std::uint32_t bpp : {1u, 2u, 3u, 4u, 6u, 8u, 5u}) {
        for (int filter = 0; filter <= 4; ++filter) {
            // The extra byte leaves a partial pixel at the row's end when bpp exceeds 1: at bpp 3
            // a row is 16 bytes, five pixels and one byte over.
            const std::size_t row_bytes = bpp * 5 + 1;
            Bytes rows(row_bytes * 4);
            for (auto& b : rows) b = static_cast<std::uint8_t>(random());
            Bytes records = testing::filterRows(rows, row_bytes, bpp, filter);
            unfilterRows(records.data(), 4, row_bytes, bpp);
            for (std::size_t r = 0; r < 4; ++r) {
                EXPECT_EQ(records[r * (row_bytes + 1)], filter);
                EXPECT_EQ(Bytes(records.begin() + r * (row_bytes + 1) + 1, records.begin() + (r + 1) * (row_bytes + 1)),
                          Bytes(rows.begin() + r * row_bytes, rows.begin() + (r + 1) * row_bytes))
                    << "bpp " << bpp << " filter " << filter << " row " << r;
            }
        }
    }
}

// A pass with no width or no height holds no bytes, not even filter bytes. At 5x3 and one bit, the
// third pass is 2 wide but 0 high; the others have 7 rows of one filter byte and one data byte,
// hence 14.
TEST(ImagePasses, Adam7Geometry) {
    struct Case {
        std::uint32_t width, height, bits;
        std::uint64_t total;
        std::uint32_t widths[7], heights[7];
    } cases[] = {
        {1, 1, 8, 2, {1, 0, 1, 0, 1, 0, 1}, {1, 1, 0, 1, 0, 1, 0}},
        {8, 8, 8, 8 * 8 + 15, {1, 1, 2, 2, 4, 4, 8}, {1, 1, 1, 2, 2, 4, 4}},
        {5, 3, 1, 14, {1, 1, 2, 1, 3, 2, 5}, {1, 1, 0, 1, 1, 2, 1}},
    };
    for (const Case& c : cases) {
        const ImagePasses p = imagePasses(ImageLayout{c.width, c.height, c.bits, true});
        ASSERT_EQ(p.count, 7u);
        std::uint64_t offset = 0;
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(p.pass[i].width, c.widths[i]) << c.width << "x" << c.height << " pass " << i;
            EXPECT_EQ(p.pass[i].height, c.heights[i]) << c.width << "x" << c.height << " pass " << i;
            // Passes lie back to back in order, and an empty one does not move the offset.
            EXPECT_EQ(p.pass[i].offset, offset);
            offset += p.pass[i].size;
        }
        EXPECT_EQ(p.total, c.total) << c.width << "x" << c.height;
    }
    // Five 4-bit pixels take 20 bits, rounded up to 3 bytes, plus one filter byte per row.
    const ImagePasses flat = imagePasses(ImageLayout{5, 3, 4, false});
    EXPECT_EQ(flat.count, 1u);
    EXPECT_EQ(flat.total, 3u * (3 + 1));
    EXPECT_FALSE(flat.too_large);
    // 64-bit pixels on the largest canvas: more filtered bytes than 64 bits count.
    for (bool interlaced : {false, true})
        EXPECT_TRUE(imagePasses(ImageLayout{0x7FFFFFFF, 0x7FFFFFFF, 64, interlaced}).too_large) << interlaced;
}

struct InflateCase {
    const char* name;
    Bytes stream;
    std::uint64_t needed;
    bool complete;
};

// Rows come out only when exactly the needed bytes do; anything after them
// is not looked at, fewer is a failure.
TEST(ImageInflate, NeedsExactlyTheFilteredSize) {
    // The leading 0 is filter type none, so unfiltering changes nothing and the output can be
    // compared directly with these bytes.
    const Bytes raw = {0, 1, 2, 3, 0, 4, 5, 6};
    const Bytes good = testing::zlibCompress(raw);
    Bytes bad_adler = good;
    bad_adler.back() ^= 0xFF;
    // The Adler-32 checksum is the last four bytes of a zlib stream.
    Bytes no_adler(good.begin(), good.end() - 4);
    Bytes trailing = good;
    trailing.insert(trailing.end(), 1000, 0xAB);
    Bytes corrupt = good;
    // Two header bytes come first, so this byte opens the first deflate block. Its low three bits,
    // all set, mean final block and reserved type 3.
    corrupt[2] = 0xFF;  // an invalid block type
    InflateCase cases[] = {
        {"whole stream", good, 8, true},
        {"wrong adler", bad_adler, 8, true},
        {"missing adler", no_adler, 8, true},
        {"junk after the stream", trailing, 8, true},
        {"more than needed comes out", good, 4, true},
        {"stream ends early", good, 9, false},
        {"cut stream", Bytes(good.begin(), good.begin() + 4), 8, false},
        {"no data at all", {}, 8, false},
        {"corrupt deflate data", corrupt, 8, false},
        {"header only", {0x78, 0x9C}, 8, false},
    };
    // One inflate state serves all the cases, so beginImage has to start afresh even when the
    // previous stream was left unfinished.
    ImageInflate z;
    ASSERT_EQ(openInflate(z), 0);
    for (const InflateCase& c : cases) {
        Bytes out(c.needed + 16, 0xEE);
        // A single row of needed - 1 one-byte pixels plus its filter byte makes exactly the needed
        // size.
        const ImagePasses one = imagePasses(ImageLayout{static_cast<std::uint32_t>(c.needed) - 1, 1, 8, false});
        beginImage(z, out.data(), c.needed);
        // Byte by byte, as when every chunk carries one byte.
        for (std::uint8_t b : c.stream) feedImage(z, &b, 1);
        EXPECT_EQ(inflateAndUnfilter(z, out.data(), one, 1), c.complete ? 0 : 1) << c.name;
        // The buffer has 16 spare bytes filled with 0xEE, and this is the first of them. The case
        // that needs 4 of 8 available bytes would overwrite it if inflation ran on.
        EXPECT_EQ(out[c.needed], 0xEE) << c.name << ": wrote past the needed size";
        if (c.complete) {
            EXPECT_EQ(Bytes(out.begin(), out.begin() + c.needed), Bytes(raw.begin(), raw.begin() + c.needed)) << c.name;
        }
    }
}

TEST(Deinterlace, PlacesSubBytePixels) {
    // 3x3 at 2 bits: values 0..3 cycle over the pixels in raster order.
    const std::uint32_t width = 3, height = 3, bits = 2;
    Bytes packed;
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t byte = 0;
        // The leftmost pixel goes in the highest bits, with shifts 6, 4 and 2. Row 1 holds 3, 0, 1
        // and packs to 0xC4.
        for (std::uint32_t x = 0; x < width; ++x) byte |= static_cast<std::uint8_t>(((y * 3 + x) & 3) << (6 - 2 * x));
        packed.push_back(byte);
    }
    // Filter 0 stores the bytes unchanged, so deinterlace can run without unfilterRows first.
    Bytes filtered = testing::filterInterlaced(packed, width, height, bits, 0);
    const ImageLayout layout{width, height, bits, true};
    const ImagePasses passes = imagePasses(layout);
    ASSERT_EQ(filtered.size(), passes.total);
    Bytes rows(3, 0);
    // The three pixels of row 0 come from passes 1, 6 and 4 yet share one byte, so each write must
    // preserve its neighbours' bits.
    deinterlace(filtered.data(), passes, layout, rows.data());
    // The mask drops the two padding bits after the third pixel.
    for (std::uint32_t y = 0; y < height; ++y) EXPECT_EQ(rows[y] & 0xFC, packed[y]) << "row " << y;
}

}  // namespace
}  // namespace kinetrim
