/*
 * Runs chooseFilter and compressCandidate on small rows and canvases and compares the results with
 * answers worked out a second way. referenceChoice scores each permitted filter in full, which
 * shows whether stopping a sum early changes the choice. The stream tests fill a CandidateSlot,
 * inflate both of its streams and compare them row by row with the canvas and with a direct
 * chooseFilter call. The slot is created once and reset between compressions.
 */
#include "encoder/twin_compress.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace kinetrim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// rows points into storage, so a copy of this struct would still point into the original's buffer.
// A row has room for 64 bytes; the longest used here is 48, from 12 pixels of 4 bytes.
struct RowBuffers {
    Bytes storage = Bytes(5 * 64);
    std::uint8_t* rows[5];
    RowBuffers() {
        for (int t = 0; t < 5; ++t) rows[t] = storage.data() + t * 64;
    }
};

// Full sums of every filter type, for comparison with the early exits.
int referenceChoice(const Bytes& x, const Bytes* above, std::uint32_t bpp) {
    const int last = above ? 4 : 1;
    int best = 0;
    std::uint64_t best_score = UINT64_MAX;
    for (int t = 0; t <= last; ++t) {
        std::uint64_t score = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const int a = i >= bpp ? x[i - bpp] : 0;
            const int b = above ? (*above)[i] : 0;
            const int c = above && i >= bpp ? (*above)[i - bpp] : 0;
            int pred = 0;
            if (t == 1) pred = a;
            if (t == 2) pred = b;
            if (t == 3) pred = (a + b) / 2;
            if (t == 4) {
                // Paeth takes the neighbour nearest to a + b - c; on equal distance a goes before
                // b, and b before c.
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            // The difference wraps to a byte and scores as the size of a signed value: 200 scores
            // 256 - 200 = 56, and 1 - 200 wraps to 57 and scores 57.
            const auto f = static_cast<std::uint8_t>(x[i] - pred);
            score += f < 128 ? f : 256 - f;
        }
        // Strictly less, so a later type with an equal score does not replace an earlier one.
        if (score < best_score) best = t, best_score = score;
    }
    return best;
}

// For four tens below zeros, None and Up score 40, Average 25, Sub and Paeth 10, so Sub wins as
// the earlier of the two. In the first row 1 200 1 200, None scores 1 + 56 + 1 + 56 = 114 and Sub
// 1 + 57 + 57 + 57 = 172.
TEST(ChooseFilter, TiesKeepTheEarlierType) {
    struct Case {
        const char* name;
        Bytes row;
        Bytes above;  // empty: first row
        std::uint32_t bpp;
        int want;
    } cases[] = {
        {"None ties with everything on a zero row", {0, 0, 0, 0}, {0, 0, 0, 0}, 1, 0},
        {"Sub and Paeth share the smallest score", {10, 10, 10, 10}, {0, 0, 0, 0}, 1, 1},
        {"Up strictly best", {50, 60, 70, 80}, {50, 60, 70, 80}, 1, 2},
        {"first row: only None or Sub, even where Up would be 0", {50, 60, 70, 80}, {}, 1, 1},
        {"first row, None best", {1, 200, 1, 200}, {}, 1, 0},
        {"Paeth strictly best", {100, 50, 100, 100}, {100, 100, 50, 0}, 1, 4},  // scores 350 200 200 200 150
        {"Sub across whole pixels", {9, 9, 9, 9, 9, 9}, {}, 3, 1},
    };
    for (const Case& c : cases) {
        RowBuffers buffers;
        const int got =
            chooseFilter(c.row.data(), c.above.empty() ? nullptr : c.above.data(), c.row.size(), c.bpp, buffers.rows);
        EXPECT_EQ(got, c.want) << c.name;
        // This also tests the reference against hand-set answers before the random trials rely on
        // it.
        EXPECT_EQ(got, referenceChoice(c.row, c.above.empty() ? nullptr : &c.above, c.bpp)) << c.name;
    }
}

