/*
 * Runs lossy jobs on small synthetic APNGs and checks the bytes, the report and the failure each
 * one ends with. The painters build RGBA or gray+alpha frames in memory, lossy() fills the
 * options, and run() sends both through a checked job and decodes the output if the job is Done.
 * Expected bytes come from other runs, not stored files: a lossless, undithered, held or
 * single-threaded job is the reference for the one under test. Two tests take another road: one
 * feeds compareLossyFiles hand-made outputs, and one writes to a real directory to see that no
 * file appears.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/colour_type_set.h"
#include "job/job.h"
#include "job/verify.h"
#include "tests/encoder/apng_check.h"
#include "tests/job/checked_job.h"
#include "tests/support/png_builder.h"
#include "tests/support/scenes.h"

namespace kinetrim {
namespace {

using testing::Bytes;
using Paint = std::function<void(std::uint32_t k, std::uint32_t x, std::uint32_t y, std::uint8_t* p)>;

// An RGBA APNG of full frames, 100 ms each.
Bytes apng(std::uint32_t w, std::uint32_t h, std::uint32_t frames, const Paint& paint) {
    testing::PngBuilder b;
    b.ihdr(w, h, 8, 6).actl(frames);
    for (std::uint32_t k = 0; k < frames; ++k) {
        // A fresh zeroed buffer for each frame, so a pixel that `paint` leaves alone is
        // transparent black and never a leftover of the frame before.
        Bytes rows(std::size_t{w} * h * 4);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) paint(k, x, y, &rows[(std::size_t{y} * w + x) * 4]);
        b.fctl(w, h, 0, 0);
        // Frame 0 goes into IDAT behind its own fcTL, which makes the default image the first
        // frame of the animation; later frames need fdAT.
        k == 0 ? b.idat(testing::imageData(rows, w * 4)) : b.fdat(testing::imageData(rows, w * 4));
    }
    return b.iend().bytes;
}

// Returns void so that a painter can write `return set(...)` to paint a pixel and leave early. The
// channels narrow to 8 bits, so callers must keep their sums at 255 or below.
void set(std::uint8_t* p, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    p[0] = r, p[1] = g, p[2] = b, p[3] = a;
}

// Thousands of colours: six regions of a hue each, textured with noise, and
// a sprite crossing them.
const Bytes& recording() {
    // Built once and kept for the whole run: the case tables hold pointers to it, and calls from
    // different tests must give the same bytes.
    static const Bytes bytes = apng(96, 64, 8, [](std::uint32_t k, std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
        // The sprite moves its own width each frame: columns 0 to 7 in frame 0, 56 to 63 in frame
        // 7, so it stays inside the 96 columns.
        if (x >= 8 * k && x < 8 * k + 8 && y >= 20 && y < 30) return set(p, 250, 40, 90);
        static const std::uint8_t hues[6][3] = {{200, 60, 40},  {40, 160, 60},  {50, 70, 200},
                                                {220, 200, 60}, {120, 50, 160}, {90, 90, 90}};
        // Three regions across, two down, each 32 pixels square: pixel (70, 40) takes 2 + 3 * 1 =
        // 5, the gray one.
        const std::uint8_t* h = hues[(x / 32) + 3 * (y / 32)];
        // The frame number is left out of the noise, so the texture stands still and only the
        // sprite changes. Three bits per channel give up to 512 shades of each hue, far more in
        // total than a 256-entry palette holds; the brightest sum, 220 + 7, still fits a byte.
        const std::uint32_t n = testing::noise(11, y * 96 + x);
        set(p, h[0] + (n & 7), h[1] + ((n >> 3) & 7), h[2] + ((n >> 6) & 7));
    });
    return bytes;
}

// `decoded` is filled only for a job that is Done; after a failure it keeps its defaults and says
// nothing about the output.
struct Outcome {
    JobResult result;
    Bytes bytes;
    testing::Decoded decoded;
};

// Takes the options by value because it points them at buffers of this call. `input` must outlive
// the call, and any memory pointers the caller had set are replaced.
Outcome run(const Bytes& input, JobOptions options) {
    Outcome r;
    options.memory_input = &input;
    options.memory_output = &r.bytes;
    NullProgress progress;
    NullHooks hooks;
    r.result = testing::runCheckedJob("in.png", "out.png", progress, hooks, options);
    if (r.result.outcome == JobOutcome::Done) r.decoded = testing::decodePng(r.bytes);
    return r;
}

// A `max_bytes` of 0 stands for no byte budget, and the tests below branch on that. A nonzero
// `colours` asks for a palette of at most that many entries.
JobOptions lossy(std::uint32_t floor = 90, std::uint32_t colours = 0, std::uint64_t max_bytes = 0) {
    JobOptions o;
    o.lossy.enabled = true;
    o.lossy.floor = floor;
    o.lossy.colours = colours;
    o.lossy.max_bytes = max_bytes;
    return o;
}

// The single-threaded run comes first and its bytes become the reference, so the runs with 3 and 8
// threads are compared with it. The other checks repeat per run, to show which thread count broke
// a rule.
TEST(LossyJob, APaletteImageWithTheSameBytesOnAnyThreadCount) {
    Bytes first;
    for (unsigned threads : {1u, 3u, 8u}) {
        JobOptions o = lossy();
        o.threads = threads;
        const Outcome r = run(recording(), o);
        ASSERT_EQ(r.result.outcome, JobOutcome::Done) << r.result.failure.description();
        EXPECT_EQ(r.decoded.error, "");
        EXPECT_TRUE(r.result.lossy.mapped);
        EXPECT_EQ(r.result.output_colour_type, 3);
        EXPECT_LE(r.result.lossy.colours, 256u);
        EXPECT_GE(r.result.lossy.quality_min, 90);
        EXPECT_GE(r.result.lossy.quality_mean, r.result.lossy.quality_min);
        if (first.empty()) first = r.bytes;
        EXPECT_EQ(r.bytes, first) << threads << " threads";
    }
}

// One row per way the search can end. Where the job falls back to lossless, the output must equal
// the bytes of a plain lossless run of the same input, not merely look like it.
TEST(LossyJob, EachWayOut) {
    const Outcome lossless = run(recording(), {});
    ASSERT_EQ(lossless.result.outcome, JobOutcome::Done);
    // Just two colours, one of them half transparent, so a palette holds the image exactly and
    // there is nothing for a lossy search to gain.
    const Bytes few = apng(16, 16, 3, [](std::uint32_t k, std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
        (x + y + k) % 4 == 0 ? set(p, 10, 20, 30) : set(p, 200, 100, 0, 128);
    });
    const Outcome few_lossless = run(few, {});
    // Without colour type 3 the reduced colours must be written as truecolour. The recording is
    // opaque, so type 2 is expected of the two allowed, still with at most 16 colours.
    JobOptions no_palette = lossy(0, 16);
    no_palette.allowed_colour_types = colourTypeBit(2) | colourTypeBit(6);

    struct Case {
        const char* name;
        const Bytes* input;
        JobOptions options;
        JobOutcome outcome;
        // Null where the exact bytes are not fixed in advance; such rows are held to their report,
        // colour type and budget instead.
        const Bytes* same_as;  // the output is these bytes
        std::uint8_t colour_type;
        std::function<bool(const LossyReport&)> report;
    };
    // The budgets are picked around known sizes. 1 << 20 bytes exceeds even the 196,608 raw bytes
    // of the recording, so lossless fits; two thirds of the lossless size rules lossless out and
    // forces mapping; 300 bytes is too few even for the two-colour attempt, which is the best one
    // the failure reports.
    const Case cases[] = {
        {"few colours", &few, lossy(), JobOutcome::Done, &few_lossless.bytes, few_lossless.result.output_colour_type,
         [](const LossyReport& l) { return l.few_colours && l.input_colours == 2 && !l.mapped; }},
        {"lossless fits", &recording(), lossy(90, 0, 1 << 20), JobOutcome::Done, &lossless.bytes,
         lossless.result.output_colour_type, [](const LossyReport& l) { return l.lossless_fits && !l.mapped; }},
        {"the floor unmet: lossless", &recording(), lossy(100), JobOutcome::Done, &lossless.bytes,
         lossless.result.output_colour_type,
         [](const LossyReport& l) { return l.floor_unmet && l.quality_min < 100 && !l.mapped; }},
        {"a fixed palette", &recording(), lossy(0, 5), JobOutcome::Done, nullptr, 3,
         [](const LossyReport& l) { return l.mapped && l.colours <= 5; }},
        {"a target without palettes", &recording(), no_palette, JobOutcome::Done, nullptr, 2,
         [](const LossyReport& l) { return l.mapped && l.colours <= 16; }},
        {"within a budget", &recording(), lossy(80, 0, lossless.bytes.size() * 2 / 3), JobOutcome::Done, nullptr, 3,
         [](const LossyReport& l) { return l.mapped && l.quality_min >= 80; }},
        {"over any budget", &recording(), lossy(90, 0, 300), JobOutcome::WriteFailed, nullptr, 0,
         [](const LossyReport& l) { return l.floor_unmet && l.best_bytes > 300 && l.best_colours == 2; }},
    };
    for (const Case& c : cases) {
        const Outcome r = run(*c.input, c.options);
        ASSERT_EQ(r.result.outcome, c.outcome) << c.name << ": " << r.result.failure.description();
        EXPECT_TRUE(c.report(r.result.lossy)) << c.name;
        // A failed job must leave the output buffer empty. The checks after this read the decoded
        // image, which such a run does not have.
        if (c.outcome != JobOutcome::Done) {
            EXPECT_TRUE(r.bytes.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(r.decoded.error, "") << c.name;
        if (c.same_as != nullptr) {
            EXPECT_EQ(r.bytes, *c.same_as) << c.name;
        }
        EXPECT_EQ(r.result.output_colour_type, c.colour_type) << c.name;
        if (c.options.lossy.max_bytes != 0) {
            EXPECT_LE(r.bytes.size(), c.options.lossy.max_bytes) << c.name;
        }
    }
}

// The percentages shown through a search: they move between the load's 4 %
// and the end, never back, and the job ends with "Done".
TEST(LossyJob, ProgressMovesThroughTheSearch) {
    // Keeps every text in the order shown. Range and position are dropped, since the percentages
    // are read from the texts alone.
    class Texts final : public ProgressSink {
    public:
        std::vector<std::string> texts;
        void setRange(std::uint32_t) override {}
        void setPosition(std::uint32_t) override {}
        void setText(std::string_view t) override { texts.emplace_back(t); }
    };
    // Once without a byte budget and once with one, as both kinds of search must keep the display
    // moving.
    for (const JobOptions& options : {lossy(), lossy(80, 0, 9000)}) {
        Texts progress;
        NullHooks hooks;
        JobOptions o = options;
        Bytes out;
        o.memory_input = &recording();
        o.memory_output = &out;
        ASSERT_EQ(testing::runCheckedJob("in.png", "out.png", progress, hooks, o).outcome, JobOutcome::Done);
        ASSERT_FALSE(progress.texts.empty());
        EXPECT_EQ(progress.texts.back(), "Done");
        // Starting at -1 lets a first text of 0 % count as a step. `distinct` counts rises only:
        // 4, 4, 10 gives 2.
        int last = -1, distinct = 0;
        for (const std::string& t : progress.texts) {
            if (t == "Done") continue;
            // Reads the leading number and ignores what follows it. A text that does not begin
            // with a number makes stoi throw, so any wording other than "Done" fails the test.
            const int percent = std::stoi(t);
            EXPECT_GE(percent, last) << t;
            EXPECT_LT(percent, 100) << t;
            distinct += percent > last;
            last = percent;
        }
        EXPECT_GE(distinct, 5) << "budget " << options.lossy.max_bytes;
    }
}

// Dithering is written only where it wins: never a larger output than
// without it, and where it is not written, the plain output's very bytes.
// Seven frames of warm noise, then a last screen of cool noise: by time
// and area the last screen's colours weigh an eighth, and a palette made
// for the time on screen alone shows it far worse than the rest. The
// search asks a second palette with that frame counted more.
const Bytes& briefScreen() {
    // Warm frames keep blue at 30 to 45 and the last frame keeps red there, with the falling ramp
    // in the opposite channel, so the two palettes share little. Position alone picks the noise,
    // which makes the first seven frames identical. The largest ramp value is 63 * 3 + 15 = 204,
    // within a byte.
    static const Bytes bytes = apng(64, 48, 8, [](std::uint32_t k, std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
        const std::uint32_t n = testing::noise(k == 7 ? 5 : 3, y * 64 + x);
        const std::uint8_t ramp = static_cast<std::uint8_t>(x * 3 + (n & 15));
        if (k == 7) return set(p, 30 + (n >> 4 & 15), ramp, 200 - ramp / 2);
        set(p, 200 - ramp / 2, ramp, 30 + (n >> 4 & 15));
    });
    return bytes;
}

// The 16 colours are fixed, so the job is Done although its worst frame stays far below the floor
// of 90. The bound of 8 lies between the two results noted below and tells whether the second
// palette was used.
TEST(LossyJob, ABriefScreenOfItsOwnColoursIsNotLeftTheWorstByFar) {
    const Outcome r = run(briefScreen(), lossy(90, 16));
    ASSERT_EQ(r.result.outcome, JobOutcome::Done) << r.result.failure.description();
    // A palette of the time on screen alone leaves that frame at 0 (mean 50);
    // the second one lifts it to about 15.
    EXPECT_GE(r.result.lossy.quality_min, 8);
}

TEST(LossyJob, DitheringNeverGrowsTheOutput) {
    // A smooth gradient beside the noisy recording, as banding is where dithering has most to
    // offer. The largest channel values are 4 * 63 = 252 and 8 * 31 = 248, so nothing wraps.
    const Bytes gradient = apng(64, 32, 4, [](std::uint32_t k, std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
        if (x >= 12 * k && x < 12 * k + 6 && y >= 10 && y < 16) return set(p, 240, 240, 240);
        set(p, static_cast<std::uint8_t>(4 * x), static_cast<std::uint8_t>(8 * y),
            static_cast<std::uint8_t>(2 * x + y));
    });
    for (const Bytes* input : {&recording(), &gradient}) {
        // Copied per pass because `dither` is switched on after the plain run; a reference would
        // carry it into the next use.
        for (JobOptions options : {lossy(85), lossy(0, 8), lossy(80, 0, 6000)}) {
            const Outcome plain = run(*input, options);
            options.lossy.dither = true;
            const Outcome dithered = run(*input, options);
            ASSERT_EQ(plain.result.outcome, dithered.result.outcome) << dithered.result.failure.description();
            if (plain.result.outcome != JobOutcome::Done) continue;
            const LossyReport& l = dithered.result.lossy;
            if (!l.dithered) {
                EXPECT_EQ(dithered.bytes, plain.bytes);
                continue;
            }
            EXPECT_GE(l.quality_min, options.lossy.floor);
            // What counts as a win depends on the budget. Without one, dithering must save bytes
            // outright; with one, the worst frame must be no worse than in the plain output, and
            // the sizes are not compared.
            if (options.lossy.max_bytes == 0)
                EXPECT_LT(dithered.bytes.size(), plain.bytes.size());
            else
                EXPECT_GE(l.quality_min, plain.result.lossy.quality_min);
        }
    }
}

// 8 x 8 frames of one colour each, shown for `delay` hundredths.
struct Shown {
    std::uint8_t r, g, b;
    std::uint16_t delay;
};
Bytes shows(const std::vector<Shown>& frames) {
    testing::PngBuilder b;
    b.ihdr(8, 8, 8, 6).actl(static_cast<std::uint32_t>(frames.size()));
    for (std::size_t k = 0; k < frames.size(); ++k) {
        Bytes rows(8 * 8 * 4);
        for (std::size_t i = 0; i < 64; ++i) set(&rows[4 * i], frames[k].r, frames[k].g, frames[k].b);
        // The denominator of 100 makes `delay` a count of hundredths, so 10 is 100 ms.
        b.fctl(8, 8, 0, 0, frames[k].delay, 100);
        k == 0 ? b.idat(testing::imageData(rows, 32)) : b.fdat(testing::imageData(rows, 32));
    }
    return b.iend().bytes;
}

// A lossy output may hold a frame over several of the input's, never change
// where the input does not, and must meet the floor at every moment.
TEST(LossyVerify, FramesAtTheInputsMomentsAndTheFloor) {
    // Red until 10, a darker red until 20, blue until 30: the input changes at 10 and 20 and ends
    // at 30, and the outputs below are measured against those moments.
    const Bytes input = shows({{250, 0, 0, 10}, {235, 0, 0, 10}, {0, 0, 250, 10}});
    // `why` is searched for inside the message, so a row names only its telling words. Holding 250
    // red until 20 skips the change at 10 and passes at floor 50, but is judged against the 235
    // red too and fails at 99. A change at 15 matches no input moment and fails even at floor 0.
    struct Case {
        const char* name;
        Bytes output;
        double floor;
        DisplayCheck check;
        const char* why;
    } cases[] = {
        {"two frames held as one", shows({{250, 0, 0, 20}, {0, 0, 250, 10}}), 50, DisplayCheck::Same, ""},
        {"the held frame below the floor", shows({{250, 0, 0, 20}, {0, 0, 250, 10}}), 99, DisplayCheck::Differ,
         "below the floor 99"},
        {"a change of its own", shows({{250, 0, 0, 15}, {235, 0, 0, 5}, {0, 0, 250, 10}}), 0, DisplayCheck::Differ,
         "changes where the input does not"},
        {"longer", shows({{250, 0, 0, 20}, {0, 0, 250, 20}}), 0, DisplayCheck::Differ, "after the input ends"},
        {"a frame more", shows({{250, 0, 0, 20}, {0, 0, 250, 10}, {0, 0, 0, 10}}), 0, DisplayCheck::Differ,
         "ends after"},
        {"one frame for good", shows({{245, 0, 0, 30}}), 0, DisplayCheck::Same, ""},
        {"not an image", Bytes{1, 2, 3}, 0, DisplayCheck::SecondUnloadable, ""},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(compareLossyFiles(input.data(), input.size(), c.output.data(), c.output.size(), c.floor, &why),
                  c.check)
            << c.name << ": " << why;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    }
}

// Gray+alpha frames of many levels behind a hidden default image, each
// frame a band of noise moving down.
Bytes grayAlphaBehindADefaultImage() {
    const std::uint32_t w = 40, h = 24, frames = 5;
    testing::PngBuilder b;
    b.ihdr(w, h, 8, 4).actl(frames);
    const auto rows = [&](std::uint32_t k) {
        Bytes r(std::size_t{w} * h * 2);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                // The seed is 3 for frames 0 to 3 and 4 for frame 4, so the texture holds still
                // under the moving band and then changes once.
                const std::uint32_t n = testing::noise(k / 4 + 3, y * w + x);
                r[(std::size_t{y} * w + x) * 2] = static_cast<std::uint8_t>(y >= 4 * k && y < 4 * k + 6 ? 250 : n);
                // The first four columns are fully transparent and the rest range from 128 to 255,
                // so the input has both clear and partial alpha.
                r[(std::size_t{y} * w + x) * 2 + 1] = static_cast<std::uint8_t>(x < 4 ? 0 : 128 + (n >> 8) % 128);
            }
        return testing::imageData(r, w * 2);
    };
    // No fcTL comes before this IDAT, so the image is not part of the animation and acTL counts
    // only the five frames after it. With 99 the band would start at row 396, below the canvas, so
    // this image is noise alone.
    b.idat(rows(99));
    for (std::uint32_t k = 0; k < frames; ++k) b.fctl(w, h, 0, 0).fdat(rows(k));
    return b.iend().bytes;
}

// The frames streamed, never held at once, give the bytes and the report of
// the frames held: every way out of the search, each layout the input reads.
TEST(LossyJob, StreamedFramesWriteTheHeldFramesBytes) {
    const Outcome lossless = run(recording(), {});
    ASSERT_EQ(lossless.result.outcome, JobOutcome::Done);
    const Bytes few = apng(16, 16, 3, [](std::uint32_t k, std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
        (x + y + k) % 4 == 0 ? set(p, 10, 20, 30) : set(p, 200, 100, 0, 128);
    });
    const Bytes gray = grayAlphaBehindADefaultImage();
    JobOptions no_palette = lossy(0, 16);
    no_palette.allowed_colour_types = colourTypeBit(2) | colourTypeBit(6);
    JobOptions dithered = lossy(85);
    dithered.lossy.dither = true;
    JobOptions strongest = lossy(80, 0, lossless.bytes.size() * 2 / 3);
    strongest.max_compression = true;
    JobOptions dropped = lossy(70);
    dropped.drop_hidden_default_image = true;
    // `mapped` is checked on the held run, so a row that no longer reaches its intended way out
    // fails instead of comparing two equal but unrelated results.
    struct Case {
        const char* name;
        const Bytes* input;
        JobOptions options;
        bool mapped;
    } cases[] = {
        {"the smallest palette", &recording(), lossy(), true},
        {"a fixed palette", &recording(), lossy(0, 5), true},
        {"dithered", &recording(), dithered, true},
        {"a target without palettes", &recording(), no_palette, true},
        {"within a budget, then the strongest encoder", &recording(), strongest, true},
        {"lossless fits", &recording(), lossy(90, 0, 1 << 20), false},
        {"over any budget", &recording(), lossy(90, 0, 300), false},
        {"the floor unmet", &recording(), lossy(100), false},
        {"a brief screen asking a second palette", &briefScreen(), lossy(0, 16), true},
        {"few colours", &few, lossy(), false},
        {"gray+alpha behind a default image", &gray, lossy(70), true},
        {"the default image dropped", &gray, dropped, true},
    };
    for (const Case& c : cases) {
        const Outcome held = run(*c.input, c.options);
        // The two runs differ in `stream` alone, so any difference in bytes or report comes from
        // streaming.
        JobOptions o = c.options;
        o.stream = true;
        const Outcome streamed = run(*c.input, o);
        EXPECT_FALSE(held.result.streamed) << c.name;
        EXPECT_TRUE(streamed.result.streamed) << c.name;
        ASSERT_EQ(streamed.result.outcome, held.result.outcome)
            << c.name << ": " << streamed.result.failure.description();
        EXPECT_EQ(streamed.bytes, held.bytes) << c.name;
        // Failures are compared as well: "over any budget" writes nothing in either run, and only
        // the outcome, message and report can tell the runs apart.
        EXPECT_EQ(streamed.result.failure.description(), held.result.failure.description()) << c.name;
        const LossyReport &s = streamed.result.lossy, &h = held.result.lossy;
        EXPECT_EQ(h.mapped, c.mapped) << c.name;
        EXPECT_EQ(s.mapped, h.mapped) << c.name;
        EXPECT_EQ(s.colours, h.colours) << c.name;
        EXPECT_EQ(s.few_colours, h.few_colours) << c.name;
        EXPECT_EQ(s.lossless_fits, h.lossless_fits) << c.name;
        EXPECT_EQ(s.floor_unmet, h.floor_unmet) << c.name;
        EXPECT_EQ(s.quality_min, h.quality_min) << c.name;
        EXPECT_EQ(s.quality_mean, h.quality_mean) << c.name;
        EXPECT_EQ(streamed.result.output_bytes, held.result.output_bytes) << c.name;
        EXPECT_EQ(streamed.result.default_bytes, held.result.default_bytes) << c.name;
    }
}

// Lossy frames the budget cannot hold twice are streamed, with the same
// bytes; a budget streaming does not fit either is refused, naming it.
TEST(LossyJob, FramesOverTheBudgetStreamAndBelowStreamingTheyAreRefused) {
    const Bytes long_recording =
        apng(96, 64, 40, [](std::uint32_t k, std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
            if (x >= 2 * k && x < 2 * k + 8 && y >= 20 && y < 30) return set(p, 250, 40, 90);
            const std::uint32_t n = testing::noise(5, y * 96 + x);
            set(p, 100 + (n & 15), 120 + ((n >> 4) & 15), 140 + ((n >> 8) & 15));
        });
    const Outcome held = run(long_recording, lossy());
    ASSERT_EQ(held.result.outcome, JobOutcome::Done) << held.result.failure.description();
    EXPECT_FALSE(held.result.streamed);
    // The block is 41 canvases of 24 KiB, about 1 MiB, twice over lossy.
    JobOptions o = lossy();
    // One block is 41 * 24,576 = 1,007,616 bytes and fits within 1,048,576, but two do not. This
    // budget therefore tests the doubling: counted once, the frames would be held and `streamed`
    // would be false.
    o.limits.memory_budget = 1 << 20;
    const Outcome streamed = run(long_recording, o);
    ASSERT_EQ(streamed.result.outcome, JobOutcome::Done) << streamed.result.failure.description();
    EXPECT_TRUE(streamed.result.streamed);
    EXPECT_EQ(streamed.bytes, held.bytes);

    // Room for about four canvases, too little even for streaming. The refusal comes as
    // LoadFailed, before any output, and its message must name the option that raises the limit.
    o.limits.memory_budget = 100000;
    const Outcome refused = run(long_recording, o);
    EXPECT_EQ(refused.result.outcome, JobOutcome::LoadFailed);
    EXPECT_NE(refused.result.failure.description().find("(--memory)"), std::string_view::npos)
        << refused.result.failure.description();
    EXPECT_TRUE(refused.bytes.empty());
}

// Uses real paths instead of run(), because the point is that no out.png is left on disk. The
// failure must blame the limits and tell the best size reached, which shows how far the budget was
// missed.
TEST(LossyJob, NothingWrittenWhenTheBudgetIsNotMet) {
    testing::TempDir dir;
    testing::writeFile(dir / "in.png", recording());
    JobOptions o = lossy(95, 0, 2000);
    NullProgress progress;
    NullHooks hooks;
    const JobResult r = testing::runCheckedJob(dir / "in.png", dir / "out.png", progress, hooks, o);
    EXPECT_EQ(r.outcome, JobOutcome::WriteFailed);
    EXPECT_EQ(r.failure.blame, Blame::OverLimits);
    EXPECT_NE(r.failure.description().find("best "), std::string::npos) << r.failure.description();
    EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
}

}  // namespace
}  // namespace kinetrim
