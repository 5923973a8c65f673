// The maximum-compression mode's two outputs: the input's own frame
// structure recompressed, and the choice between it and the re-encoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/animation.h"
#include "encoder/input_structure.h"
#include "encoder/max_compress.h"
#include "job/families.h"
#include "job/job.h"
#include "job/verify.h"
#include "reader/reader.h"
#include "tests/job/checked_job.h"
#include "tests/support/png_builder.h"

namespace kinetrim {
namespace {

using testing::Bytes;
using testing::PngBuilder;

// Builds small animated PNGs in memory, runs them through the maximum-compression writers and
// checks that the result still displays the same animation. scenes() supplies inputs for three of
// the tests and the palette test makes its own; each test loads the input, writes it, loads the
// output and compares the two with sameDisplayedAnimation. One test calls writeInputStructure
// directly, two go through runOptimizeJob, and the last drives both writers side by side. Quiet is
// the progress sink passed to the loader, the job and the encoder, and it discards what it is
// told.
class Quiet final : public ProgressSink {
public:
    void setRange(std::uint32_t) override {}
    void setPosition(std::uint32_t) override {}
    void setText(std::string_view) override {}
};

// w x h pixels of `bpp` bytes; `alpha_at` (when below bpp) is the byte that
// holds alpha, set to `alpha` wherever the pattern would make it opaque.
Bytes pixels(std::uint32_t w, std::uint32_t h, std::uint32_t bpp, std::uint8_t seed, std::uint32_t alpha_at = 9,
             std::uint8_t alpha = 255, std::uint32_t levels = 256) {
    // w, bpp and levels must not be zero, as each is a divisor below.
    Bytes b(std::size_t{w} * h * bpp);
    for (std::size_t i = 0; i < b.size(); ++i) {
        const std::size_t p = i / bpp;
        // The value depends on the pixel p, not on the byte, so all samples of a pixel are equal.
        // With w 16, seed 3 and levels 12, pixel 17 gives 3 + 85 + 11 = 99, and 99 % 12 = 3. For
        // palette input, levels has to be the palette size so that no index falls outside it.
        b[i] = static_cast<std::uint8_t>((seed + p * 5 + p / w * 11) % levels);
        // Pixels 0, 7, 14 and so on become fully transparent and the others get `alpha`. The
        // default alpha_at of 9 lies above every bpp used here, so then no byte is singled out and
        // a fourth byte just follows the pattern.
        if (i % bpp == alpha_at) b[i] = (p % 7 == 0) ? 0 : alpha;
    }
    return b;
}

Bytes image(const Bytes& px, std::uint32_t w, std::uint32_t bpp) {
    return testing::imageData(px, std::size_t{w} * bpp);
}

struct Scene {
    const char* name;
    Bytes file;
    // Expected both as the loader's blends_partial_over_partial and as the job's
    // structure_required, so a new scene must set it to match its frames.
    bool partial_over_partial;  // only the input's structure is exact
};

std::vector<Scene> scenes() {
    std::vector<Scene> out;
    {  // partly transparent frames drawn OVER partly transparent ones
        PngBuilder b;
        b.ihdr(24, 16, 8, 6).actl(3);
        // Alpha here is 0 or 140 and the later frames use 90 and 200 with blend op 1 (OVER), so
        // partial alpha lands on partial alpha.
        b.fctl(24, 16, 0, 0).idat(image(pixels(24, 16, 4, 1, 3, 140), 24, 4));
        b.fctl(12, 8, 6, 4, 1, 10, 0, 1).fdat(image(pixels(12, 8, 4, 7, 3, 90), 12, 4));
        b.fctl(10, 10, 0, 3, 1, 10, 0, 1).fdat(image(pixels(10, 10, 4, 9, 3, 200), 10, 4));
        out.push_back({"rgba partial over partial", b.iend().bytes, true});
    }
    {  // PREVIOUS disposal, opaque frames over a transparent first frame
        PngBuilder b;
        b.ihdr(20, 20, 8, 6).actl(4, 2);
        // Passing alpha 0 makes the whole first frame transparent. PREVIOUS disposal (op 2) brings
        // that canvas back after frames two and three, so the last OVER frame again meets fully
        // transparent pixels and the flag stays false.
        b.fctl(20, 20, 0, 0).idat(image(pixels(20, 20, 4, 3, 3, 0), 20, 4));
        b.fctl(8, 8, 2, 2, 1, 10, 2, 1).fdat(image(pixels(8, 8, 4, 4), 8, 4));
        b.fctl(8, 8, 10, 10, 1, 10, 2, 0).fdat(image(pixels(8, 8, 4, 5), 8, 4));
        b.fctl(6, 6, 7, 7, 3, 20, 0, 1).fdat(image(pixels(6, 6, 4, 6), 6, 4));
        out.push_back({"rgba previous disposal", b.iend().bytes, false});
    }
    {  // a hidden default image, then frames with BACKGROUND disposal
        PngBuilder b;
        b.ihdr(16, 12, 8, 2).actl(2);
        // Image data with no fcTL before it is not a frame of the animation, which is what makes
        // this default image hidden; actl(2) therefore counts just the two fdAT images.
        b.idat(image(pixels(16, 12, 3, 8), 16, 3));
        b.fctl(16, 12, 0, 0, 1, 10, 1, 0).fdat(image(pixels(16, 12, 3, 2, 9, 255, 4), 16, 3));
        b.fctl(4, 4, 3, 3, 1, 10, 0, 0).fdat(image(pixels(4, 4, 3, 5, 9, 255, 4), 4, 3));
        out.push_back({"rgb hidden default image", b.iend().bytes, false});
    }
    {  // palette with partly transparent entries, blended OVER
        Bytes plte, trns;
        for (int i = 0; i < 12; ++i) {
            plte.insert(plte.end(), {std::uint8_t(i * 20), std::uint8_t(255 - i * 9), std::uint8_t(i * 3)});
            // Entry 0 is transparent, entries 1 to 5 get alpha 90, 120, 150, 180 and 210, and
            // entries 6 to 11 are opaque.
            trns.push_back(i == 0 ? 0 : i < 6 ? std::uint8_t(60 + i * 30) : 255);
        }
        PngBuilder b;
        b.ihdr(16, 16, 8, 3).actl(3).plte(plte).trns(trns);
        b.fctl(16, 16, 0, 0).idat(image(pixels(16, 16, 1, 0, 9, 255, 12), 16, 1));
        b.fctl(8, 8, 4, 4, 1, 10, 0, 1).fdat(image(pixels(8, 8, 1, 3, 9, 255, 12), 8, 1));
        b.fctl(8, 8, 0, 8, 1, 10, 0, 1).fdat(image(pixels(8, 8, 1, 5, 9, 255, 12), 8, 1));
        out.push_back({"palette over", b.iend().bytes, true});
    }
    {  // gray with a transparent key, and gray+alpha
        PngBuilder b;
        // The key is a two-byte sample, here gray 9. With 16 levels the pattern does reach it:
        // pixel 8 of the first image is 1 + 40 = 41, and 41 % 16 = 9. A key gives fully
        // transparent or opaque pixels, never partial ones.
        b.ihdr(12, 10, 8, 0).actl(2).trns({0, 9});
        b.fctl(12, 10, 0, 0).idat(image(pixels(12, 10, 1, 1, 9, 255, 16), 12, 1));
        b.fctl(6, 5, 3, 2, 1, 10, 1, 1).fdat(image(pixels(6, 5, 1, 4, 9, 255, 16), 6, 1));
        out.push_back({"gray keyed", b.iend().bytes, false});
        PngBuilder c;
        c.ihdr(12, 10, 8, 4).actl(2);
        // The lower image has alpha 0 or 255 alone, so the partial alpha of 120 drawn over it
        // never meets another partial value.
        c.fctl(12, 10, 0, 0).idat(image(pixels(12, 10, 2, 1, 1, 255), 12, 2));
        c.fctl(6, 5, 3, 2, 1, 10, 2, 1).fdat(image(pixels(6, 5, 2, 4, 1, 120), 6, 2));
        out.push_back({"gray alpha over opaque", c.iend().bytes, false});
    }
    return out;
}

int load(const Bytes& file, Animation& a, StoredImages* stored = nullptr) {
    Quiet quiet;
    LoadOptions options;
    StoredImages ignored;
    options.stored = stored != nullptr ? stored : &ignored;
    return loadAnimationFromMemory(file.data(), file.size(), a, quiet, options);
}

// The input-structure output keeps every image's place, rectangle, delay and
// ops and its visible pixels, and displays what the input displays.
TEST(InputStructure, KeepsTheStoredImagesExactly) {
    for (const Scene& scene : scenes()) {
        SCOPED_TRACE(scene.name);
        Animation input;
        StoredImages input_stored;
        ASSERT_EQ(load(scene.file, input, &input_stored), 0);
        ASSERT_EQ(input_stored.count, input.num_frames + 1);
        EXPECT_EQ(input_stored.blends_partial_over_partial, scene.partial_over_partial);
        for (unsigned threads : {1u, 6u}) {
            std::vector<std::uint8_t> out;
            EncodeStats stats;
            ASSERT_EQ(writeInputStructure(input, input_stored, threads, out, &stats), 0);
            EXPECT_EQ(stats.output_bytes, out.size());
            EXPECT_LE(stats.output_bytes, stats.default_bytes);
            Animation output;
            StoredImages output_stored;
            ASSERT_EQ(load(out, output, &output_stored), 0);
            std::string why;
            EXPECT_TRUE(sameDisplayedAnimation(input, output, &why)) << why;
            ASSERT_EQ(output.num_frames, input.num_frames);
            ASSERT_EQ(output.first_slot, input.first_slot);
            EXPECT_EQ(output_stored.blends_partial_over_partial, input_stored.blends_partial_over_partial);
            for (std::uint32_t k = input.first_slot; k <= input.num_frames; ++k) {
                const StoredImage& a = input_stored.images[k];
                const StoredImage& b = output_stored.images[k];
                EXPECT_EQ(b.has_control, a.has_control) << k;
                EXPECT_EQ(std::vector<std::uint32_t>({b.x_offset, b.y_offset, b.width, b.height, b.delay.delay_num,
                                                      b.delay.delay_den, b.dispose_op, b.blend_op}),
                          std::vector<std::uint32_t>({a.x_offset, a.y_offset, a.width, a.height, a.delay.delay_num,
                                                      a.delay.delay_den, a.dispose_op, a.blend_op}))
                    << "image " << k;
                ASSERT_EQ(b.rgba.count, a.rgba.count);
                std::size_t differing = 0;
                for (std::size_t i = 0; i < a.rgba.count; i += 4)
                    if (a.rgba[i + 3] != b.rgba[i + 3] ||
                        (a.rgba[i + 3] != 0 && std::memcmp(&a.rgba[i], &b.rgba[i], 3) != 0))
                        ++differing;
                EXPECT_EQ(differing, 0u) << "image " << k;
            }
            if (threads == 1) {
                std::vector<std::uint8_t> again;
                ASSERT_EQ(writeInputStructure(input, input_stored, 6, again), 0);
                EXPECT_EQ(again, out);
                // Not made when its default streams already come to more
                // than the bound; made alike when they do not.
                std::vector<std::uint8_t> bounded = {7};
                EXPECT_EQ(writeInputStructure(input, input_stored, 1, bounded, nullptr, stats.default_bytes - 1), 2);
                EXPECT_EQ(bounded, std::vector<std::uint8_t>{7});
                // Far below, given up part way through the default streams.
                EXPECT_EQ(writeInputStructure(input, input_stored, 6, bounded, nullptr, stats.default_bytes / 3), 2);
                EXPECT_EQ(bounded, std::vector<std::uint8_t>{7});
                bounded.clear();
                ASSERT_EQ(writeInputStructure(input, input_stored, 1, bounded, nullptr, stats.default_bytes), 0);
                EXPECT_EQ(bounded, out);
            }
        }
    }
}

// The job writes the smaller output, the input's structure wherever only it
// is exact, and says which one it wrote.
TEST(InputStructure, TheJobChoosesTheSmallerOrTheOnlyExactOutput) {
    if (!maxCompressionAvailable()) GTEST_SKIP() << "built without the stronger encoders";
    for (const Scene& scene : scenes()) {
        SCOPED_TRACE(scene.name);
        testing::TempDir dir;
        testing::writeFile(dir / "in.png", scene.file);
        Quiet quiet;
        NullHooks hooks;
        std::vector<std::uint8_t> out;
        JobOptions options;
        options.max_compression = true;
        options.memory_output = &out;
        const JobResult r = testing::runCheckedJob(dir / "in.png", dir / "out.png", quiet, hooks, options);
        ASSERT_EQ(r.outcome, JobOutcome::Done);
        ASSERT_NE(r.structure_bytes, 0u);
        EXPECT_EQ(r.structure_required, scene.partial_over_partial);
        const bool structure = scene.partial_over_partial || r.structure_bytes < r.reencoded_bytes;
        EXPECT_EQ(r.max_family, structure ? MaxFamily::InputStructure : MaxFamily::ReEncoded);
        EXPECT_EQ(out.size(), structure ? r.structure_bytes : r.reencoded_bytes);
        if (!structure) {
            EXPECT_LE(out.size(), r.default_bytes);
        }
        EXPECT_EQ(r.output_bytes, out.size());
        Animation input, output;
        ASSERT_EQ(load(scene.file, input), 0);
        ASSERT_EQ(load(out, output), 0);
        std::string why;
        EXPECT_TRUE(sameDisplayedAnimation(input, output, &why)) << why;
        // Written to a file, the same bytes.
        JobOptions to_file;
        to_file.max_compression = true;
        ASSERT_EQ(testing::runCheckedJob(dir / "in.png", dir / "out.png", quiet, hooks, to_file).outcome,
                  JobOutcome::Done);
        EXPECT_EQ(testing::readFile(dir / "out.png"), out);
    }
}

// Under a platform's rules the input's own structure is written only where
// it keeps to them: here RGB or RGBA, at least 3 frames, no hidden default
// image.
TEST(InputStructure, TheRulesOfWhereTheFileGoesHoldForBothFamilies) {
    if (!maxCompressionAvailable()) GTEST_SKIP() << "built without the stronger encoders";
    for (const Scene& scene : scenes()) {
        SCOPED_TRACE(scene.name);
        testing::TempDir dir;
        testing::writeFile(dir / "in.png", scene.file);
        Quiet quiet;
        NullHooks hooks;
        std::vector<std::uint8_t> out;
        JobOptions options;
        options.max_compression = true;
        options.memory_output = &out;
        options.allowed_colour_types = colourTypeBit(2) | colourTypeBit(6);
        options.min_frames = 3;
        options.drop_hidden_default_image = true;
        const JobResult r = testing::runCheckedJob(dir / "in.png", dir / "out.png", quiet, hooks, options);
        ASSERT_EQ(r.outcome, JobOutcome::Done);
        EXPECT_TRUE(r.output_colour_type == 2 || r.output_colour_type == 6) << int{r.output_colour_type};
        Animation input, output;
        ASSERT_EQ(load(scene.file, input), 0);
        ASSERT_EQ(load(out, output), 0);
        EXPECT_EQ(output.first_slot, 1u) << "no hidden default image";
        EXPECT_GE(output.num_frames, std::min(3u, input.num_frames));
        std::string why;
        EXPECT_TRUE(sameDisplayedAnimation(input, output, &why)) << why;
    }
}

// Both families of `file` (or only the input's structure), by one thread
// and by several, write IHDR bit depth `depth` and show the same animation,
// with the same bytes.
void expectBothFamiliesAt(const Bytes& file, std::uint8_t depth, bool reencoded_too = true) {
    Animation input;
    StoredImages input_stored;
    ASSERT_EQ(load(file, input, &input_stored), 0);
    for (int family = reencoded_too ? 0 : 1; family < 2; ++family) {
        SCOPED_TRACE(family == 0 ? "re-encoded" : "input structure");
        Bytes first;
        for (unsigned threads : {1u, 6u}) {
            Bytes out;
            EncodeStats stats;
            if (family == 0) {
                Animation a;
                ASSERT_EQ(load(file, a), 0);
                const EncoderInput chosen = chooseEncoderInput(a);
                EncodeInput in = encodeInputOf(a, chosen.canvases, chosen.colour_type);
                EncodeOptions options;
                options.threads = threads;
                options.max_compression = true;
                options.stats = &stats;
                Quiet quiet;
                ASSERT_EQ(writeOptimized(in, OutputSink{"", &out}, quiet, options), 0);
            } else {
                ASSERT_EQ(writeInputStructure(input, input_stored, threads, out, &stats), 0);
            }
            ASSERT_GT(out.size(), 25u);
            EXPECT_EQ(int{out[24]}, int{depth}) << "IHDR bit depth";
            EXPECT_EQ(int{stats.bit_depth}, int{depth});
            Animation output;
            ASSERT_EQ(load(out, output), 0);
            std::string why;
            EXPECT_TRUE(sameDisplayedAnimation(input, output, &why)) << why;
            if (threads == 1) first = out;
            EXPECT_EQ(out, first) << threads << " threads";
        }
    }
}

// Four frames of `w` x 10 pixels of `bpp` bytes, `value(i, seed)` for the
// i-th byte, in colour type `type` (with a PLTE and tRNS when given).
template <typename Value>
Bytes fourFrames(std::uint32_t w, std::uint8_t type, std::uint32_t bpp, Value value, const Bytes& plte = {},
                 const Bytes& trns = {}, std::uint32_t h = 10) {
    auto frame = [&](std::uint32_t fw, std::uint32_t fh, std::uint8_t seed) {
        Bytes px(std::size_t{fw} * fh * bpp);
        for (std::size_t i = 0; i < px.size(); ++i) px[i] = value(i, fw * bpp, seed);
        return image(px, fw, bpp);
    };
    PngBuilder b;
    b.ihdr(w, h, 8, type).actl(4);
    if (!plte.empty()) b.plte(plte);
    if (!trns.empty()) b.trns(trns);
    b.fctl(w, h, 0, 0).idat(frame(w, h, 0));
    b.fctl(5, 4, 2, 3, 1, 10, 0, 0).fdat(frame(5, 4, 1));
    b.fctl(w, h, 0, 0, 1, 10, 0, 1).fdat(frame(w, h, 2));
    b.fctl(3, 5, w - 3, 5, 1, 10, 2, 0).fdat(frame(3, 5, 3));
    return b.iend().bytes;
}

// The rows of the w x h rectangle at (x, y) of an image `width` pixels wide.
Bytes crop(const Bytes& px, std::uint32_t width, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
           std::uint32_t bpp) {
    const std::size_t row = std::size_t{w} * bpp;
    Bytes out(row * h);
    for (std::uint32_t r = 0; r < h; ++r)
        std::memcpy(out.data() + r * row, px.data() + (std::size_t{y + r} * width + x) * bpp, row);
    return out;
}

// A frame that leaves the canvas as the frame before it showed it is not
// written: the one before takes its delay and a dispose op that leaves
// what it left. Frames whose delays do not add up exactly, or whose
// disposal no op of the frame before can give, stay; so do frames the
// caller's minimum keeps.
TEST(InputStructure, FramesThatShowTheFrameBeforeMergeIntoIt) {
    const Bytes full = pixels(12, 10, 4, 1);
    const Bytes other = pixels(12, 10, 4, 9);
    const Bytes clear(4 * 4 * 4, 0);
    struct Case {
        const char* name;
        Bytes file;
        std::uint32_t min_frames, frames;  // frames written
        std::vector<int> dispose_ops;      // of the frames written
    };
    std::vector<Case> cases;
    {  // a patch of what is there already, drawn with SOURCE
        PngBuilder b;
        b.ihdr(12, 10, 8, 6).actl(3);
        b.fctl(12, 10, 0, 0).idat(image(full, 12, 4));
        b.fctl(3, 2, 4, 5, 1, 10).fdat(image(crop(full, 12, 4, 5, 3, 2, 4), 3, 4));
        b.fctl(4, 4, 1, 1, 1, 30).fdat(image(crop(other, 12, 1, 1, 4, 4, 4), 4, 4));
        cases.push_back({"same patch", b.iend().bytes, 0, 2, {0, 0}});
        cases.push_back({"same patch, three frames kept", b.bytes, 3, 3, {0, 0, 0}});
    }
    {  // transparent pixels OVER, disposed to the frame before: nothing changes
        PngBuilder b;
        b.ihdr(12, 10, 8, 6).actl(3);
        b.fctl(12, 10, 0, 0, 1, 10, 0, 0).idat(image(full, 12, 4));
        b.fctl(4, 4, 2, 2, 1, 10, 2, 1).fdat(image(clear, 4, 4));
        b.fctl(4, 4, 6, 5, 1, 10).fdat(image(crop(other, 12, 6, 5, 4, 4, 4), 4, 4));
        cases.push_back({"transparent over", b.iend().bytes, 0, 2, {0, 0}});
    }
    {  // a repeat that clears its patch: the kept frame, at the same place, clears it instead
        PngBuilder b;
        b.ihdr(12, 10, 8, 6).actl(4);
        b.fctl(12, 10, 0, 0).idat(image(full, 12, 4));
        b.fctl(4, 4, 3, 3, 1, 10, 0).fdat(image(crop(other, 12, 3, 3, 4, 4, 4), 4, 4));
        b.fctl(4, 4, 3, 3, 1, 10, 1).fdat(image(crop(other, 12, 3, 3, 4, 4, 4), 4, 4));
        b.fctl(2, 2, 0, 0, 1, 10, 0, 1).fdat(image(crop(other, 12, 0, 0, 2, 2, 4), 2, 4));
        cases.push_back({"background disposal moves", b.iend().bytes, 0, 3, {0, 1, 0}});
    }
    {  // the same repeat over a frame that covers more: no op of it clears only the patch
        PngBuilder b;
        b.ihdr(12, 10, 8, 6).actl(3);
        b.fctl(12, 10, 0, 0).idat(image(full, 12, 4));
        b.fctl(4, 4, 3, 3, 1, 10, 1).fdat(image(crop(full, 12, 3, 3, 4, 4, 4), 4, 4));
        b.fctl(2, 2, 0, 0, 1, 10, 0, 1).fdat(image(crop(other, 12, 0, 0, 2, 2, 4), 2, 4));
        cases.push_back({"background disposal stays", b.iend().bytes, 0, 3, {0, 1, 0}});
    }
    {  // delays whose sum has no exact 16-bit fraction
        PngBuilder b;
        b.ihdr(12, 10, 8, 6).actl(3);
        b.fctl(12, 10, 0, 0, 1, 65521).idat(image(full, 12, 4));
        b.fctl(3, 2, 4, 5, 1, 65519).fdat(image(crop(full, 12, 4, 5, 3, 2, 4), 3, 4));
        b.fctl(4, 4, 1, 1).fdat(image(crop(other, 12, 1, 1, 4, 4, 4), 4, 4));
        cases.push_back({"inexact delays", b.iend().bytes, 0, 3, {0, 0, 0}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Animation input;
        StoredImages input_stored;
        ASSERT_EQ(load(c.file, input, &input_stored), 0);
        std::vector<std::uint8_t> out;
        EncodeStats stats;
        ASSERT_EQ(writeInputStructure(input, input_stored, 2, out, &stats, UINT64_MAX, nullptr, nullptr, c.min_frames),
                  0);
        EXPECT_EQ(stats.frames_written, c.frames);
        Animation output;
        StoredImages output_stored;
        ASSERT_EQ(load(out, output, &output_stored), 0);
        ASSERT_EQ(output.num_frames, c.frames);
        std::string why;
        EXPECT_TRUE(sameDisplayedAnimation(input, output, &why)) << why;
        std::vector<int> ops;
        for (std::uint32_t k = 1; k <= output.num_frames; ++k) ops.push_back(output_stored.images[k].dispose_op);
        EXPECT_EQ(ops, c.dispose_ops);
    }
}

// A palette of at most 16 entries is written at the fewest bits that hold
// its indices, in both families, by any number of threads; the packed rows
// (odd widths leave part of each row's last byte unused) show the same
// animation.
TEST(PackedPalette, BothFamiliesWriteSmallPalettesAtFewerBits) {
    if (!maxCompressionAvailable()) GTEST_SKIP() << "built without the stronger encoders";
    const struct {
        std::uint32_t colours, width;
        std::uint8_t depth;
    } cases[] = {{2, 13, 1}, {3, 7, 2}, {4, 9, 2}, {16, 11, 4}, {17, 12, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.colours) + " colours");
        Bytes plte, trns = {0};
        for (std::uint32_t i = 0; i < c.colours; ++i)
            plte.insert(plte.end(), {std::uint8_t(i * 13 + 40), std::uint8_t(200 - i * 7), std::uint8_t(i * i)});
        expectBothFamiliesAt(fourFrames(
                                 c.width, 3, 1,
                                 [&](std::size_t i, std::size_t row, std::uint8_t seed) {
                                     return std::uint8_t((seed + i * 3 + i / row) % c.colours);
                                 },
                                 plte, trns),
                             c.depth);
    }
}

// The input's own structure of gray whose levels and key are all exact at
// fewer bits (0 and 255 at one bit, the multiples of 85 at two, of 17 at
// four) is written at those bits when that is smaller, as it is on images
// of some size. The key takes a level of its own: one on that grid, where
// the default mode's lowest unused level is not, and the clear pixels take
// it too.
TEST(PackedGray, InputStructureWritesGridLevelsAtFewerBits) {
    if (!maxCompressionAvailable()) GTEST_SKIP() << "built without the stronger encoders";
    const struct {
        const char* name;
        Bytes levels;
        std::uint32_t width;
        bool transparent;  // RGBA in, every fifth run of pixels clear
        std::uint8_t depth;
    } cases[] = {
        {"black and white, and the key", {0, 255}, 13, false, 2},
        {"three of four levels", {0, 85, 255}, 7, false, 2},
        {"four levels, and the key", {0, 85, 170, 255}, 9, false, 4},
        {"fifteen of sixteen levels",
         {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238},
         11,
         false,
         4},
        {"a level off the grid", {0, 255, 128}, 9, false, 8},
        {"white over a clear key", {255}, 10, true, 1},
        {"black and white over a clear key", {0, 255}, 8, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Blocks of levels in no pattern, as a scanned page has them.
        auto level = [&](std::size_t p, std::size_t w, std::uint8_t seed) {
            std::uint32_t h = static_cast<std::uint32_t>((p % w) / 16 + 977 * (p / w / 8)) * 2654435761u + seed;
            h ^= h >> 15;
            return c.levels[(h * 2246822519u >> 24) % c.levels.size()];
        };
        const Bytes file = c.transparent ? fourFrames(
                                               8 * c.width, 6, 4,
                                               [&](std::size_t i, std::size_t row, std::uint8_t seed) {
                                                   const std::size_t p = i / 4;
                                                   if (p / 9 % 5 == 0) return std::uint8_t{0};
                                                   return i % 4 == 3 ? std::uint8_t{255} : level(p, row / 4, seed);
                                               },
                                               {}, {}, 40)
                                         : fourFrames(8 * c.width, 0, 1, level, {}, {}, 40);
        expectBothFamiliesAt(file, c.depth, false);
    }
}

// Under a memory budget both families bound their strong work (threads,
// images in flight, cached results) to what is left beside the frames and
// the stored images; where the stored images do not fit, the re-encoding
// stands; where even that does not, the file is refused naming --memory.
// None of it changes the bytes of either family, on either path.
TEST(MaxMemory, TheBudgetBoundsTheWorkNotTheBytes) {
    if (!maxCompressionAvailable()) GTEST_SKIP() << "built without the stronger encoders";
    // Every frame a whole canvas: the stored images are many canvases.
    PngBuilder b;
    constexpr std::uint32_t kFrames = 40;
    b.ihdr(24, 24, 8, 6).actl(kFrames);
    for (std::uint32_t k = 0; k < kFrames; ++k) {
        b.fctl(24, 24, 0, 0);
        const Bytes rows = image(pixels(24, 24, 4, static_cast<std::uint8_t>(k % 3), 3, 255, 8), 24, 4);
        if (k == 0)
            b.idat(rows);
        else
            b.fdat(rows);
    }
    const Bytes file = b.iend().bytes;
    testing::TempDir dir;
    testing::writeFile(dir / "in.png", file);
    Quiet quiet;
    NullHooks hooks;
    JobOptions options;
    options.max_compression = true;
    options.threads = 4;
    // A generous budget plans what an unbounded job does.
    MaxMemoryPlan plan;
    ASSERT_EQ(planMaxMemory(file.data(), file.size(), 1 << 20, 24 * 24 * 4, true, options, plan), 0);
    EXPECT_EQ(plan.threads, 4u);
    EXPECT_EQ(plan.images_budget, kStrongImagesBytes);
    EXPECT_EQ(plan.cache_budget, kStrongCacheBytes);
    EXPECT_TRUE(plan.input_structure);

    std::vector<std::uint8_t> unbounded;
    options.memory_output = &unbounded;
    const JobResult free = testing::runCheckedJob(dir / "in.png", "", quiet, hooks, options);
    ASSERT_EQ(free.outcome, JobOutcome::Done) << free.failure.description();
    constexpr std::uint64_t MiB = std::uint64_t{1} << 20, thread = kStrongThreadBytes;
    bool refused = false, reencoded = false, both = false;
    for (const std::uint64_t budget :
         {thread - MiB, thread + MiB / 8, thread + MiB, thread + 3 * MiB, 2 * thread + 64 * MiB})
        for (const bool stream : {false, true}) {
            SCOPED_TRACE(::testing::Message() << budget / 1024 << " KiB" << (stream ? ", streamed" : ""));
            std::vector<std::uint8_t> out;
            JobOptions o = options;
            o.memory_output = &out;
            o.stream = stream;
            o.hold_block = !stream;
            o.limits.memory_budget = budget;
            const JobResult r = testing::runCheckedJob(dir / "in.png", "", quiet, hooks, o);
            if (r.outcome != JobOutcome::Done) {
                EXPECT_EQ(r.failure.limit, Limit::Memory);
                EXPECT_NE(r.failure.description().find("(--memory)"), std::string::npos) << r.failure.description();
                refused = true;
            } else if (r.structure_bytes == 0) {
                // Only the re-encoding was made: its bytes as before.
                EXPECT_EQ(out.size(), free.reencoded_bytes);
                reencoded = true;
            } else {
                EXPECT_EQ(out, unbounded);
                both = true;
            }
        }
    EXPECT_TRUE(refused && reencoded && both);
}

}  // namespace
}  // namespace kinetrim
