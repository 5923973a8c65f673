// Round trips through the reader: an input file is optimized by the job,
// the output passes the structure checks and, loaded again, displays the
// same animation (and the same hidden default image) as the input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "job/job.h"
#include "job/verify.h"
#include "reader/reader.h"
#include "tests/encoder/fixtures.h"
#include "tests/support/png_builder.h"
#include "tests/support/rgba_oracle.h"

namespace kinetrim {
namespace {

using testing::Input;
using testing::Scene;
using Bytes = std::vector<std::uint8_t>;

// The input's canvases written as an APNG whose frames are whole-canvas
// SOURCE frames in the input's own layout.
Bytes toApng(const Input& in) {
    // Slot 0 holds the default image and slot k holds frame k. PLTE and tRNS must come before the
    // first IDAT, which fixes the order of the calls here.
    testing::PngBuilder b;
    b.ihdr(in.width, in.height, 8, in.colour_type);
    if (in.num_frames > 0) b.actl(in.num_frames, in.num_plays);
    if (in.palette_count > 0) b.plte(Bytes(&in.palette[0][0], &in.palette[0][0] + 3 * in.palette_count));
    if (in.trns_length > 0) b.trns(Bytes(in.trns, in.trns + in.trns_length));
    const std::size_t row_bytes = std::size_t{in.width} * nativeBytesPerPixel(in.colour_type);
    auto image = [&](std::uint32_t k) {
        return testing::imageData(Bytes(in.slot(k), in.slot(k) + in.frameSize()), row_bytes);
    };
    // Written ahead of any fcTL, this image stays outside the animation. When there are no frames
    // it is the whole picture.
    if (in.first_slot == 0) b.idat(image(0));
    for (std::uint32_t k = 1; k <= in.num_frames; ++k) {
        b.fctl(in.width, in.height, 0, 0, in.delays[k].delay_num, in.delays[k].delay_den, 0, 0);
        // With first_slot 1 the first frame doubles as the default image: its data goes into IDAT
        // after its fcTL, and slot 0 is not written at all.
        if (k == 1 && in.first_slot == 1)
            b.idat(image(k));
        else
            b.fdat(image(k));
    }
    b.iend();
    return b.bytes;
}

// Reads pixel i of one slot as RGBA. Canvases lie one after another, so in a 32 by 16 animation
// pixel 5 of slot 1 starts at byte (512 + 5) * 4 = 2068 of rgba_canvases. Colour type 4 is read
// from native_canvases instead, with two bytes a pixel. Fully transparent pixels come out as
// zeros, so a changed colour that nobody can see does not count as a difference.
void shownPixel(const Animation& a, std::uint32_t slot, std::uint64_t i, std::uint8_t out[4]) {
    const std::uint64_t pixels = std::uint64_t{a.width} * a.height;
    if (a.colour_type == 4) {
        testing::nativeToRgba({4}, a.native_canvases.data() + (slot * pixels + i) * 2, 1, out);
    } else {
        std::memcpy(out, a.rgba_canvases.data() + (slot * pixels + i) * 4, 4);
    }
    if (out[3] == 0) out[0] = out[1] = out[2] = 0;
}

// An input that does not load leaves failure empty too, so callers must look at loaded before they
// take an empty failure as success.
struct Trip {
    bool loaded = false;  // the input itself loads
    std::string failure;  // empty when the round trip holds
    Bytes output;
};

// Optimizes `input` with the job into memory and checks the result; small
// inputs are optimized a second time, which must give the same bytes.
Trip roundTrip(const std::filesystem::path& input) {
    Trip t;
    NullProgress progress;
    Animation original;
    if (loadAnimation(input, original, progress) != 0) return t;
    t.loaded = true;
    // The added one counts slot 0. A 32 by 16 input with 6 frames comes to 512 * 7 = 3584 and runs
    // twice; 200 by 200 with 7 frames comes to 320,000 and runs once.
    const bool twice = std::uint64_t{original.width} * original.height * (original.num_frames + 1) <= 300'000;
    NullHooks hooks;
    JobOptions options;
    // The checks below read the result from this buffer, not from the path handed to the job.
    options.memory_output = &t.output;
    const JobResult result = runOptimizeJob(input, "unused.png", progress, hooks, options);
    if (result.outcome != JobOutcome::Done) {
        t.failure = "the job did not finish";
        return t;
    }
    // The structure is checked before the reader sees the bytes, so a malformed output is reported
    // as such and not as a loading failure.
    const testing::Decoded d = testing::decodePng(t.output);
    if (!d.error.empty()) {
        t.failure = "output: " + d.error;
        return t;
    }
    Animation again;
    if (loadAnimationFromMemory(t.output.data(), t.output.size(), again, progress) != 0) {
        t.failure = std::string("the output does not load: ") + std::string(again.failure.description());
        return t;
    }
    std::string why;
    if (!sameDisplayedAnimation(original, again, &why)) {
        t.failure = "displayed animation differs: " + why;
        return t;
    }
    // With frames present and first_slot 0, slot 0 is an image the animation does not show, so it
    // gets its own comparison. Without frames slot 0 is the picture itself.
    if (original.first_slot == 0 && original.num_frames > 0) {
        if (again.first_slot != 0 || again.num_frames == 0) {
            t.failure = "hidden default image lost";
            return t;
        }
        std::uint8_t pa[4], pb[4];
        for (std::uint64_t i = 0; i < std::uint64_t{original.width} * original.height; ++i) {
            shownPixel(original, 0, i, pa);
            shownPixel(again, 0, i, pb);
            if (std::memcmp(pa, pb, 4) != 0) {
                t.failure = "hidden default image differs at pixel " + std::to_string(i);
                return t;
            }
        }
    }
    if (twice) {
        Bytes second;
        // The second run writes to a fresh buffer, which keeps the first result intact for the
        // comparison.
        options.memory_output = &second;
        runOptimizeJob(input, "unused.png", progress, hooks, options);
        if (second != t.output) t.failure = "a second run gave other bytes";
    }
    return t;
}

TEST(RoundTrip, GeneratedScenesForEveryColourPath) {
    testing::TempDir dir;
    // Indexed by the input's colour type; each set collects the colour types the encoder chose for
    // it.
    std::set<int> output_types[7];
    for (const Scene& scene : testing::colourPathScenes()) {
        for (std::uint32_t frames : {0u, 1u, 6u}) {
            // A still must use first_slot 0, because toApng would otherwise write no image data:
            // its loop over the frames has nothing to do.
            Input in(32, 16, scene.colour_type, frames, frames == 0 ? 0 : scene.first_slot);
            in.num_plays = 4;
            testing::setColours(in, scene);
            for (std::uint32_t k = 0; k <= frames; ++k) {
                // A still has only slot 0 and is painted as step 2 of the scene; an animation
                // paints step k into slot k.
                for (std::uint32_t y = 0; y < in.height; ++y)
                    for (std::uint32_t x = 0; x < in.width; ++x) scene.paint(frames == 0 ? 2 : k, x, y, in.at(k, x, y));
                // Frames 1, 2 and 3 get the delays 1/50, 2/100 and 3/0, then the denominators
                // repeat. A zero denominator is legal in APNG and means hundredths of a second.
                if (k > 0) in.delays[k] = {std::uint16_t(k), std::uint16_t(k % 3 * 50)};
            }
            const auto path = dir / "in.png";
            testing::writeFile(path, toApng(in));
            const Trip t = roundTrip(path);
            ASSERT_TRUE(t.loaded) << scene.name << ", " << frames << " frames: the fixture does not load";
            EXPECT_EQ(t.failure, "") << scene.name << ", " << frames << " frames";
            // A Trip does not record the chosen colour type, so the same input is also encoded
            // directly to read it from the stats.
            const testing::Encoded direct = testing::encode(in);
            output_types[scene.colour_type].insert(direct.stats.colour_type);
        }
    }
    // Exact sets fail in both directions: when a scene stops reaching a colour type and when an
    // unexpected one appears.
    EXPECT_EQ(output_types[6], (std::set<int>{0, 2, 3, 4, 6}));
    EXPECT_EQ(output_types[2], (std::set<int>{0, 2, 3}));
    EXPECT_EQ(output_types[4], (std::set<int>{0, 3, 4}));
    EXPECT_EQ(output_types[3], (std::set<int>{0, 3}));
    EXPECT_EQ(output_types[0], (std::set<int>{0}));
}

TEST(RoundTrip, OutputOverTheInputKeepsTheAnimation) {
    testing::TempDir dir;
    const Scene scene = testing::colourPathScenes()[1];
    // Five frames and first_slot 0, so the file also carries a default image that is not a frame.
    Input in(20, 12, scene.colour_type, 5, 0);
    for (std::uint32_t k = 0; k <= 5; ++k)
        for (std::uint32_t y = 0; y < in.height; ++y)
            for (std::uint32_t x = 0; x < in.width; ++x) scene.paint(k, x, y, in.at(k, x, y));
    const auto path = dir / "same.png";
    testing::writeFile(path, toApng(in));
    NullProgress progress;
    // Loaded before the job runs, since the job replaces the very file this is read from.
    Animation before;
    ASSERT_EQ(loadAnimation(path, before, progress), 0);
    NullHooks hooks;
    ASSERT_EQ(runOptimizeJob(path, path, progress, hooks).outcome, JobOutcome::Done);
    Animation after;
    ASSERT_EQ(loadAnimation(path, after, progress), 0);
    std::string why;
    EXPECT_TRUE(sameDisplayedAnimation(before, after, &why)) << why;
}

// Corpus files whose pixels over all frames stay within the budget.
std::vector<std::filesystem::path> corpusFiles(const std::string& folder, std::uint64_t budget) {
    std::vector<std::filesystem::path> out;
    const std::filesystem::path dir = testing::corpusDir();
    // Without a corpus the list stays empty, which the caller turns into a skip.
    if (dir.empty()) return out;
    std::ifstream manifest(dir / "MANIFEST.tsv");
    std::string line;
    // Drops the first line, so the loop starts at the second one.
    std::getline(manifest, line);
    while (std::getline(manifest, line)) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string cell; std::getline(fields, cell, '\t');) f.push_back(cell);
        // Column 10 is read below, so shorter rows are passed over. The slash makes the folder
        // name match as a whole and not as the start of a longer one.
        if (f.size() < 11 || f[0].rfind(folder + "/", 0) != 0) continue;
        const std::size_t x = f[10].find('x');
        if (x == std::string::npos) continue;
        // The number ends at the first non-digit, so "32x16" gives 32 here and 16 from the text
        // after the x.
        const std::uint64_t w = std::strtoull(f[10].c_str(), nullptr, 10);
        const std::uint64_t h = std::strtoull(f[10].c_str() + x + 1, nullptr, 10);
        // An empty or zero frame count is taken as 1. With the extra slot added below, a 1000 by
        // 1000 still costs 2,000,000 and just fits a budget of that size.
        const std::uint64_t frames = std::max<std::uint64_t>(1, std::strtoull(f[6].c_str(), nullptr, 10));
        if (w * h * (frames + 1) <= budget) out.push_back(dir / f[0]);
    }
    return out;
}

