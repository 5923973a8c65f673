/*
 * Tests whether two animations display the same thing, whatever their frames and bytes look like.
 * sameDisplayedAnimation compares animations already loaded, and compareDisplayedFiles compares
 * two files given as bytes. Small 2x1 animations, built in memory or as PNG files, pin down single
 * differences; corpus files then put both checks to work on real input. There the comparison of
 * loaded animations is the reference that the file comparison must agree with. The corpus tests
 * skip themselves when no corpus is found.
 */
#include "job/verify.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>

#include "core/progress.h"
#include "job/job.h"
#include "reader/reader.h"
#include "tests/job/checked_job.h"
#include "tests/support/png_builder.h"

namespace kinetrim {
namespace {

// An RGBA animation of 2x1 canvases; frames[k] gives slot k+1's two pixels.
Animation rgbaAnimation(const std::vector<std::array<std::uint32_t, 2>>& frames, const std::vector<FrameDelay>& delays,
                        std::uint32_t plays = 0) {
    // A canvas is 2 x 1 x 4 = 8 bytes, and there is one slot more than there are frames: the
    // frames start at slot 1, so slot 0 is allocated but not filled. delays must be at least as
    // long as frames.
    Animation a;
    a.width = 2;
    a.height = 1;
    a.colour_type = 6;
    a.num_frames = static_cast<std::uint32_t>(frames.size());
    a.num_plays = plays;
    a.first_slot = 1;
    // EXPECT rather than ASSERT, since ASSERT can only be used in a function that returns void.
    EXPECT_EQ(allocateArray(a.rgba_canvases, 8 * (frames.size() + 1)), 0);
    EXPECT_EQ(allocateArray(a.delays, frames.size() + 1), 0);
    for (std::size_t k = 0; k < frames.size(); ++k) {
        // The top byte of a pixel comes first: 0xFF0000FF is stored as FF 00 00 FF, opaque red.
        for (int p = 0; p < 2; ++p)
            for (int c = 0; c < 4; ++c)
                a.rgba_canvases[(k + 1) * 8 + p * 4 + c] = static_cast<std::uint8_t>(frames[k][p] >> (24 - 8 * c));
        a.delays[k + 1] = delays[k];
    }
    return a;
}

// In a, the first two frames differ only in the colour of a fully transparent pixel, so they show
// as one of 1/10 + 1/10 = 2/10 s. The last delay, 5/0, means 5/100 = 1/20 s. Both match b.
TEST(Verify, MergedRunsAndTransparentColoursCompareEqual) {
    const Animation a = rgbaAnimation({{0xFF0000FF, 0x00000000}, {0xFF0000FF, 0x12345600}, {0x00FF00FF, 0}},
                                      {{1, 10}, {1, 10}, {5, 0}});
    const Animation b = rgbaAnimation({{0xFF0000FF, 0}, {0x00FF00FF, 0x000000000}}, {{2, 10}, {1, 20}});
    std::string why;
    EXPECT_TRUE(sameDisplayedAnimation(a, b, &why)) << why;
}

TEST(Verify, DifferencesAreFound) {
    // Each case below departs from this base in one respect, so a missed difference points to the
    // check that failed to see it.
    const Animation base = rgbaAnimation({{0xFF0000FF, 0}, {0x00FF00FF, 0}}, {{1, 10}, {1, 10}});
    struct Case {
        const char* name;
        Animation other;
    } cases[] = {
        {"pixel", rgbaAnimation({{0xFF0000FF, 0}, {0x00FF01FF, 0}}, {{1, 10}, {1, 10}})},
        {"alpha", rgbaAnimation({{0xFF0000FF, 0}, {0x00FF00FE, 0}}, {{1, 10}, {1, 10}})},
        {"delay", rgbaAnimation({{0xFF0000FF, 0}, {0x00FF00FF, 0}}, {{1, 10}, {2, 10}})},
        {"plays", rgbaAnimation({{0xFF0000FF, 0}, {0x00FF00FF, 0}}, {{1, 10}, {1, 10}}, 3)},
        {"count", rgbaAnimation({{0xFF0000FF, 0}}, {{1, 10}})},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_FALSE(sameDisplayedAnimation(base, c.other, &why)) << c.name;
        EXPECT_FALSE(why.empty()) << c.name;
    }
}

// Two equal frames show as one image, and an image that never changes looks the same whatever its
// delay or play count.
TEST(Verify, SingleImageIgnoresDelayAndPlays) {
    const Animation a = rgbaAnimation({{0xFF0000FF, 0}, {0xFF0000FF, 0}}, {{1, 10}, {1, 10}}, 2);
    // A still image has its canvas in slot 0, so one canvas of 8 bytes and one delay suffice.
    Animation still;
    still.width = 2;
    still.height = 1;
    still.colour_type = 6;
    ASSERT_EQ(allocateArray(still.rgba_canvases, 8), 0);
    ASSERT_EQ(allocateArray(still.delays, 1), 0);
    // Only red and alpha of the first pixel are set. The match needs the other bytes to be zero as
    // allocated, above all the second pixel's alpha.
    still.rgba_canvases[0] = 0xFF;
    still.rgba_canvases[3] = 0xFF;
    EXPECT_TRUE(sameDisplayedAnimation(a, still));
}

// A load that keeps one canvas block (the native one of exact gray, RGB and
// palette input) displays what the load of both blocks displays, for every
// corpus file small enough to load twice; and a pixel or a palette colour
// changed in the native block is seen.
TEST(Verify, OneBlockLoadsDisplayWhatBothBlocksDisplay) {
    const auto dir = testing::corpusDir();
    if (dir.empty()) GTEST_SKIP() << "no corpus";
    const bool sanitized = testing::sanitizedBuild();
    NullProgress quiet;
    LoadOptions one_block;
    one_block.blocks = CanvasBlocks::EncoderInput;
    // Counted so that the test cannot pass by skipping nearly all files; the minimums are checked
    // at the end.
    std::size_t compared = 0, native_only = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".png" && ext != ".apng")) continue;
        if (sanitized && entry.file_size() > 100 * 1024) continue;
        const testing::Bytes file = testing::readFile(entry.path());
        Animation one;
        // A file that does not load is passed over here, but once this load succeeds the one with
        // both blocks must succeed too.
        if (loadAnimationFromMemory(file.data(), file.size(), one, quiet, one_block) != 0) continue;
        // Both blocks of the largest recordings would take gigabytes.
        if (std::uint64_t{one.width} * one.height * 4 * (std::uint64_t{one.num_frames} + 1) > (std::uint64_t{1} << 29))
            continue;
        Animation both;
        ASSERT_EQ(loadAnimationFromMemory(file.data(), file.size(), both, quiet), 0) << entry.path();
        std::string why;
        EXPECT_TRUE(sameDisplayedAnimation(one, both, &why)) << entry.path() << ": " << why;
        ++compared;
        // The changes below are made in the native block, so they are tried only where no RGBA
        // block was loaded beside it.
        if (!one.rgba_canvases.empty() || one.colour_type == 4) continue;
        ++native_only;
        // The first displayed frame's first pixel, and then its colour.
        const std::uint64_t at = (one.num_frames == 0 ? 0 : 1) * std::uint64_t{one.width} * one.height;
        if (one.colour_type == 3) {
            // at counts pixels. A palette pixel is one byte, so it serves as the offset as it is;
            // the other colour types multiply it by their pixel size.
            const std::uint8_t index = one.native_canvases[at];
            // A change to a fully transparent colour would not show, so it could not be expected
            // to be found.
            if (index >= one.palette_count || one.trns[index] == 0) continue;
            one.palette[index][0] ^= 0x80;
            EXPECT_FALSE(sameDisplayedAnimation(one, both)) << entry.path() << ": palette colour";
            // The same XOR again restores the colour. Otherwise the index check below would find a
            // difference even if it missed the new index.
            one.palette[index][0] ^= 0x80;
            // Another entry of another colour.
            for (std::uint32_t other = 0; other < one.palette_count; ++other) {
                // An entry with the same colour and alpha displays the same pixel, so it would
                // rightly compare equal.
                if (std::memcmp(one.palette[other], one.palette[index], 3) == 0 && one.trns[other] == one.trns[index])
                    continue;
                one.native_canvases[at] = static_cast<std::uint8_t>(other);
                EXPECT_FALSE(sameDisplayedAnimation(one, both)) << entry.path() << ": index";
                break;
            }
            continue;
        }
        // Flips one bit in the first byte of the pixel. Nothing is restored, since this animation
        // is not used after the check.
        one.native_canvases[at * nativeBytesPerPixel(one.colour_type)] ^= 0x40;
        EXPECT_FALSE(sameDisplayedAnimation(one, both)) << entry.path() << ": pixel";
    }
    EXPECT_GT(compared, 100u);
    EXPECT_GT(native_only, 50u);
}

