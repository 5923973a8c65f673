#include "encoder/frame_prep.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "encoder/thread_pool.h"
#include "tests/encoder/fixtures.h"

namespace kinetrim {
namespace {

using Wide = __int128;

// Shows the parts as stored, so comparing these strings tells 2/2 from 1/1 and checks the
// reduction as well as the value.
std::string str(const FrameDelay& d) {
    return std::to_string(d.delay_num) + "/" + std::to_string(d.delay_den);
}

// addDelays leaves the sum in its first argument; the by-value parameters keep the caller's
// fractions intact for the failure message.
FrameDelay sum(FrameDelay a, FrameDelay b) {
    addDelays(a, b);
    return a;
}

// Unequal denominators are cross-multiplied: 1/6 + 1/10 gives 16/60, and dividing by 2 twice
// leaves 4/15. The sum 14/21 keeps its 7 because it already fits in 16 bits.
TEST(AddDelays, ExamplesAddOnlyCommonFactorsTwoThreeFive) {
    struct Case {
        FrameDelay a, b, want;
    } cases[] = {
        {{1, 2}, {1, 2}, {2, 2}},           // equal denominators: not reduced
        {{1, 2}, {1, 3}, {5, 6}},           //
        {{1, 2}, {2, 4}, {1, 1}},           // 8/8
        {{1, 6}, {1, 10}, {4, 15}},         // 16/60
        {{2, 3}, {0, 7}, {14, 21}},         // 7 is not removed
        {{5, 0}, {10, 100}, {15, 100}},     // a lone zero denominator means 100
        {{10, 100}, {5, 0}, {15, 100}},     //
        {{5, 0}, {10, 0}, {15, 0}},         // two zero denominators stay
        {{0, 4}, {0, 6}, {0, 1}},           // 0/24 loses 2s and 3s
        {{1, 10}, {1, 10}, {2, 10}},        //
        {{65535, 7}, {0, 11}, {65535, 7}},  // 720885/77 fits once the gcd 11 goes
    };
    for (const Case& c : cases) {
        const FrameDelay got = sum(c.a, c.b);
        EXPECT_EQ(str(got), str(c.want)) << str(c.a) << " + " << str(c.b);
    }
}

// The nearest fraction with both parts <= 65535 by trying every denominator.
FrameDelay bruteNearest(std::uint64_t num, std::uint64_t den) {
    // Needs a value below 65536: from there on every p is too large, no candidate is taken and
    // this 0/1 comes back.
    FrameDelay best{0, 1};
    // A negative error means no candidate yet, so the first p that fits is taken whatever its
    // distance.
    Wide best_err_num = -1, best_err_den = 1;
    for (std::uint64_t q = 1; q <= 65535; ++q) {
        const std::uint64_t floor_p = static_cast<std::uint64_t>((Wide)num * q / den);
        for (std::uint64_t p : {floor_p, floor_p + 1}) {
            if (p > 65535) continue;
            Wide diff = (Wide)p * den - (Wide)num * q;  // error = |diff| / (q den)
            if (diff < 0) diff = -diff;
            // Both errors share the factor den, so cross-multiplying by the two q compares them
            // exactly, without division. The strict comparison keeps the earlier candidate on a
            // tie, meaning the smaller q, then the smaller p: for 80001/2, 40000/1 and 40001/1
            // both miss by 1/2 and 40000/1 stays.
            if (best_err_num < 0 || diff * best_err_den < best_err_num * (Wide)q) {
                best = {static_cast<std::uint16_t>(p), static_cast<std::uint16_t>(q)};
                best_err_num = diff;
                best_err_den = q;
            }
        }
    }
    return best;
}

// For 196607/6, 32768/1 misses by 1/6 while 65535/2 misses by 1/3, so the larger denominator
// loses.
TEST(AddDelays, SumsBeyondSixteenBitsAreReducedOrRoundedNeverTruncated) {
    struct Case {
        FrameDelay a, b, want;
    } cases[] = {
        {{65535, 1000}, {65535, 1000}, {13107, 100}},  // 131070/1000 by the gcd 10
        {{65535, 0}, {65535, 0}, {13107, 10}},         // 131070/0 counts as /100
        {{65535, 1}, {65535, 1}, {65535, 1}},          // 131070 s: the largest delay there is
        {{65535, 2}, {1, 3}, {32768, 1}},              // 196607/6 = 32767.83
        {{40000, 1}, {1, 2}, {40000, 1}},              // 80001/2: 40000.5, a tie between 40000/1 and 40001/1
    };
    for (const Case& c : cases) EXPECT_EQ(str(sum(c.a, c.b)), str(c.want)) << str(c.a) << " + " << str(c.b);

    // Denominators whose product overflows: the nearest representable fraction.
    const FrameDelay got = sum({1, 65535}, {1, 65534});
    // The ull suffix matters: 65535 * 65534 is 4294770690, too large for a 32-bit int.
    EXPECT_EQ(str(got), str(bruteNearest(65534 + 65535, 65535ull * 65534)));
}

TEST(AddDelays, OverflowingSumsAreTheNearestFractionThatFits) {
    std::mt19937 rng(12345);
    int overflowed = 0;
    // Stops at 60 overflowing sums because each one costs a search over 65535 denominators.
    for (int i = 0; i < 400 && overflowed < 60; ++i) {
        // Denominators run from 1 to 65535, which keeps out zero and its special meaning. Braces
        // evaluate left to right, so the fixed seed gives the same pairs on each run.
        FrameDelay a{static_cast<std::uint16_t>(rng()), static_cast<std::uint16_t>(rng() % 65535 + 1)};
        FrameDelay b{static_cast<std::uint16_t>(rng()), static_cast<std::uint16_t>(rng() % 65535 + 1)};
        const std::uint64_t num = std::uint64_t{b.delay_num} * a.delay_den + std::uint64_t{a.delay_num} * b.delay_den;
        const std::uint64_t den = std::uint64_t{a.delay_den} * b.delay_den;
        // Equal denominators are added without cross-multiplying, so num and den would not mirror
        // that path.
        if (a.delay_den == b.delay_den) continue;
        std::uint64_t n = num, d = den;
        // Equal parts become 1/1 even when they share a factor other than 2, 3 or 5. The loops
        // below end for n = 0 too, since den is at least 1 and runs out of each factor.
        if (n == d) n = d = 1;
        while (n % 2 == 0 && d % 2 == 0) n /= 2, d /= 2;
        while (n % 3 == 0 && d % 3 == 0) n /= 3, d /= 3;
        while (n % 5 == 0 && d % 5 == 0) n /= 5, d /= 5;
        if (n <= 65535 && d <= 65535) continue;  // the plain steps suffice
        ++overflowed;
        EXPECT_EQ(str(sum(a, b)), str(bruteNearest(num, den))) << str(a) << " + " << str(b);
    }
    // Without this the test could pass with nearly every pair skipped.
    EXPECT_GE(overflowed, 30);
}

struct MergeCase {
    std::string frames;  // one letter per slot 1..N: equal letters are equal canvases
    std::string want;    // the kept letters
    // Each input delay is 1/10, so an entry equals the number of slots merged into that frame.
    std::vector<int> want_tenths;
    // Merging stops once this many frames are left: AABBCC with 5 has room for one merge, which
    // goes to the A pair. An input already shorter stays as it is.
    std::uint32_t min_frames = 0;
};

TEST(MergeIdenticalFrames, RunsCollapseIntoTheirFirstFrame) {
    const MergeCase cases[] = {
        {"AAABC", "ABC", {3, 1, 1}},     // slots 1-3 identical; later frames move down by two
        {"ABBB", "AB", {1, 3}},          // a run at the end
        {"ABA", "ABA", {1, 1, 1}},       // only neighbours merge
        {"AA", "A", {2}},                //
        {"AABBAA", "ABA", {2, 2, 2}},    //
        {"A", "A", {1}},                 // one frame: nothing to do
        {"ABCD", "ABCD", {1, 1, 1, 1}},  //
        // A minimum stops merging there: the earliest identical frames merge.
        {"AAAAAAB", "AAAAB", {3, 1, 1, 1, 1}, 5},
        {"AAAAAA", "AAAAA", {2, 1, 1, 1, 1}, 5},
        {"AAAAA", "AAAAA", {1, 1, 1, 1, 1}, 5},
        {"ABCD", "ABCD", {1, 1, 1, 1}, 5},
        {"AABBCC", "ABBCC", {2, 1, 1, 1, 1}, 5},
        {"AABBCC", "ABC", {2, 2, 2}, 3},
        {"AABBCC", "ABC", {2, 2, 2}, 1},
    };
    ThreadPool pool;
    ASSERT_EQ(pool.start(3, 64), 0);
    for (const MergeCase& c : cases)
        for (ThreadPool* with : {static_cast<ThreadPool*>(nullptr), &pool})
            for (const bool rects : {false, true}) {
                // Frames of 16 gray pixels that differ only in the first; with
                // rects, slot k's changed rectangle is 0,0 (k)x1 (empty where it
                // equals the slot before), so it tells which slot it came from.
                const std::size_t frame_size = 16;
                const std::uint32_t n = static_cast<std::uint32_t>(c.frames.size());
                std::vector<std::uint8_t> block((n + 1) * frame_size, 0xEE);
                std::vector<FrameDelay> delays(n + 1, FrameDelay{1, 10});
                std::vector<PixelRect> changed(n + 1);
                delays[0] = {7, 7};
                for (std::uint32_t k = 1; k <= n; ++k) {
                    block[k * frame_size] = static_cast<std::uint8_t>(c.frames[k - 1]);
                    if (k == 1 || c.frames[k - 1] != c.frames[k - 2]) changed[k] = {0, 0, k, 1};
                }
                CanvasLayout layout;
                ASSERT_EQ(makeCanvasLayout(16, 1, 1, n + 1, layout), 0);
                const std::uint32_t kept = mergeIdenticalFrames(block.data(), layout, delays.data(), n, with,
                                                                c.min_frames, rects ? changed.data() : nullptr);
                std::string got;
                std::vector<int> tenths;
                for (std::uint32_t k = 1; k <= kept; ++k) {
                    got.push_back(static_cast<char>(block[k * frame_size]));
                    EXPECT_EQ(delays[k].delay_den, 10) << c.frames;
                    tenths.push_back(delays[k].delay_num);
                    // A kept slot's rectangle moved with it (an unchanged one
                    // kept only under a minimum is empty).
                    if (rects && !changed[k].empty()) {
                        EXPECT_EQ(c.frames[changed[k].x1 - 1], got.back()) << c.frames << " slot " << k;
                    }
                }
                EXPECT_EQ(got, c.want) << c.frames << (rects ? " with rectangles" : "");
                EXPECT_EQ(tenths, c.want_tenths) << c.frames << (rects ? " with rectangles" : "");
                EXPECT_EQ(block[0], 0xEE) << "slot 0 never takes part";
                EXPECT_EQ(str(delays[0]), "7/7");
            }
}

// Clearing has to come first: slots 1 and 2 become equal only once their transparent pixels are
// zeroed. Slot 0 is cleared as well and then equals both, yet its pixels stay out of the merge.
TEST(PrepareFrames, ClearsTransparentColoursThenMergesButNeverTheDefaultImage) {
    // RGBA, 2 pixels; slot 0 is a hidden default image equal to frame 1.
    // Frames 1 and 2 differ only in the colour of a transparent pixel.
    std::vector<std::uint8_t> block = {
        9, 9, 9, 255, 1, 2, 3, 0,  // slot 0
        9, 9, 9, 255, 4, 5, 6, 0,  // slot 1
        9, 9, 9, 255, 7, 8, 9, 0,  // slot 2
        1, 1, 1, 255, 0, 0, 0, 0,  // slot 3
    };
    std::vector<FrameDelay> delays = {{0, 0}, {1, 10}, {1, 10}, {1, 10}};
    testing::RecordingProgress progress;
    const std::uint32_t n = prepareFrames(block.data(), delays.data(), 2, 1, 0, 3, 6, progress);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(std::vector<std::uint8_t>(block.begin(), block.begin() + 8),
              (std::vector<std::uint8_t>{9, 9, 9, 255, 0, 0, 0, 0}));
    EXPECT_EQ(str(delays[1]), "2/10");
    EXPECT_EQ(block[16], 1) << "frame 3 moved down to slot 2";
    // 144 is 48 * 3, one more than the two frames kept, in line with 48 * 11 = 528 for ten frames
    // below.
    EXPECT_EQ(progress.events, (std::vector<std::string>{"range 144", "position 6"}));

    // Gray+alpha: the gray byte of a transparent pixel is cleared; gray input is left alone.
    std::vector<std::uint8_t> ga = {5, 0, 6, 1};
    CanvasLayout layout;
    ASSERT_EQ(makeCanvasLayout(2, 1, 2, 1, layout), 0);
    clearTransparentColours(ga.data(), layout, 0, 0, 4);
    EXPECT_EQ(ga, (std::vector<std::uint8_t>{0, 0, 6, 1}));
    // The layout below reads these bytes as four gray levels without alpha, so the zeros are black
    // pixels, not transparency.
    std::vector<std::uint8_t> gray = {5, 0, 6, 0};
    ASSERT_EQ(makeCanvasLayout(4, 1, 1, 1, layout), 0);
    clearTransparentColours(gray.data(), layout, 0, 0, 0);
    EXPECT_EQ(gray, (std::vector<std::uint8_t>{5, 0, 6, 0}));
}

// With no frames, slot 0 is the whole input; the return value counts frames and so is 0.
TEST(PrepareFrames, PlainImageGetsRangeFortyEight) {
    std::vector<std::uint8_t> block = {1, 2, 3, 4};
    std::vector<FrameDelay> delays(1);
    testing::RecordingProgress progress;
    EXPECT_EQ(prepareFrames(block.data(), delays.data(), 2, 2, 0, 0, 0, progress), 0u);
    EXPECT_EQ(progress.events, (std::vector<std::string>{"range 48", "position 2"}));
}

TEST(ProgressScale, HugeFrameCountsKeepTheBarInThirtyTwoBits) {
    const ProgressScale small = progressScale(10);
    EXPECT_EQ(small.maximum, 528u);
    EXPECT_EQ(small.divisor, 1u);
    const ProgressScale huge = progressScale(UINT32_MAX);
    // One more than UINT32_MAX is 2^32, so the count must be widened before adding or it would
    // wrap to 0.
    EXPECT_EQ(huge.maximum, 48ull << 32);
    // A divisor of 48 would give exactly 2^32, one too many, so at least 49 is needed.
    EXPECT_LE(huge.maximum / huge.divisor, UINT32_MAX);
}

}  // namespace
}  // namespace kinetrim