TEST(ChooseFilter, EarlyExitsChooseAsFullSumsDo) {
    // The fixed seed gives the same rows in every run, so a failing trial can be repeated.
    std::mt19937 rng(7);
    for (int trial = 0; trial < 3000; ++trial) {
        const std::uint32_t bpp = 1 + rng() % 4;
        const std::size_t n = bpp * (1 + rng() % 12);
        Bytes row(n), above(n);
        // A spread of 1 makes every byte 100. At 255 the sums reach 354, which wraps to 98, so
        // high and low bytes mix.
        const int spread = 1 + static_cast<int>(rng() % 255);  // from smooth to noisy rows
        for (std::size_t i = 0; i < n; ++i) {
            row[i] = static_cast<std::uint8_t>(100 + static_cast<int>(rng() % spread));
            above[i] = static_cast<std::uint8_t>(100 + static_cast<int>(rng() % spread));
        }
        const bool first = rng() % 4 == 0;
        RowBuffers buffers;
        const int got = chooseFilter(row.data(), first ? nullptr : above.data(), n, bpp, buffers.rows);
        ASSERT_EQ(got, referenceChoice(row, first ? nullptr : &above, bpp)) << "trial " << trial;
        // The chosen buffer holds the whole filtered row.
        const std::uint8_t* f = buffers.rows[got];
        // A right choice alone would not show a row left half filtered by an early exit, so the
        // winner's buffer is checked byte by byte. The losers' buffers are not looked at.
        for (std::size_t i = 0; i < n; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0;
            const int b = first ? 0 : above[i];
            const int c = !first && i >= bpp ? above[i - bpp] : 0;
            int pred = 0;
            if (got == 1) pred = a;
            if (got == 2) pred = b;
            if (got == 3) pred = (a + b) / 2;
            if (got == 4) {
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            ASSERT_EQ(f[i], static_cast<std::uint8_t>(row[i] - pred)) << "trial " << trial << " byte " << i;
        }
    }
}

Bytes inflateAll(const CandidateStream& s) {
    Bytes out(1 << 16);
    // size goes in as the capacity of out and comes back as the inflated length. The largest
    // stream here inflates to 39 bytes, far below the 64 KiB given.
    uLongf size = out.size();
    EXPECT_EQ(uncompress(out.data(), &size, s.output.data(), static_cast<uLong>(s.size)), Z_OK);
    out.resize(size);
    return out;
}

TEST(CompressCandidate, BothStreamsHoldTheRectangleRowsPlainAndFiltered) {
    const std::uint32_t width = 7, height = 5, bpp = 3;
    const std::size_t stride = width * bpp;
    Bytes canvas(stride * height);
    for (std::size_t i = 0; i < canvas.size(); ++i)
        canvas[i] = static_cast<std::uint8_t>(i * 7 % 13 + (i / stride) * 40);

    CandidateSlot slot;
    ASSERT_EQ(createCandidateSlot(slot, 4096, stride), 0);
    // Starts inside the canvas on both axes, so a wrong offset or stride would bring in bytes from
    // outside. Its 4 x 3 pixels give 3 rows of 1 + 12 bytes, 39 in each stream.
    const PixelRect rect = rectAt(2, 1, 4, 3);
    for (int round = 0; round < 2; ++round) {  // a reset slot compresses the same again
        compressCandidate(slot, canvas.data(), rect, bpp, stride);
        EXPECT_FALSE(slot.failed);
        EXPECT_TRUE(slot.streams[0].valid && slot.streams[1].valid);
        EXPECT_EQ(slot.rect, rect);
        const Bytes plain = inflateAll(slot.streams[0]);
        const Bytes filtered = inflateAll(slot.streams[1]);
        const std::size_t row_bytes = rect.width() * bpp;
        ASSERT_EQ(plain.size(), (row_bytes + 1) * rect.height());
        ASSERT_EQ(filtered.size(), plain.size());
        EXPECT_EQ(slot.streams[0].output[0], 0x78);
        EXPECT_EQ(slot.streams[0].output[1], 0xDA);
        for (std::uint32_t r = 0; r < rect.height(); ++r) {
            const std::uint8_t* src = &canvas[(rect.y0 + r) * stride + rect.x0 * bpp];
            EXPECT_EQ(plain[r * (row_bytes + 1)], 0);
            EXPECT_EQ(Bytes(plain.begin() + r * (row_bytes + 1) + 1, plain.begin() + (r + 1) * (row_bytes + 1)),
                      Bytes(src, src + row_bytes));
            // The filtered row is the one chooseFilter picks with the rectangle's own row above.
            RowBuffers buffers;
            // The canvas does have a row above the rectangle, but a decoder of the rectangle alone
            // has none, so row 0 gets null.
            const int want = chooseFilter(src, r == 0 ? nullptr : src - stride, row_bytes, bpp, buffers.rows);
            EXPECT_EQ(filtered[r * (row_bytes + 1)], want) << "row " << r;
            EXPECT_EQ(Bytes(filtered.begin() + r * (row_bytes + 1) + 1, filtered.begin() + (r + 1) * (row_bytes + 1)),
                      Bytes(buffers.rows[want], buffers.rows[want] + row_bytes));
        }
        resetCandidateSlot(slot);
        EXPECT_FALSE(slot.streams[0].valid);
        EXPECT_EQ(slot.streams[0].size, 0u);
    }
}

TEST(CompressCandidate, OneRowRectangleBelowTheTopUsesNoneOrSub) {
    // Every row equal: Up would score 0, but a rectangle's first row has no row above.
    const std::uint32_t width = 8, bpp = 1;
    Bytes canvas;
    for (int r = 0; r < 3; ++r)
        for (std::uint32_t x = 0; x < width; ++x) canvas.push_back(static_cast<std::uint8_t>(x * 37));
    CandidateSlot slot;
    ASSERT_EQ(createCandidateSlot(slot, 1024, width), 0);
    compressCandidate(slot, canvas.data(), rectAt(0, 2, width, 1), bpp, width);
    const Bytes filtered = inflateAll(slot.streams[1]);
    ASSERT_EQ(filtered.size(), width + 1);
    EXPECT_LE(filtered[0], 1);

    // 1 x 1: one row of 1 + bytes_per_pixel bytes in each stream.
    resetCandidateSlot(slot);
    compressCandidate(slot, canvas.data(), rectAt(3, 1, 1, 1), bpp, width);
    // Pixel (3, 1) of the pattern is 3 * 37 = 111, so the plain stream is filter byte 0 followed
    // by 111.
    EXPECT_EQ(inflateAll(slot.streams[0]), (Bytes{0, canvas[width + 3]}));
    EXPECT_EQ(inflateAll(slot.streams[1]).size(), 2u);
}

}  // namespace
}  // namespace kinetrim
