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

namespace kinetrim {
namespace {

using testing::Input;
using Bytes = std::vector<std::uint8_t>;

// The input's canvases written as an APNG whose frames are whole-canvas
// SOURCE frames in the input's own layout.
Bytes toApng(const Input& in) {
    testing::PngBuilder b;
    b.ihdr(in.width, in.height, 8, in.colour_type);
    if (in.num_frames > 0) b.actl(in.num_frames, in.num_plays);
    if (in.palette_count > 0) b.plte(Bytes(&in.palette[0][0], &in.palette[0][0] + 3 * in.palette_count));
    if (in.trns_length > 0) b.trns(Bytes(in.trns, in.trns + in.trns_length));
    const std::size_t row_bytes = std::size_t{in.width} * nativeBytesPerPixel(in.colour_type);
    auto image = [&](std::uint32_t k) {
        return testing::imageData(Bytes(in.slot(k), in.slot(k) + in.frameSize()), row_bytes);
    };
    if (in.first_slot == 0) b.idat(image(0));
    for (std::uint32_t k = 1; k <= in.num_frames; ++k) {
        b.fctl(in.width, in.height, 0, 0, in.delays[k].delay_num, in.delays[k].delay_den, 0, 0);
        if (k == 1 && in.first_slot == 1)
            b.idat(image(k));
        else
            b.fdat(image(k));
    }
    b.iend();
    return b.bytes;
}

void shownPixel(const Animation& a, std::uint32_t slot, std::uint64_t i, std::uint8_t out[4]) {
    const std::uint64_t pixels = std::uint64_t{a.width} * a.height;
    if (a.colour_type == 4) {
        const std::uint8_t* p = a.native_canvases.data() + (slot * pixels + i) * 2;
        out[0] = out[1] = out[2] = p[0];
        out[3] = p[1];
    } else {
        std::memcpy(out, a.rgba_canvases.data() + (slot * pixels + i) * 4, 4);
    }
    if (out[3] == 0) out[0] = out[1] = out[2] = 0;
}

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
    const bool twice = std::uint64_t{original.width} * original.height * (original.num_frames + 1) <= 300'000;
    NullHooks hooks;
    JobOptions options;
    options.memory_output = &t.output;
    const JobResult result = runOptimizeJob(input, "unused.png", progress, hooks, options);
    if (result.outcome != JobOutcome::Done) {
        t.failure = "the job did not finish";
        return t;
    }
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
        options.memory_output = &second;
        runOptimizeJob(input, "unused.png", progress, hooks, options);
        if (second != t.output) t.failure = "a second run gave other bytes";
    }
    return t;
}

struct Scene {
    const char* name;
    std::uint8_t colour_type;
    std::function<void(Input&)> setup;
    std::function<void(Input&, std::uint32_t k, std::uint32_t x, std::uint32_t y, std::uint8_t* p)> paint;
    std::uint32_t first_slot = 0;
};