// KINETRIM_CORPUS_BUDGET raises the pixel budget for a longer manual run.
void corpusRoundTrips(const std::string& folder, std::uint64_t budget, std::size_t at_least) {
    // Lowers 2,000,000 to 100,000. The environment value is applied afterwards and replaces the
    // result, so it holds undivided in sanitized builds as well.
    if (testing::sanitizedBuild()) budget /= 20;
    if (const char* wide = std::getenv("KINETRIM_CORPUS_BUDGET")) budget = std::strtoull(wide, nullptr, 10);
    const auto files = corpusFiles(folder, budget);
    if (files.empty()) GTEST_SKIP() << "no corpus";
    std::size_t tried = 0;
    for (const auto& file : files) {
        const Trip t = roundTrip(file);
        if (!t.loaded) continue;  // a deliberately broken file
        ++tried;
        EXPECT_EQ(t.failure, "") << file.filename().string();
    }
    // Files that fail to load are passed over without an error, so this minimum keeps the test
    // from succeeding when the reader rejects nearly everything. The smaller sanitized budget
    // admits fewer files, hence the minimum of 1 there.
    EXPECT_GE(tried, testing::sanitizedBuild() ? 1 : at_least) << "corpus files round-tripped in " << folder;
}

TEST(RoundTripCorpus, ApngSuite) {
    corpusRoundTrips("apng-suite", 2'000'000, 40);
}
TEST(RoundTripCorpus, PngSuite) {
    corpusRoundTrips("pngsuite", 2'000'000, 150);
}
TEST(RoundTripCorpus, PngMisc) {
    corpusRoundTrips("png-misc", 1'500'000, 20);
}
TEST(RoundTripCorpus, RealApngs) {
    // At this budget a 480 by 320 file may have up to 18 frames: 153,600 * 19 = 2,918,400.
    corpusRoundTrips("real", 3'000'000, 3);
}

}  // namespace
}  // namespace kinetrim