// The same animations as files: 2x1 RGBA frames, frame 1 the default image.
testing::Bytes rgbaFile(const std::vector<std::array<std::uint32_t, 2>>& frames, const std::vector<FrameDelay>& delays,
                        std::uint32_t plays = 0) {
    testing::PngBuilder b;
    b.ihdr(2, 1, 8, 6).actl(static_cast<std::uint32_t>(frames.size()), plays);
    for (std::size_t k = 0; k < frames.size(); ++k) {
        testing::Bytes row;
        for (int p = 0; p < 2; ++p)
            for (int c = 0; c < 4; ++c) row.push_back(static_cast<std::uint8_t>(frames[k][p] >> (24 - 8 * c)));
        // Written before the image data, also for the first frame: this order is what makes the
        // IDAT image part of the animation.
        b.fctl(2, 1, 0, 0, delays[k].delay_num, delays[k].delay_den);
        const testing::Bytes data = testing::imageData(row, 8);
        if (k == 0)
            b.idat(data);
        else
            b.fdat(data);
    }
    return b.iend().bytes;
}

DisplayCheck compareFiles(const testing::Bytes& a, const testing::Bytes& b, std::string* why = nullptr) {
    return compareDisplayedFiles(a.data(), a.size(), b.data(), b.size(), why);
}

