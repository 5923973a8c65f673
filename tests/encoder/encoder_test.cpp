/*
 * Builds small synthetic animations, runs them through writeOptimized and checks that the
 * resulting PNG still shows the same pictures for the same times. Most tests fill an Input slot by
 * slot, call encode for an in-memory result with stats and decoded chunks, and combine
 * displayMismatch with checks of chunk order, frame ops or rectangles. Pixels come from fixed
 * formulas or seeded noise, so a failing case can be rerun. The other tests cover progress events,
 * or call writeOptimized directly for file output, refused input and failures.
 */
#include "encoder/encoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/chunk_stream.h"
#include "tests/encoder/fixtures.h"
#include "tests/support/png_builder.h"

#ifdef __linux__
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kinetrim {
namespace {

using testing::Encoded;
using testing::Input;
using testing::noise;
using testing::Scene;
using Bytes = std::vector<std::uint8_t>;

// "IHDR acTL tRNS IDAT fcTL0 fdAT1 IEND": chunk types with their sequence numbers.
std::string chunkSequence(const testing::Decoded& d) {
    std::string out;
    for (const testing::Chunk& c : d.chunks) {
        if (!out.empty()) out += ' ';
        out += c.type;
        // Both chunk types begin with a four-byte big-endian sequence number; a payload too short
        // to hold one is listed by type alone.
        if ((c.type == "fcTL" || c.type == "fdAT") && c.data.size() >= 4)
            out += std::to_string(peekBE32(c.data.data()));
    }
    return out;
}

// Repeats the levels base to base + 2 over slot k, one byte per pixel in 8-bit gray: base 40 gives
// 40, 41, 42, 40. The pattern depends on i alone, so two different bases differ in every pixel.
void fillGray(Input& in, std::uint32_t k, std::uint8_t base) {
    for (std::size_t i = 0; i < in.frameSize(); ++i) in.slot(k)[i] = static_cast<std::uint8_t>(base + i % 3);
}

// The constraints a platform's rules put on the encoder: the output still
// shows the input's animation.
TEST(WriteOptimized, AllowedColourTypesAndAMinimumFrameCountConstrainTheOutput) {
    // Seven frames of opaque grays, frames 2 and 3 like frame 1, 6 and 7 like 5.
    Input gray(6, 4, 6, 7, 1);
    // look maps frames 1 to 7 to 1, 1, 1, 4, 5, 5, 5, so three pictures are left once repeats
    // merge. Red, green and blue are equal and alpha is full, which is what lets RGBA input drop
    // to gray.
    for (std::uint32_t k = 1; k <= 7; ++k) {
        const std::uint32_t look = k <= 3 ? 1 : k <= 5 ? k : 5;
        for (std::uint32_t i = 0; i < 24; ++i) {
            const auto v = static_cast<std::uint8_t>(10 * look + i % 4);
            std::uint8_t* p = gray.slot(k) + 4 * i;
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    }
    // Thirty colours in RGBA: palette-sized.
    Input colours(6, 5, 6, 2, 1);
    // Green holds k, so the two frames share no colour and cannot merge; their 60 colours together
    // still fit a 256-entry palette.
    for (std::uint32_t k = 1; k <= 2; ++k)
        for (std::uint32_t i = 0; i < 30; ++i) {
            std::uint8_t* p = colours.slot(k) + 4 * i;
            p[0] = static_cast<std::uint8_t>(8 * i), p[1] = static_cast<std::uint8_t>(k), p[2] = 7, p[3] = 255;
        }
    // min_frames limits merging and adds no frames: of the four repeats in gray, a minimum of 5
    // lets two merge, and 20 is more than the input has, so all 7 stay. want_type is the PNG
    // colour type number: 0 gray, 2 RGB, 3 palette.
    struct Case {
        const char* name;
        const Input* in;
        ColourTypeSet allowed;
        std::uint32_t min_frames;
        std::uint8_t want_type;
        std::uint32_t want_frames;
    } cases[] = {
        {"gray, unconstrained", &gray, kAnyColourType, 0, 0, 3},
        {"gray, RGB or RGBA, at least 5 frames", &gray, colourTypeBit(2) | colourTypeBit(6), 5, 2, 5},
        {"gray, at least 20 frames: none merged", &gray, kAnyColourType, 20, 0, 7},
        {"palette-sized, unconstrained", &colours, kAnyColourType, 0, 3, 2},
        {"palette-sized, no palette", &colours, kAnyColourType & ~colourTypeBit(3), 0, 2, 2},
    };
    for (const Case& c : cases) {
        EncodeOptions options;
        options.allowed_colour_types = c.allowed;
        options.min_frames = c.min_frames;
        const Encoded out = encode(*c.in, nullptr, options);
        ASSERT_EQ(out.status, 0) << c.name;
        EXPECT_EQ(out.stats.colour_type, c.want_type) << c.name;
        EXPECT_EQ(out.stats.frames_written, c.want_frames) << c.name;
        EXPECT_EQ(testing::displayMismatch(*c.in, out), "") << c.name;
    }
}

TEST(WriteOptimized, ChunkSequencesAndSequenceNumbers) {
    // With first_slot 0, slot 0 is the whole picture when there are no frames, otherwise a default
    // image outside the animation. With first_slot 1, frame 1 goes into IDAT and takes an fcTL but
    // no fdAT. Both chunk types draw from one counter, which is why frame 2 then has fcTL1 and
    // fdAT2.
    struct Case {
        const char* name;
        std::uint32_t first_slot, num_frames;
        const char* want;
    } cases[] = {
        {"still PNG", 0, 0, "IHDR tRNS IDAT IEND"},
        {"default image is the only frame", 1, 1, "IHDR tRNS IDAT IEND"},
        {"hidden default image and one frame", 0, 1, "IHDR acTL tRNS IDAT fcTL0 fdAT1 IEND"},
        {"default image is frame 1", 1, 3, "IHDR acTL tRNS fcTL0 IDAT fcTL1 fdAT2 fcTL3 fdAT4 IEND"},
        {"hidden default image and two frames", 0, 2, "IHDR acTL tRNS IDAT fcTL0 fdAT1 fcTL2 fdAT3 IEND"},
    };
    for (const Case& c : cases) {
        Input in(5, 4, 0, c.num_frames, c.first_slot);  // gray: a free level gives a tRNS key
        in.num_plays = 3;
        for (std::uint32_t k = c.first_slot; k <= c.num_frames; ++k) fillGray(in, k, static_cast<std::uint8_t>(40 * k));
        const Encoded out = encode(in);
        ASSERT_EQ(out.status, 0) << c.name;
        ASSERT_EQ(out.decoded.error, "") << c.name;
        EXPECT_EQ(chunkSequence(out.decoded), c.want) << c.name;
        EXPECT_EQ(testing::displayMismatch(in, out), "") << c.name;
        EXPECT_EQ(out.stats.output_bytes, out.bytes.size());
        EXPECT_EQ(out.stats.default_bytes, out.bytes.size());
        EXPECT_EQ(out.stats.frames_written, out.decoded.controls.size());
        EXPECT_EQ(out.stats.colour_type, 0);
        if (out.decoded.animated) {
            EXPECT_EQ(out.decoded.num_plays, 3u);
        }
    }

    // The single frame after a hidden default image: whole canvas, delay of entry 1, NONE, SOURCE.
    Input in(5, 4, 0, 1, 0);
    fillGray(in, 0, 0);
    fillGray(in, 1, 90);
    in.delays[1] = {3, 7};
    const Encoded out = encode(in);
    ASSERT_EQ(out.decoded.controls.size(), 1u);
    const testing::FrameControl& f = out.decoded.controls[0];
    EXPECT_EQ(f.x_offset, 0u);
    EXPECT_EQ(f.y_offset, 0u);
    EXPECT_EQ(f.width, 5u);
    EXPECT_EQ(f.height, 4u);
    EXPECT_EQ(f.delay_num, 3);
    EXPECT_EQ(f.delay_den, 7);
    EXPECT_EQ(f.dispose_op, 0);
    EXPECT_EQ(f.blend_op, 0);
}

// Pins the exact order of events. The range is 48 for the still and 4 * 48 = 192 for three frames,
// so slot 0 counts although first_slot is 1. Percentages are position over range, cut down to a
// whole number: 53 / 192 is 27.6 % and shows as 27. The first position comes without a text, and
// the last equals the range.
TEST(WriteOptimized, ProgressPositionsAndTexts) {
    {
        Input in(3, 3, 0, 0, 0);
        testing::RecordingProgress progress;
        ASSERT_EQ(encode(in, &progress).status, 0);
        EXPECT_EQ(progress.events, (std::vector<std::string>{"range 48", "position 2", "position 47", "text 97 %",
                                                             "position 48", "text 100 %"}));
    }
    {
        Input in(3, 3, 0, 3, 1);
        for (std::uint32_t k = 1; k <= 3; ++k) fillGray(in, k, static_cast<std::uint8_t>(k * 30));
        testing::RecordingProgress progress;
        ASSERT_EQ(encode(in, &progress).status, 0);
        EXPECT_EQ(progress.events,
                  (std::vector<std::string>{"range 192", "position 8", "position 53", "text 27 %", "position 98",
                                            "text 51 %", "position 143", "text 74 %", "position 188", "text 97 %",
                                            "position 192", "text 100 %"}));
    }
}

// The reduction scenes (tests/support/scenes.h): 32 x 24, six frames.
constexpr std::uint32_t kWidth = 32, kHeight = 24, kFrames = 6;

Input build(const Scene& fx) {
    Input in(fx.width, fx.height, fx.colour_type, fx.frames, fx.first_slot);
    in.num_plays = 2;
    testing::setColours(in, fx);
    for (std::uint32_t k = fx.first_slot; k <= fx.frames; ++k) {
        for (std::uint32_t y = 0; y < fx.height; ++y)
            for (std::uint32_t x = 0; x < fx.width; ++x) fx.paint(k, x, y, in.at(k, x, y));
        // Odd frames last k/10 and even ones k/100, so neighbouring frames differ in denominator
        // and a merge has to convert before it adds. Slot 0 is skipped because it has no display
        // time.
        if (k > 0) in.delays[k] = {static_cast<std::uint16_t>(k), static_cast<std::uint16_t>(k % 2 ? 10 : 100)};
    }
    return in;
}

TEST(WriteOptimized, EveryColourPathShowsTheSameAnimation) {
    std::set<std::pair<int, int>> dispose_blend;
    for (const Scene& fx : testing::reductionScenes()) {
        const Input in = build(fx);
        const Encoded out = encode(in);
        ASSERT_EQ(out.status, 0) << fx.name;
        EXPECT_EQ(out.stats.colour_type, fx.want_type) << fx.name;
        EXPECT_EQ(testing::displayMismatch(in, out), "") << fx.name;
        const auto& controls = out.decoded.controls;
        ASSERT_EQ(controls.size(), kFrames - 1) << fx.name << ": frames 3 and 4 merge";
        // Both sides are in hundredths: 30 + 4 = 34. Scaling the output's fraction accepts 34/100
        // as well as the reduced 17/50.
        EXPECT_EQ(controls[2].delay_num * 100 / controls[2].delay_den, 3 * 100 / 10 + 4 * 100 / 100)
            << fx.name << ": delays 3/10 + 4/100";
        // Frame 1 is whole and SOURCE, never PREVIOUS; the last frame keeps NONE.
        EXPECT_EQ(controls[0].width, kWidth);
        EXPECT_EQ(controls[0].height, kHeight);
        EXPECT_EQ(controls[0].blend_op, 0);
        EXPECT_NE(controls[0].dispose_op, 2);
        EXPECT_EQ(controls.back().dispose_op, 0);
        // Scenes without a transparent value are found by the text in their name, so renaming one
        // can drop these two checks. OVER needs such a value to leave pixels alone, and BACKGROUND
        // clears its area to transparent.
        const bool keyless = std::string(fx.name).find("no key") != std::string::npos;
        for (const auto& c : controls) {
            dispose_blend.insert({c.dispose_op, c.blend_op});
            if (keyless) {
                EXPECT_EQ(c.blend_op, 0) << fx.name;
                EXPECT_NE(c.dispose_op, 1) << fx.name;
            }
        }
        // The same input twice in one process gives the same bytes.
        EXPECT_EQ(encode(in).bytes, out.bytes) << fx.name;
    }
    // The fixtures reach every kind of candidate.
    bool background = false, previous = false, over = false;
    for (const auto& [dispose, blend] : dispose_blend) {
        background |= dispose == 1;
        previous |= dispose == 2;
        over |= blend == 1;
    }
    EXPECT_TRUE(background);
    EXPECT_TRUE(previous);
    EXPECT_TRUE(over);
}

TEST(WriteOptimized, RandomScenesShowTheSameAnimation) {
    // Sprites on a transparent or opaque ground that appear, move and vanish
    // at random: enough variety that each dispose_op follows each other one.
    std::set<std::pair<int, int>> dispose_pairs;
    int blended = 0;
    for (std::uint32_t seed = 0; seed < 300; ++seed) {
        std::uint32_t draw = 0;
        // A scene depends on its seed alone, so the number in a failure message is enough to
        // rebuild it. An added or removed next() changes everything drawn after it in that scene.
        auto next = [&] { return noise(seed, draw++); };
        const std::uint8_t types[] = {6, 6, 2, 3, 4, 0};
        const std::uint8_t type = types[seed % 6];
        Input in(12 + next() % 10, 8 + next() % 10, type, 4 + next() % 6, next() % 2);
        const std::uint32_t bpp = nativeBytesPerPixel(type);
        if (type == 3) in.setPalette({0, 0, 0, 200, 0, 0, 0, 200, 0, 0, 0, 200, 90, 90, 90}, {0, 255, 255, 100});
        if (type == 2 && seed % 4 == 0) in.setTrns({0, 0, 0, 0, 0, 0});
        if (type == 0 && seed % 4 == 0) in.setTrns({0, 0});
        // A palette of pixel values to paint with: index 0 is the ground.
        std::vector<Bytes> paints;
        for (int i = 0; i < 5; ++i) {
            Bytes p(bpp);
            for (std::uint32_t b = 0; b < bpp; ++b) p[b] = static_cast<std::uint8_t>(next());
            if (type == 3) p[0] = static_cast<std::uint8_t>(i % 5);
            // Sprites are opaque, except that paint 4 gets alpha 128 when the seed divides by 3.
            // OVER mixes such a pixel with the one below, so these scenes catch an encoder that
            // draws it that way over a visible pixel.
            if ((type == 6 || type == 4) && i > 0) p[bpp - 1] = i == 4 && seed % 3 == 0 ? 128 : 255;
            // Transparent black is also what BACKGROUND leaves behind, so on this ground clearing
            // a sprite restores the frame.
            if ((type == 6 || type == 4) && i == 0) p.assign(bpp, 0);
            paints.push_back(p);
        }
        for (std::uint32_t k = 0; k <= in.num_frames; ++k) {
            for (std::uint32_t y = 0; y < in.height; ++y)
                for (std::uint32_t x = 0; x < in.width; ++x) std::memcpy(in.at(k, x, y), paints[0].data(), bpp);
            const std::uint32_t sprites = next() % 4;
            for (std::uint32_t s = 0; s < sprites; ++s) {
                const std::uint32_t w = 1 + next() % 6, h = 1 + next() % 6;
                const std::uint32_t x0 = next() % in.width, y0 = next() % in.height;
                const Bytes& paint = paints[1 + next() % 4];
                for (std::uint32_t y = y0; y < std::min(in.height, y0 + h); ++y)
                    for (std::uint32_t x = x0; x < std::min(in.width, x0 + w); ++x)
                        std::memcpy(in.at(k, x, y), paint.data(), bpp);
            }
            // Repeating the slot before the last makes A, B, A runs, where restoring with PREVIOUS
            // pays off. k > 1 keeps k - 2 from wrapping.
            if (k > 1 && next() % 5 == 0) std::memcpy(in.slot(k), in.slot(k - 2), in.frameSize());
            // Numerators may be 0, and denominators are 0, 50 or 100. In APNG a denominator of 0
            // counts as 100.
            in.delays[k] = {static_cast<std::uint16_t>(next() % 20), static_cast<std::uint16_t>(next() % 3 * 50)};
        }
        const Encoded out = encode(in);
        ASSERT_EQ(testing::displayMismatch(in, out), "") << "seed " << seed;
        const auto& controls = out.decoded.controls;
        for (std::size_t i = 1; i < controls.size(); ++i) {
            dispose_pairs.insert({controls[i - 1].dispose_op, controls[i].dispose_op});
            blended += controls[i].blend_op;
        }
    }
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
            EXPECT_TRUE(dispose_pairs.count({a, b})) << "no frame disposed with " << a << " before one with " << b;
        }
    }
    EXPECT_GT(blended, 0);
}

TEST(WriteOptimized, EqualCandidatesKeepTheLowestStream) {
    // Every pixel changes in every frame and no changed pixel is the key: the
    // OVER, BACKGROUND and PREVIOUS candidates compress the very rows of the
    // SOURCE candidate over the same rectangle, so stream 0 or 1 must win.
    Input in(16, 8, 0, 3, 1);
    fillGray(in, 1, 10);
    fillGray(in, 2, 50);
    fillGray(in, 3, 90);
    const Encoded out = encode(in);
    ASSERT_EQ(testing::displayMismatch(in, out), "");
    ASSERT_EQ(out.decoded.controls.size(), 3u);
    for (const auto& c : out.decoded.controls) {
        EXPECT_EQ(c.dispose_op, 0);
        EXPECT_EQ(c.blend_op, 0);
        EXPECT_EQ(c.width, 16u);
        EXPECT_EQ(c.height, 8u);
    }
}

TEST(WriteOptimized, ABaseEqualToTheFrameGivesAOnePixelRectangle) {
    // Frames A, B, A: PREVIOUS brings A back, so frame 3 needs only the 1 x 1
    // rectangle at (0, 0) that marks "nothing changed".
    Input in(40, 30, 2, 3, 1);
    for (std::uint32_t k = 1; k <= 3; ++k)
        for (std::size_t i = 0; i < in.frameSize(); ++i) in.slot(k)[i] = static_cast<std::uint8_t>(noise(1, i));
    for (std::uint32_t x = 5; x < 9; ++x) std::memset(in.at(2, x, 12), 0xFF, 3);
    const Encoded out = encode(in);
    ASSERT_EQ(testing::displayMismatch(in, out), "");
    ASSERT_EQ(out.decoded.controls.size(), 3u);
    // controls[1] is frame 2, whose own dispose op removes it before frame 3 is drawn. Frame 3
    // looks different from frame 2 and so cannot merge into it, and an APNG frame cannot be
    // smaller than 1 x 1.
    EXPECT_EQ(out.decoded.controls[1].dispose_op, 2);
    const testing::FrameControl& third = out.decoded.controls[2];
    EXPECT_EQ(third.x_offset, 0u);
    EXPECT_EQ(third.y_offset, 0u);
    EXPECT_EQ(third.width, 1u);
    EXPECT_EQ(third.height, 1u);
}

// Each image has 200 * 150 * 3 = 90,000 bytes, and noise hardly compresses, so at 32768 bytes a
// piece it needs at least three chunks. Slot 0 goes to IDAT and the two frames to fdAT, hence the
// minimums of 3 and 6.
TEST(WriteOptimized, LargeImagesSplitAt32768) {
    Input in(200, 150, 2, 2, 0);
    for (std::uint32_t k = 0; k <= 2; ++k)
        for (std::size_t i = 0; i < in.frameSize(); ++i) in.slot(k)[i] = static_cast<std::uint8_t>(noise(k, i));
    const Encoded out = encode(in);
    ASSERT_EQ(testing::displayMismatch(in, out), "");  // includes the piece sizes and window checks
    int idat = 0, fdat = 0;
    for (const auto& c : out.decoded.chunks) {
        idat += c.type == "IDAT";
        fdat += c.type == "fdAT";
    }
    EXPECT_GE(idat, 3);
    EXPECT_GE(fdat, 6);
}

TEST(WriteOptimized, RefusesWhatCannotBeAValidPng) {
    // These buffers are far smaller than several cases claim, so the refusal has to come from the
    // numbers alone, before canvas or delay data is read.
    std::vector<std::uint8_t> block(64);
    std::vector<FrameDelay> delays(2);
    Animation source;
    NullProgress progress;
    std::vector<std::uint8_t> bytes;
    // With four bytes a pixel the first canvas needs about 2^66 bytes. In the second a canvas is
    // only 2^34 bytes, but about 2^32 slots again reach 2^66. first_slot 1 with no frames leaves
    // no slot to encode, and 5 is not a PNG colour type.
    struct Case {
        const char* name;
        std::uint32_t width, height, first_slot, num_frames;
        std::uint8_t colour_type;
    } cases[] = {
        {"canvas bytes overflow 64 bits", 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 6},
        {"slot block overflows", 0x10000, 0x10000, 0, 0xFFFFFFFFu, 6},
        {"empty canvas", 0, 4, 0, 0, 0},
        {"no image to write", 2, 2, 1, 0, 0},
        {"unknown colour type", 2, 2, 0, 0, 5},
    };
    for (const Case& c : cases) {
        EncodeInput in = encodeInputOf(source, block.data(), c.colour_type);
        in.delays = delays.data();
        in.width = c.width;
        in.height = c.height;
        in.first_slot = c.first_slot;
        in.num_frames = c.num_frames;
        EXPECT_EQ(writeOptimized(in, OutputSink{"x.png", &bytes}, progress), 1) << c.name;
        EXPECT_TRUE(bytes.empty()) << c.name;
    }
}

// Noise keeps the three canvases of 12 * 10 * 4 = 480 bytes from shrinking much; the failed-write
// test needs more than 300 bytes of output.
Input smallAnimation() {
    Input in(12, 10, 6, 2, 0);
    for (std::uint32_t k = 0; k <= 2; ++k)
        for (std::size_t i = 0; i < in.frameSize(); ++i) in.slot(k)[i] = static_cast<std::uint8_t>(noise(k + 5, i));
    return in;
}

// Works on a copy because encodeInputOf takes a mutable Input; the copy lives until writeOptimized
// returns. A sink without a byte buffer sends the result to path.
int encodeToFile(const Input& input, const std::filesystem::path& path) {
    Input copy = input;
    NullProgress progress;
    EncodeInput in = encodeInputOf(copy);
    return writeOptimized(in, OutputSink{path}, progress);
}

TEST(WriteOptimized, FileOutputReplacesTheTargetOnlyWhenComplete) {
    testing::TempDir dir;
    const Input in = smallAnimation();
    const Bytes in_memory = encode(in).bytes;

    // A new file, and a file already there (as when the output is the input): replaced.
    const auto target = dir / "out.png";
    ASSERT_EQ(encodeToFile(in, target), 0);
    EXPECT_EQ(testing::readFile(target), in_memory);
    testing::writeFile(target, Bytes{1, 2, 3});
    ASSERT_EQ(encodeToFile(in, target), 0);
    EXPECT_EQ(testing::readFile(target), in_memory);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file left";

    // A folder that does not exist: failure, nothing created.
    EXPECT_EQ(encodeToFile(in, dir / "missing" / "out.png"), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(WriteOptimized, AnExceptionFromTheProgressSinkIsAFailure) {
    // Throws only from setText, so the range is already set and encoding is under way when the
    // exception arrives. It has to end as return value 1 and not leave writeOptimized.
    struct Throwing final : ProgressSink {
        void setRange(std::uint32_t) override {}
        void setPosition(std::uint32_t) override {}
        void setText(std::string_view) override { throw std::runtime_error("front end gone"); }
    } progress;
    testing::TempDir dir;
    Input in = smallAnimation();
    EncodeInput encode_input = encodeInputOf(in);
    EXPECT_EQ(writeOptimized(encode_input, OutputSink{dir / "out.png"}, progress), 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0) << "a file was left behind";
}

#ifdef __linux__
TEST(WriteOptimized, FailedWriteReturnsOneAndLeavesTheOldFile) {
    testing::TempDir dir;
    const auto target = dir / "out.png";
    testing::writeFile(target, Bytes{7, 7, 7});
    const Input in = smallAnimation();
    // Confirms that the limit set below cuts this output short; a smaller result would fit and the
    // write would succeed.
    ASSERT_GT(encode(in).bytes.size(), 300u);
    // In a child whose files cannot grow beyond 300 bytes: the write fails.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default SIGXFSZ kills the process when a write passes the limit. Ignored, it lets the
        // write return an error that the encoder can report.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{300, 300};
        setrlimit(RLIMIT_FSIZE, &limit);
        // _exit skips the test framework's shutdown and the flushing of output buffers copied from
        // the parent. The expected return of 1 becomes exit code 0.
        _exit(encodeToFile(in, target) == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "writeOptimized did not report the failed write";
    EXPECT_EQ(testing::readFile(target), (Bytes{7, 7, 7}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "temporary file left behind";
}
#endif

}  // namespace
}  // namespace kinetrim
