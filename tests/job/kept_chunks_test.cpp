// The colour and metadata chunks the encoder carries over, and the colour
// family an ICC profile or cICP keeps the output in.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "encoder/max_compress.h"
#include "job/job.h"
#include "job/verify.h"
#include "tests/encoder/apng_check.h"
#include "tests/job/checked_job.h"
#include "tests/support/png_builder.h"

namespace kinetrim {
namespace {

using testing::Bytes;
using testing::PngBuilder;
using Chunks = std::vector<std::pair<const char*, Bytes>>;

Bytes optimize(const Bytes& file, ChunkTypeSet keep = kColourChunks, bool max = false) {
    testing::TempDir dir;
    testing::writeFile(dir / "in.png", file);
    Bytes out;
    NullProgress progress;
    NullHooks hooks;
    JobOptions options;
    options.threads = 1;
    options.memory_output = &out;
    options.keep_chunks = keep;
    options.max_compression = max;
    const JobResult r = testing::runCheckedJob(dir / "in.png", dir / "out.png", progress, hooks, options);
    EXPECT_EQ(r.outcome, JobOutcome::Done);
    return out;
}

std::string chunkTypes(const testing::Decoded& d) {
    std::string out;
    for (const testing::Chunk& c : d.chunks) out += (out.empty() ? "" : " ") + c.type;
    return out;
}

// A two-frame animation of the given colour type and rows, with `extra`
// chunks right after IHDR (or PLTE for palette input).
Bytes animation(std::uint8_t colour_type, const Bytes& plte, const Bytes& rows1, const Bytes& rows2,
                std::uint32_t width, const Chunks& extra, std::uint8_t dispose = 0) {
    PngBuilder b;
    b.ihdr(width, 1, 8, colour_type);
    for (const auto& [type, data] : extra) b.chunk(type, data);
    if (!plte.empty()) b.plte(plte);
    const std::size_t row_bytes = rows1.size();
    b.actl(2).fctl(width, 1, 0, 0, 1, 10, dispose).idat(testing::imageData(rows1, row_bytes));
    b.fctl(width, 1, 0, 0).fdat(testing::imageData(rows2, row_bytes));
    return b.iend().bytes;
}

// n gray pixels 0, 1, 2, ... of `channels` equal samples.
Bytes ramp(std::size_t n, std::size_t channels) {
    Bytes out;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t c = 0; c < channels; ++c) out.push_back(static_cast<std::uint8_t>(i));
    return out;
}

TEST(KeptChunks, WrittenRightAfterIhdrColourFirstThenMetadataEachInFileOrder) {
    const Chunks extra = {{"tEXt", {'a', 0, 'b'}}, {"sRGB", {0}}, {"iCCP", {'p', 0, 0, 1, 2, 3}}, {"pHYs", {9}}};
    PngBuilder b;
    b.ihdr(2, 1, 8, 6);
    for (const auto& [type, data] : extra) b.chunk(type, data);
    b.actl(1).fctl(2, 1, 0, 0).idat(testing::imageData({1, 2, 3, 255, 4, 5, 6, 255}, 8));
    b.chunk("tIME", {7, 8}).chunk("gAMA", {0, 0, 177, 143});  // a colour chunk after the image data is not kept
    const Bytes file = b.iend().bytes;

    const testing::Decoded d = testing::decodePng(optimize(file, kColourChunks | kMetadataChunks));
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(chunkTypes(d), "IHDR sRGB iCCP tEXt pHYs tIME PLTE tRNS IDAT IEND");
    EXPECT_EQ(d.chunks[2].data, (Bytes{'p', 0, 0, 1, 2, 3}));
    EXPECT_EQ(d.chunks[5].data, (Bytes{7, 8}));

    EXPECT_EQ(chunkTypes(testing::decodePng(optimize(file))), "IHDR sRGB iCCP PLTE tRNS IDAT IEND");
    EXPECT_EQ(chunkTypes(testing::decodePng(optimize(file, 0))), "IHDR PLTE tRNS IDAT IEND");
}

// Without iCCP and cICP the chunks change nothing else: the output is the
// output of the file without them, with them inserted after IHDR.
TEST(KeptChunks, OtherwiseTheOutputIsTodaysWithTheChunksInserted) {
    const Bytes rows1 = ramp(4, 3), rows2 = {9, 9, 9, 1, 1, 1, 2, 2, 2, 3, 3, 3};
    const Chunks extra = {{"gAMA", {0, 0, 177, 143}}, {"cHRM", Bytes(32, 7)}, {"cLLI", Bytes(8, 1)}};
    const Bytes plain = optimize(animation(2, {}, rows1, rows2, 4, {}));
    const Bytes with = optimize(animation(2, {}, rows1, rows2, 4, extra));
    PngBuilder chunks = PngBuilder::withoutSignature();
    for (const auto& [type, data] : extra) chunks.chunk(type, data);
    ASSERT_GT(plain.size(), 33u);
    const std::size_t head = 33;  // signature and IHDR
    Bytes want = chunks.bytes;
    want.insert(want.begin(), plain.begin(), plain.begin() + head);
    for (std::size_t i = head; i < plain.size(); ++i) want.push_back(plain[i]);
    EXPECT_EQ(with, want);
}

// With an ICC profile or cICP the output stays in the input's colour
// family (gray: 0 and 4; colour: 2, 3 and 6), judged by the input's IHDR.
TEST(KeptChunks, IccpAndCicpKeepTheColourFamily) {
    const Bytes gray_palette = {0, 0, 0, 80, 80, 80, 160, 160, 160, 250, 250, 250};
    Bytes gray_rgba, gray_rgba2;
    for (std::uint8_t v : {10, 20, 30, 40})
        for (std::uint8_t sample : {v, v, v, std::uint8_t{255}}) gray_rgba.push_back(sample);
    gray_rgba2 = gray_rgba;
    gray_rgba2[0] = gray_rgba2[1] = gray_rgba2[2] = 50;
    // 300 gray pixels of 300 gray and alpha pairs: more than 256 colours.
    Bytes many, many2;
    for (std::uint32_t i = 0; i < 300; ++i) {
        const auto g = static_cast<std::uint8_t>(i % 256);
        for (std::uint8_t sample : {g, g, g, static_cast<std::uint8_t>(1 + i % 254)}) many.push_back(sample);
    }
    many2 = many;
    many2[3] = 255;
    struct Case {
        const char* name;
        std::uint8_t colour_type;
        Bytes plte, rows1, rows2;
        std::uint32_t width;
        std::uint8_t dispose;                  // of frame 1
        std::uint8_t plain_type, family_type;  // the output without and with the profile
    } cases[] = {
        {"gray RGBA", 6, {}, gray_rgba, gray_rgba2, 4, 0, 0, 3},
        {"gray RGBA with many alphas", 6, {}, many, many2, 300, 0, 4, 6},
        {"gray RGB", 2, {}, ramp(4, 3), ramp(4, 3), 4, 0, 0, 3},
        {"gray palette", 3, gray_palette, {0, 1, 2, 3}, {3, 2, 1, 0}, 4, 0, 0, 3},
        // BACKGROUND disposal without a transparent entry: handed over as RGBA.
        {"gray palette handed over as RGBA", 3, gray_palette, {0, 1, 2, 3}, {3, 2, 1, 0}, 4, 1, 0, 3},
        {"gray+alpha, binary alpha",
         4,
         {},
         {1, 255, 2, 255, 3, 0, 4, 255},
         {1, 255, 2, 255, 3, 255, 4, 255},
         4,
         0,
         0,
         0},
        {"gray+alpha, partial alpha",
         4,
         {},
         {1, 255, 2, 128, 3, 0, 4, 255},
         {1, 255, 2, 255, 3, 255, 4, 255},
         4,
         0,
         3,
         4},
        {"gray", 0, {}, {1, 2, 3, 4}, {4, 3, 2, 1}, 4, 0, 0, 0},
        {"colour RGBA", 6, {}, {1, 2, 3, 255, 4, 5, 6, 255}, {1, 2, 3, 255, 7, 8, 9, 255}, 2, 0, 3, 3},
    };
    for (const Case& c : cases) {
        const Chunks profiles[] = {{{"iCCP", {'p', 0, 0, 120, 156}}}, {{"cICP", {1, 13, 0, 1}}}};
        const testing::Decoded plain =
            testing::decodePng(optimize(animation(c.colour_type, c.plte, c.rows1, c.rows2, c.width, {}, c.dispose)));
        ASSERT_EQ(plain.error, "") << c.name;
        EXPECT_EQ(plain.colour_type, c.plain_type) << c.name;
        const testing::Decoded gamma = testing::decodePng(optimize(
            animation(c.colour_type, c.plte, c.rows1, c.rows2, c.width, {{"gAMA", {0, 0, 177, 143}}}, c.dispose)));
        EXPECT_EQ(gamma.colour_type, c.plain_type) << c.name << " with gAMA only";
        for (const Chunks& profile : profiles) {
            const testing::Decoded d = testing::decodePng(
                optimize(animation(c.colour_type, c.plte, c.rows1, c.rows2, c.width, profile, c.dispose)));
            ASSERT_EQ(d.error, "") << c.name;
            EXPECT_EQ(d.colour_type, c.family_type) << c.name << " with " << profile[0].first;
            EXPECT_EQ(d.chunks[1].type, profile[0].first) << c.name;
            std::string why;
            EXPECT_TRUE(testing::sameTimeline(testing::timeline(plain.frames), testing::timeline(d.frames), &why))
                << c.name << ": " << why;
        }
        // Stripped, the profile no longer binds the output.
        const testing::Decoded stripped = testing::decodePng(
            optimize(animation(c.colour_type, c.plte, c.rows1, c.rows2, c.width, profiles[0], c.dispose), 0));
        EXPECT_EQ(stripped.colour_type, c.plain_type) << c.name << " stripped";
    }
}

// Maximum compression may write the input's own frame structure instead:
// it carries the chunks and keeps the family too.
TEST(KeptChunks, TheInputsOwnStructureKeepsThemToo) {
    if (!maxCompressionAvailable()) GTEST_SKIP() << "built without the stronger encoders";
    // Half-transparent gray over half-transparent gray: only the input's
    // own structure shows that exactly.
    PngBuilder b;
    b.ihdr(2, 1, 8, 6).chunk("iCCP", {'p', 0, 0, 1}).chunk("gAMA", {0, 0, 177, 143});
    b.actl(2).fctl(2, 1, 0, 0).idat(testing::imageData({9, 9, 9, 128, 9, 9, 9, 255}, 8));
    b.fctl(2, 1, 0, 0, 1, 10, 0, 1).fdat(testing::imageData({50, 50, 50, 128, 9, 9, 9, 255}, 8));
    const Bytes file = b.iend().bytes;
    const Bytes out = optimize(file, kColourChunks, true);
    // The checker of the encoder's own output refuses partial alpha under
    // OVER; the chunk walk is simple enough here.
    ASSERT_GT(out.size(), 60u);
    EXPECT_EQ(std::string(out.begin() + 37, out.begin() + 41), "iCCP");
    EXPECT_EQ(std::string(out.begin() + 37 + 16, out.begin() + 41 + 16), "gAMA");
    const std::uint8_t colour_type = out[25];
    EXPECT_TRUE(colour_type == 2 || colour_type == 3 || colour_type == 6) << int{colour_type};
    std::string why;
    EXPECT_EQ(verifyOutput(file.data(), file.size(), out.data(), out.size(), why), 0) << why;
}

}  // namespace
}  // namespace kinetrim