// Repeats the cases for loaded animations on files, and also fixes the exact reason. Frames in the
// reasons are numbered from 1 as displayed, after equal neighbours are merged.
TEST(VerifyFiles, SideBySideFindsWhatTheWholeComparisonFinds) {
    const testing::Bytes base = rgbaFile({{0xFF0000FF, 0}, {0x00FF00FF, 0}}, {{1, 10}, {1, 10}});
    std::string why;
    EXPECT_EQ(compareFiles(rgbaFile({{0xFF0000FF, 0x00000000}, {0xFF0000FF, 0x12345600}, {0x00FF00FF, 0}},
                                    {{1, 10}, {1, 10}, {5, 0}}),
                           rgbaFile({{0xFF0000FF, 0}, {0x00FF00FF, 0x000000000}}, {{2, 10}, {1, 20}}), &why),
              DisplayCheck::Same)
        << why;
    struct Case {
        const char* name;
        testing::Bytes other;
        const char* reason;
    } cases[] = {
        {"pixel", rgbaFile({{0xFF0000FF, 0}, {0x00FF01FF, 0}}, {{1, 10}, {1, 10}}), "frame 2 differs"},
        {"alpha", rgbaFile({{0xFF0000FF, 0}, {0x00FF00FE, 0}}, {{1, 10}, {1, 10}}), "frame 2 differs"},
        {"delay", rgbaFile({{0xFF0000FF, 0}, {0x00FF00FF, 0}}, {{1, 10}, {2, 10}}), "delay of frame 2 differs"},
        {"plays", rgbaFile({{0xFF0000FF, 0}, {0x00FF00FF, 0}}, {{1, 10}, {1, 10}}, 3), "play counts differ"},
        {"count", rgbaFile({{0xFF0000FF, 0}}, {{1, 10}}), "displayed frame counts differ: 2 and 1"},
        {"longer", rgbaFile({{0xFF0000FF, 0}, {0x00FF00FF, 0}, {0xFF0000FF, 0}}, {{1, 10}, {1, 10}, {1, 10}}),
         "displayed frame counts differ: 2 and 3"},
    };
    // One string takes the reasons of all cases, so a reason left over from the case before would
    // fail the comparison.
    for (const Case& c : cases) {
        EXPECT_EQ(compareFiles(base, c.other, &why), DisplayCheck::Differ) << c.name;
        EXPECT_EQ(why, c.reason) << c.name;
    }
    // A single displayed image: delays and plays do not count.
    const testing::Bytes twice = rgbaFile({{0xFF0000FF, 0}, {0xFF0000FF, 0}}, {{1, 10}, {1, 10}}, 2);
    EXPECT_EQ(compareFiles(twice, rgbaFile({{0xFF0000FF, 0}}, {{7, 10}}), &why), DisplayCheck::Same) << why;
    // What does not load is told apart by side.
    const testing::Bytes broken(base.begin(), base.begin() + 40);
    EXPECT_EQ(compareFiles(broken, base), DisplayCheck::FirstUnloadable);
    EXPECT_EQ(compareFiles(base, broken), DisplayCheck::SecondUnloadable);
}