// Scenes for every input colour type and every reduction the encoder makes
// of it; a square moves, a blip comes and goes, frames 3 and 4 are equal.
std::vector<Scene> scenes() {
    auto square = [](std::uint32_t k, std::uint32_t x, std::uint32_t y) {
        const std::uint32_t f = k == 4 ? 3 : k;
        return k > 0 && x >= 3 * f && x < 3 * f + 4 && y >= 2 && y < 6;
    };
    auto blip = [](std::uint32_t k, std::uint32_t x, std::uint32_t y) {
        return k % 2 == 0 && k != 4 && x >= 14 && x < 17 && y >= 8 && y < 11;
    };
    auto pick = [=](std::uint32_t k, std::uint32_t x, std::uint32_t y, Bytes bg, Bytes sq, Bytes bl) {
        return square(k, x, y) ? sq : blip(k, x, y) ? bl : bg;
    };
    auto n = [](std::uint32_t x, std::uint32_t y, std::uint32_t s) {
        return static_cast<std::uint8_t>(testing::noise(s, y * 64 + x));
    };
    auto put = [](std::uint8_t* p, const Bytes& b) { std::memcpy(p, b.data(), b.size()); };
    std::vector<Scene> s;
    // RGBA input.
    s.push_back({"RGBA: gray", 6, nullptr, [=](Input&, auto k, auto x, auto y, auto p) {
                     put(p, pick(k, x, y, {0, 0, 0, 0}, {40, 40, 40, 255}, {90, 90, 90, 255}));
                 }});
    s.push_back({"RGBA: palette", 6, nullptr, [=](Input&, auto k, auto x, auto y, auto p) {
                     put(p, pick(k, x, y, {0, 0, 0, 0}, {255, 0, 0, 255}, {0, 0, 255, 100}));
                 }});
    s.push_back({"RGBA: gray+alpha", 6, nullptr, [=](Input&, auto k, auto x, auto y, auto p) {
                     const std::uint8_t g = n(x, y, 1);
                     put(p, pick(k, x, y, {g, g, g, std::uint8_t(x * 12 + 3)}, {1, 1, 1, 255}, {5, 5, 5, 9}));
                 }});
    s.push_back({"RGBA: RGB", 6, nullptr, [=](Input&, auto k, auto x, auto y, auto p) {
                     put(p, pick(k, x, y, {n(x, y, 2), n(x, y, 3), 9, 255}, {255, 0, 0, 255}, {0, 0, 255, 255}));
                 }});
    s.push_back({"RGBA: keyed RGB", 6, nullptr, [=](Input&, auto k, auto x, auto y, auto p) {
                     const Bytes bg = y < 4 ? Bytes{0, 0, 0, 0} : Bytes{n(x, y, 4), n(x, y, 5), 1, 255};
                     put(p, pick(k, x, y, bg, {255, 0, 0, 255}, {0, 0, 0, 0}));
                 }});
    s.push_back({"RGBA: stays", 6, nullptr, [=](Input&, auto k, auto x, auto y, auto p) {
                     put(p, pick(k, x, y, {n(x, y, 6), n(x, y, 7), 1, std::uint8_t(n(x, y, 8) | 1)}, {255, 0, 0, 255},
                                 {0, 0, 0, 0}));
                 }});
    // RGB input.
    s.push_back(
        {"RGB: gray", 2, nullptr, [=](Input&, auto k, auto x, auto y, auto p) {
             put(p, pick(k, x, y, {std::uint8_t(x), std::uint8_t(x), std::uint8_t(x)}, {200, 200, 200}, {7, 7, 7}));
         }});
    s.push_back({"RGB with tRNS: gray", 2,
                 [](Input& in) {
                     in.setTrns({0, 3, 0, 3, 0, 3});
                 },
                 [=](Input&, auto k, auto x, auto y, auto p) {
                     put(p, pick(k, x, y, {3, 3, 3}, {200, 200, 200}, {7, 7, 7}));
                 }});
    s.push_back({"RGB: palette", 2, nullptr, [=](Input&, auto k, auto x, auto y, auto p) {
                     put(p, pick(k, x, y, {0, 9, std::uint8_t(x)}, {200, 0, 0}, {0, 200, 0}));
                 }});
    s.push_back({"RGB: stays", 2, nullptr, [=](Input&, auto k, auto x, auto y, auto p) {
                     put(p, pick(k, x, y, {n(x, y, 9), n(x, y, 10), n(x, y, 11)}, {200, 0, 0}, {0, 200, 0}));
                 }});
    s.push_back({"RGB with tRNS: stays", 2,
                 [](Input& in) {
                     in.setTrns({0, 1, 0, 2, 0, 3});
                 },
                 [=](Input&, auto k, auto x, auto y, auto p) {
                     const Bytes bg = x < 5 ? Bytes{1, 2, 3} : Bytes{n(x, y, 12), n(x, y, 13), n(x, y, 14)};
                     put(p, pick(k, x, y, bg, {200, 0, 0}, {1, 2, 3}));
                 }});
    // Gray+alpha input.
    s.push_back({"gray+alpha: gray", 4, nullptr, [=](Input&, auto k, auto x, auto y, auto p) {
                     put(p, pick(k, x, y, {std::uint8_t(x), std::uint8_t(x % 4 ? 255 : 0)}, {9, 255}, {0, 0}));
                 }});
    s.push_back({"gray+alpha: palette", 4, nullptr, [=](Input&, auto k, auto x, auto y, auto p) {
                     put(p, pick(k, x, y, {std::uint8_t(x), 255}, {9, 120}, {0, 0}));
                 }});
    s.push_back({"gray+alpha: stays", 4, nullptr, [=](Input&, auto k, auto x, auto y, auto p) {
                     put(p, pick(k, x, y, {n(x, y, 15), std::uint8_t(x * 9 + 1)}, {9, 255}, {0, 0}));
                 }});
    // Palette input.
    s.push_back(
        {"palette: gray", 3,
         [](Input& in) {
             in.setPalette({0, 0, 0, 60, 60, 60, 250, 250, 250});
         },
         [=](Input&, auto k, auto x, auto y, auto p) { put(p, pick(k, x, y, {std::uint8_t(x % 2)}, {2}, {0})); }});
    s.push_back({"palette: re-sorted with a new transparent entry", 3,
                 [](Input& in) {
                     in.setPalette({0, 0, 0, 200, 0, 0, 0, 200, 0, 1, 2, 3, 1, 2, 3});
                 },
                 [=](Input&, auto k, auto x, auto y, auto p) {
                     put(p, pick(k, x, y, {std::uint8_t(x % 3 == 0 ? 3 : 4)}, {1}, {2}));
                 }});
    s.push_back({"palette with tRNS: re-sorted", 3,
                 [](Input& in) {
                     in.setPalette({0, 0, 0, 200, 0, 0, 0, 200, 0, 9, 9, 9}, {0, 255, 128});
                 },
                 [=](Input&, auto k, auto x, auto y, auto p) {
                     put(p, pick(k, x, y, {std::uint8_t(x < 9 ? 0 : 3)}, {1}, {2}));
                 },
                 1});
    // Gray input.
    s.push_back({"gray", 0, nullptr, [=](Input&, auto k, auto x, auto y, auto p) {
                     put(p, pick(k, x, y, {std::uint8_t(x * 3)}, {250}, {1}));
                 }});
    s.push_back({"gray with tRNS", 0,
                 [](Input& in) {
                     in.setTrns({0, 6});
                 },
                 [=](Input&, auto k, auto x, auto y, auto p) {
                     put(p, pick(k, x, y, {std::uint8_t(x < 6 ? 6 : x)}, {250}, {6}));
                 }});
    return s;
}