// Every corpus file against its optimized output, and against the output of
// the file before it: the side-by-side check agrees with the whole one.
TEST(VerifyFiles, CorpusOutputsAgreeWithTheWholeComparison) {
    const auto dir = testing::corpusDir();
    if (dir.empty()) GTEST_SKIP() << "no corpus";
    // Each file is optimized as well as loaded, so the size limit is far lower in sanitized
    // builds.
    const std::uintmax_t limit = testing::sanitizedBuild() ? 8000 : 120000;
    NullProgress quiet;
    NullHooks hooks;
    std::size_t compared = 0;
    testing::Bytes previous_output;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".png" && ext != ".apng") || entry.file_size() > limit) continue;
        const testing::Bytes file = testing::readFile(entry.path());
        Animation input;
        if (loadAnimationFromMemory(file.data(), file.size(), input, quiet) != 0) continue;
        if (std::uint64_t{input.width} * input.height * 5 * (std::uint64_t{input.num_frames} + 1) > (1u << 28))
            continue;
        testing::Bytes output;
        JobOptions options;
        options.threads = 1;
        // The output goes to this buffer, which is why the job gets an empty output path.
        options.memory_output = &output;
        ASSERT_EQ(testing::runCheckedJob(entry.path(), "", quiet, hooks, options).outcome, JobOutcome::Done)
            << entry.path();
        std::string why;
        // The optimizer may change the bytes and the frames, but not what is displayed.
        EXPECT_EQ(compareFiles(file, output, &why), DisplayCheck::Same) << entry.path() << ": " << why;
        if (!previous_output.empty()) {
            Animation other;
            ASSERT_EQ(loadAnimationFromMemory(previous_output.data(), previous_output.size(), other, quiet), 0);
            // No outcome is prescribed for this pair, since neighbouring files may or may not look
            // alike; the two checks only have to agree.
            const bool same = sameDisplayedAnimation(input, other);
            EXPECT_EQ(compareFiles(file, previous_output) == DisplayCheck::Same, same) << entry.path();
        }
        // Replaced only after the comparison above, which needs the output of the file before.
        previous_output = output;
        ++compared;
    }
    // Guards against a pass in which almost nothing was compared; the lower minimum matches the
    // lower size limit of sanitized builds.
    EXPECT_GT(compared, testing::sanitizedBuild() ? 30u : 150u);
}

}  // namespace
}  // namespace kinetrim