TEST(RoundTrip, GeneratedScenesForEveryColourPath) {
    testing::TempDir dir;
    std::set<int> output_types[7];
    for (const Scene& scene : scenes()) {
        for (std::uint32_t frames : {0u, 1u, 6u}) {
            Input in(32, 16, scene.colour_type, frames, frames == 0 ? 0 : scene.first_slot);
            in.num_plays = 4;
            if (scene.setup) scene.setup(in);
            for (std::uint32_t k = 0; k <= frames; ++k) {
                for (std::uint32_t y = 0; y < in.height; ++y)
                    for (std::uint32_t x = 0; x < in.width; ++x)
                        scene.paint(in, frames == 0 ? 2 : k, x, y, in.at(k, x, y));
                if (k > 0) in.delays[k] = {std::uint16_t(k), std::uint16_t(k % 3 * 50)};
            }
            const auto path = dir / "in.png";
            testing::writeFile(path, toApng(in));
            const Trip t = roundTrip(path);
            ASSERT_TRUE(t.loaded) << scene.name << ", " << frames << " frames: the fixture does not load";
            EXPECT_EQ(t.failure, "") << scene.name << ", " << frames << " frames";
            const testing::Encoded direct = testing::encode(in);
            output_types[scene.colour_type].insert(direct.stats.colour_type);
        }
    }
    EXPECT_EQ(output_types[6], (std::set<int>{0, 2, 3, 4, 6}));
    EXPECT_EQ(output_types[2], (std::set<int>{0, 2, 3}));
    EXPECT_EQ(output_types[4], (std::set<int>{0, 3, 4}));
    EXPECT_EQ(output_types[3], (std::set<int>{0, 3}));
    EXPECT_EQ(output_types[0], (std::set<int>{0}));
}

TEST(RoundTrip, OutputOverTheInputKeepsTheAnimation) {
    testing::TempDir dir;
    const Scene scene = scenes()[1];
    Input in(20, 12, scene.colour_type, 5, 0);
    for (std::uint32_t k = 0; k <= 5; ++k)
        for (std::uint32_t y = 0; y < in.height; ++y)
            for (std::uint32_t x = 0; x < in.width; ++x) scene.paint(in, k, x, y, in.at(k, x, y));
    const auto path = dir / "same.png";
    testing::writeFile(path, toApng(in));
    NullProgress progress;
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
    if (dir.empty()) return out;
    std::ifstream manifest(dir / "MANIFEST.tsv");
    std::string line;
    std::getline(manifest, line);
    while (std::getline(manifest, line)) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string cell; std::getline(fields, cell, '\t');) f.push_back(cell);
        if (f.size() < 11 || f[0].rfind(folder + "/", 0) != 0) continue;
        const std::size_t x = f[10].find('x');
        if (x == std::string::npos) continue;
        const std::uint64_t w = std::strtoull(f[10].c_str(), nullptr, 10);
        const std::uint64_t h = std::strtoull(f[10].c_str() + x + 1, nullptr, 10);
        const std::uint64_t frames = std::max<std::uint64_t>(1, std::strtoull(f[6].c_str(), nullptr, 10));
        if (w * h * (frames + 1) <= budget) out.push_back(dir / f[0]);
    }
    return out;
}

// KINETRIM_CORPUS_BUDGET raises the pixel budget for a longer manual run.
void corpusRoundTrips(const std::string& folder, std::uint64_t budget, std::size_t at_least) {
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
    corpusRoundTrips("real", 3'000'000, 3);
}

}  // namespace
}  // namespace kinetrim
