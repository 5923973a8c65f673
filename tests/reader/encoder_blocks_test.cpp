// The encoder's load keeps one canvas block. Whatever it keeps, the encoder
// must get what it gets from the default load of both blocks: the same
// colour type, exact flag and frames, and the same pixels, but for the
// colour of fully transparent RGBA pixels, which the encoder clears before
// it looks at anything.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "job/job.h"
#include "tests/reader/fixtures.h"

namespace kinetrim {
namespace {

using namespace kinetrim::testing;

// What the encoder gets from one load, reduced to per-slot digests so that
// the two loads of a large file need not be held at once.
struct EncoderView {
    // Starts as a failure. After a failed load only status and progress are filled in, and the
    // other fields keep their defaults.
    int status = 1;
    std::uint8_t colour_type = 0;  // of the block chooseEncoderInput picks
    bool exact = false;
    std::uint32_t first_slot = 0, num_frames = 0, width = 0, height = 0;
    std::vector<std::uint64_t> slot_digests;  // every slot of the chosen block
    bool chosen_block_sized = false;          // holds every slot, at the chosen layout
    bool other_block_empty = false;
    std::vector<std::string> progress;
};

// Takes eight bytes at a time and the rest singly: 19 bytes are two words and three bytes. The
// length goes into the start value. Digests are only compared within one run, so the machine's
// byte order doesn't matter.
std::uint64_t digest(const std::uint8_t* p, std::size_t n) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        // memcpy, because p + i need not be aligned for a 64-bit read.
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        // Multiplication carries only upwards; the shift brings the high half back into the low
        // bits.
        h ^= h >> 32;
    }
    for (; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

// The animation is local and is freed on return, so two calls in a row never hold two loads at
// once. The load must report its progress to the sink it is handed.
EncoderView viewOf(const std::function<int(Animation&, ProgressSink&)>& load) {
    EncoderView v;
    Animation a;
    RecordingProgress progress;
    v.status = load(a, progress);
    // Copied before the early return, so that failing loads can be compared by their progress as
    // well.
    v.progress = progress.events;
    if (v.status != 0) return v;
    const EncoderInput in = chooseEncoderInput(a);
    // The colour type tells which block was picked: 6 means RGBA, anything else native. The chosen
    // block is not const because its transparent pixels are cleared below.
    ByteBlock& chosen = in.colour_type == 6 ? a.rgba_canvases : a.native_canvases;
    const ByteBlock& other = in.colour_type == 6 ? a.native_canvases : a.rgba_canvases;
    v.colour_type = in.colour_type;
    v.exact = a.native_canvas_exact;
    v.first_slot = a.first_slot;
    v.num_frames = a.num_frames;
    v.width = a.width;
    v.height = a.height;
    // Bytes of one slot in the chosen layout. A 3 x 2 RGBA canvas takes 24, so an animation of
    // three frames, with its slot 0, needs 96 in all.
    const std::size_t frame_size = std::size_t{a.width} * a.height * nativeBytesPerPixel(in.colour_type);
    // The pointer is compared as well as the size, which proves that the encoder's input really is
    // the start of the block assumed above.
    v.chosen_block_sized = in.canvases == chosen.data() && chosen.count == frame_size * (a.num_frames + 1u);
    v.other_block_empty = other.empty();
    // The loops below read every slot of the block, so a block of another size must not reach
    // them. The caller reports the false flag.
    if (!v.chosen_block_sized) return v;
    // The encoder's first step for RGBA: fully transparent pixels lose their colour.
    if (in.colour_type == 6)
        for (std::size_t i = 0; i < chosen.count; i += 4)
            if (chosen[i + 3] == 0) std::memset(chosen.data() + i, 0, 3);
    // Runs up to and including num_frames, as slot 0 exists beside the numbered frames.
    for (std::uint32_t k = 0; k <= a.num_frames; ++k)
        v.slot_digests.push_back(digest(chosen.data() + k * frame_size, frame_size));
    return v;
}

// Loads `load` both ways and expects the encoder to get the same from each;
// returns the one-block view.
EncoderView expectSameEncoderInput(const std::function<int(Animation&, ProgressSink&, const LoadOptions&)>& load,
                                   const std::string& name) {
    LoadOptions encoder_blocks;
    encoder_blocks.blocks = CanvasBlocks::EncoderInput;
    // Default options keep both blocks. This load is over and freed before the second one begins.
    const EncoderView both = viewOf([&](Animation& a, ProgressSink& p) { return load(a, p, LoadOptions{}); });
    const EncoderView one = viewOf([&](Animation& a, ProgressSink& p) { return load(a, p, encoder_blocks); });
    EXPECT_EQ(one.status, both.status) << name;
    // Compared ahead of the status check, so loads that fail must also have reported the same
    // steps.
    EXPECT_EQ(one.progress, both.progress) << name;
    // A difference in status has been reported already, and a failed view has nothing more to
    // compare.
    if (one.status != 0 || both.status != 0) return one;
    EXPECT_EQ(one.colour_type, both.colour_type) << name;
    // The flag must come out the same even when the native block it speaks of has not been kept.
    EXPECT_EQ(one.exact, both.exact) << name;
    EXPECT_EQ(one.first_slot, both.first_slot) << name;
    EXPECT_EQ(one.num_frames, both.num_frames) << name;
    EXPECT_TRUE(one.chosen_block_sized) << name;
    EXPECT_TRUE(both.chosen_block_sized) << name;
    EXPECT_TRUE(one.other_block_empty) << name << ": the block the encoder does not read is kept";
    // Stops at the shorter list to stay in range; the comparison of sizes after the loop reports
    // any slots that are missing.
    for (std::size_t k = 0; k < one.slot_digests.size() && k < both.slot_digests.size(); ++k)
        EXPECT_EQ(one.slot_digests[k], both.slot_digests[k]) << name << ": slot " << k << " differs";
    EXPECT_EQ(one.slot_digests.size(), both.slot_digests.size()) << name;
    return one;
}

// The same comparison for a file held in memory.
EncoderView expectSameEncoderInput(const Bytes& file, const std::string& name) {
    return expectSameEncoderInput(
        [&](Animation& a, ProgressSink& p, const LoadOptions& o) {
            return loadAnimationFromMemory(file.data(), file.size(), a, p, o);
        },
        name);
}

// A frame's image data: `samples` row after row, `per_row` samples a row at
// `bits` bits each.
Bytes rows(const std::vector<std::uint32_t>& samples, std::size_t per_row, std::uint32_t bits) {
    Bytes packed;
    std::size_t row_bytes = 0;
    // per_row counts samples, not pixels: a row of two RGB pixels has 6. Samples that don't fill a
    // last row are dropped.
    for (std::size_t i = 0; i + per_row <= samples.size(); i += per_row) {
        // Each row is packed by itself, because PNG starts every row on a new byte. Five 2-bit
        // samples fill only ten bits, and the next row must not continue in the second byte.
        const Bytes row = packRow({samples.begin() + i, samples.begin() + i + per_row}, bits);
        row_bytes = row.size();
        packed.insert(packed.end(), row.begin(), row.end());
    }
    // All rows have the same length, so the length of the last one serves for the whole image.
    return imageData(packed, row_bytes);
}

// The disposal values of fcTL: leave the frame, clear its area to transparent, or put back what
// was there before.
constexpr std::uint8_t kNone = 0, kBackground = 1, kPrevious = 2;
// The blend values of fcTL: replace the pixels, or draw over them by alpha.
constexpr std::uint8_t kSource = 0, kOver = 1;

// A palette of four: 0 opaque, 1 half transparent, 2 transparent, 3 opaque.
PngBuilder& palette4(PngBuilder& b, const Bytes& trns = {255, 128, 0, 255}) {
    b.plte({10, 20, 30, 200, 100, 50, 1, 2, 3, 90, 90, 90});
    // An empty list leaves the chunk out, and then all four entries are opaque, including 1 and 2.
    // Fixtures use this to have no index that means transparent.
    if (!trns.empty()) b.trns(trns);
    return b;
}

// 3x2 palette animations at 8 bits, frame 1 the default image: `opaque`
// fills the canvas with opaque entries, `blend_on_opaque` draws entry 1
// OVER an opaque pixel, `over_transparent` draws it only over entry 2.
const std::vector<std::uint32_t> kOpaque = {0, 3, 0, 3, 0, 3};
const std::vector<std::uint32_t> kWithHoles = {2, 3, 2, 0, 2, 3};

// One generated animation. The file is a function, so its bytes are built when a test asks for
// them.
struct FixtureCase {
    const char* name;
    std::function<Bytes()> file;
    bool exact;  // of the two-block load: says whether the fixture ends exactness at all
};

// Each fixture aims at one way in which the native layout can, or can't, express every slot. The
// arguments of fctl follow the chunk: size, position, delay, disposal, blend.
std::vector<FixtureCase> fixtures() {
    return {
        {"palette stays exact, half alpha over transparent only",
         [] {
             PngBuilder b;
             palette4(b.ihdr(3, 2, 8, 3)).actl(3).fctl(3, 2, 0, 0).idat(rows(kWithHoles, 3, 8));
             // Row 0 holds entries 2, 3, 2. Entry 1 lands on the two transparent ends and the
             // transparent entry on the 3, so no colours mix and indices still suffice.
             b.fctl(3, 1, 0, 0, 1, 10, kNone, kOver).fdat(rows({1, 2, 1}, 3, 8));
             b.fctl(2, 2, 1, 0, 1, 10, kBackground, kSource).fdat(rows({3, 1, 2, 0}, 2, 8));
             return b.iend().bytes;
         },
         true},
        {"palette blend in the first OVER frame of three, then more blending",
         [] {
             PngBuilder b;
             palette4(b.ihdr(3, 2, 8, 3)).actl(4).fctl(3, 2, 0, 0).idat(rows(kWithHoles, 3, 8));
             // The second pixel puts half transparent entry 1 over opaque entry 3. That gives
             // about 145, 95, 70, which no palette entry has, so the two later frames build on
             // RGBA pixels.
             b.fctl(3, 2, 0, 0, 1, 10, kNone, kOver).fdat(rows({1, 1, 1, 1, 2, 1}, 3, 8));
             b.fctl(2, 1, 1, 1, 1, 10, kBackground, kOver).fdat(rows({1, 1}, 2, 8));
             b.fctl(3, 2, 0, 0, 1, 10, kNone, kOver).fdat(rows({1, 0, 2, 2, 1, 1}, 3, 8));
             return b.iend().bytes;
         },
         false},
        {"palette blend in the last frame",
         [] {
             PngBuilder b;
             palette4(b.ihdr(3, 2, 8, 3)).actl(3).fctl(3, 2, 0, 0).idat(rows(kOpaque, 3, 8));
             // Disposal turns the last pixel of row 1 transparent before the next frame.
             b.fctl(1, 1, 2, 1, 1, 10, kBackground, kSource).fdat(rows({3}, 1, 8));
             // Over the row 3, 0, transparent, only the middle pixel mixes: entry 1 over opaque
             // entry 0. One such pixel in the last frame is enough to end exactness.
             b.fctl(3, 1, 0, 1, 1, 10, kNone, kOver).fdat(rows({2, 1, 1}, 3, 8));
             return b.iend().bytes;
         },
         false},
        {"palette pixels cleared to the transparent entry, later blended",
         [] {
             PngBuilder b;
             // After its BACKGROUND disposal the whole canvas holds entry 2, so the 2 x 2 frame
             // that follows mixes nothing. The last frame does, over the pixels which that frame
             // drew.
             palette4(b.ihdr(3, 2, 8, 3)).actl(3).fctl(3, 2, 0, 0, 1, 10, kBackground).idat(rows(kOpaque, 3, 8));
             b.fctl(2, 2, 0, 0, 1, 10, kNone, kOver).fdat(rows({1, 3, 0, 1}, 2, 8));
             b.fctl(3, 2, 0, 0, 1, 10, kNone, kOver).fdat(rows({1, 1, 1, 1, 1, 1}, 3, 8));
             return b.iend().bytes;
         },
         false},
        {"palette PREVIOUS disposal of a blending frame",
         [] {
             PngBuilder b;
             palette4(b.ihdr(3, 2, 8, 3)).actl(3).fctl(3, 2, 0, 0).idat(rows(kOpaque, 3, 8));
             // Entry 1 mixes with opaque entry 3 in slot 2, and the disposal then takes the result
             // away. Exactness covers every slot, so this one is enough even though the canvas
             // afterwards is plain again.
             b.fctl(2, 1, 1, 0, 1, 10, kPrevious, kOver).fdat(rows({1, 3}, 2, 8));
             b.fctl(1, 2, 0, 0, 1, 10, kNone, kSource).fdat(rows({3, 3}, 1, 8));
             return b.iend().bytes;
         },
         false},
        {"2-bit palette blend in a middle frame",
         [] {
             PngBuilder b;
             palette4(b.ihdr(5, 2, 2, 3)).actl(3).fctl(5, 2, 0, 0).idat(rows({0, 3, 2, 0, 3, 2, 2, 0, 3, 0}, 5, 2));
             // Row 1 holds 2, 2, 0, 3, 0. The first two pixels meet transparency, while the third
             // and fifth mix with entry 0.
             b.fctl(5, 1, 0, 1, 1, 10, kNone, kOver).fdat(rows({1, 1, 1, 2, 1}, 5, 2));
             b.fctl(3, 1, 2, 0, 1, 10, kNone, kOver).fdat(rows({1, 0, 1}, 3, 2));
             return b.iend().bytes;
         },
         false},
        {"palette index beyond PLTE in the first frame",
         [] {
             PngBuilder b;
             // Index 7 has no colour in a palette of four, so exactness ends in the first frame,
             // before any blending.
             palette4(b.ihdr(3, 2, 8, 3)).actl(2).fctl(3, 2, 0, 0).idat(rows({0, 3, 7, 3, 0, 2}, 3, 8));
             b.fctl(3, 1, 0, 0, 1, 10, kNone, kOver).fdat(rows({1, 1, 2}, 3, 8));
             return b.iend().bytes;
         },
         false},
        {"still palette image with an index beyond PLTE",
         [] {
             PngBuilder b;
             // The same for a still image, which has one slot and no later frame to blend.
             return palette4(b.ihdr(3, 1, 8, 3)).idat(rows({0, 1, 9}, 3, 8)).iend().bytes;
         },
         false},
        {"palette BACKGROUND disposal without a transparent entry",
         [] {
             PngBuilder b;
             palette4(b.ihdr(3, 2, 8, 3), {}).actl(3).fctl(3, 2, 0, 0).idat(rows(kOpaque, 3, 8));
             // Clearing needs a fully transparent pixel. Without tRNS no index stands for one, so
             // the next slot can't be written as indices.
             b.fctl(2, 1, 1, 1, 1, 10, kBackground, kOver).fdat(rows({1, 3}, 2, 8));
             b.fctl(1, 1, 0, 0, 1, 10, kNone, kSource).fdat(rows({1}, 1, 8));
             return b.iend().bytes;
         },
         false},
        {"palette BACKGROUND disposal with the transparent entry beyond PLTE",
         [] {
             PngBuilder b;
             // The only zero alpha belongs to index 4, while PLTE ends at 3. It must not be taken
             // as the transparent entry, and entry 2 is opaque here.
             palette4(b.ihdr(3, 2, 8, 3), {255, 128, 255, 255, 0}).actl(3).fctl(3, 2, 0, 0).idat(rows(kOpaque, 3, 8));
             b.fctl(2, 2, 0, 0, 1, 10, kBackground, kSource).fdat(rows({3, 1, 1, 3}, 2, 8));
             b.fctl(3, 1, 0, 0, 1, 10, kNone, kOver).fdat(rows({2, 3, 2}, 3, 8));
             return b.iend().bytes;
         },
         false},
        {"palette BACKGROUND disposal of the last frame",
         [] {
             PngBuilder b;
             palette4(b.ihdr(3, 2, 8, 3), {}).actl(2).fctl(3, 2, 0, 0).idat(rows(kOpaque, 3, 8));
             // Disposal takes effect only before a following frame. Here there is none, so no slot
             // shows the cleared area and the indices remain exact.
             b.fctl(2, 1, 1, 1, 1, 10, kBackground, kSource).fdat(rows({1, 3}, 2, 8));
             return b.iend().bytes;
         },
         true},
        {"palette first frame smaller than the canvas, no transparent entry",
         [] {
             PngBuilder b;
             // The 2 x 1 frame leaves four of the six canvas pixels undrawn. They are transparent,
             // and this palette has no entry for that.
             palette4(b.ihdr(3, 2, 8, 3), {}).actl(2).fctl(2, 1, 1, 1).idat(rows({3, 1}, 2, 8));
             b.fctl(3, 2, 0, 0).fdat(rows(kOpaque, 3, 8));
             return b.iend().bytes;
         },
         false},
        {"palette first frame smaller than the canvas, cleared to entry 2, later blended",
         [] {
             PngBuilder b;
             // Here the undrawn pixels can be entry 2, so slot 1 is still exact; the next frame
             // then draws entry 1 over the opaque entries 3 and 0.
             palette4(b.ihdr(3, 2, 8, 3)).actl(2).fctl(2, 1, 1, 1).idat(rows({3, 0}, 2, 8));
             b.fctl(3, 2, 0, 0, 1, 10, kNone, kOver).fdat(rows({1, 1, 1, 1, 1, 1}, 3, 8));
             return b.iend().bytes;
         },
         false},
        {"hidden default image, then a first frame smaller than the canvas, no transparent entry",
         [] {
             PngBuilder b;
             // Image data before the first fctl makes a hidden default image in slot 0. The first
             // real frame then covers one pixel of six on an empty canvas.
             palette4(b.ihdr(3, 2, 8, 3), {}).actl(2).idat(rows(kOpaque, 3, 8));
             b.fctl(1, 1, 1, 1).fdat(rows({1}, 1, 8));
             b.fctl(3, 1, 0, 0).fdat(rows({3, 3, 1}, 3, 8));
             return b.iend().bytes;
         },
         false},
        {"hidden default image, then a blend in frame 2",
         [] {
             PngBuilder b;
             // Slot 0 holds only half transparent pixels and no blending. It must come through
             // unchanged when a later slot needs RGBA.
             palette4(b.ihdr(3, 2, 8, 3)).actl(2).idat(rows({1, 1, 1, 1, 1, 1}, 3, 8));
             b.fctl(3, 2, 0, 0).fdat(rows(kWithHoles, 3, 8));
             b.fctl(3, 2, 0, 0, 1, 10, kNone, kOver).fdat(rows({1, 1, 1, 1, 1, 1}, 3, 8));
             return b.iend().bytes;
         },
         false},
        {"gray BACKGROUND disposal without a key in a middle frame",
         [] {
             PngBuilder b;
             b.ihdr(3, 2, 8, 0).actl(3).fctl(3, 2, 0, 0).idat(rows({10, 20, 30, 40, 50, 60}, 3, 8));
             // Gray without a key has no sample value for a cleared pixel, just as a palette
             // without a transparent entry has no index.
             b.fctl(2, 1, 1, 0, 1, 10, kBackground).fdat(rows({70, 80}, 2, 8));
             b.fctl(1, 2, 0, 0).fdat(rows({90, 100}, 1, 8));
             return b.iend().bytes;
         },
         false},
        {"4-bit gray cleared to its key, exact",
         [] {
             PngBuilder b;
             // Key 5 serves as the transparent value, also for the pixels the 2 x 1 first frame
             // leaves undrawn. Keyed gray is either opaque or fully transparent, so OVER never
             // mixes and the layout stays exact.
             b.ihdr(3, 2, 4, 0).trns({0, 5}).actl(3).fctl(2, 1, 0, 0).idat(rows({1, 2}, 2, 4));
             b.fctl(3, 2, 0, 0, 1, 10, kBackground, kOver).fdat(rows({5, 6, 7, 8, 5, 9}, 3, 4));
             b.fctl(3, 1, 0, 1, 1, 10, kNone, kOver).fdat(rows({15, 5, 0}, 3, 4));
             return b.iend().bytes;
         },
         true},
        {"16-bit keyed gray: a pixel beside the key in a middle frame",
         [] {
             PngBuilder b;
             b.ihdr(2, 2, 16, 0).trns({0x12, 0x00}).actl(3).fctl(2, 2, 0, 0, 1, 10, kBackground);
             b.idat(rows({0x1200, 0x3456, 0x7800, 0x1200}, 2, 16));
             // 0x12FF differs from the key 0x1200 in its low byte only, yet it is opaque. The
             // native pixel size depends on the colour type and not on the depth, so the two can't
             // be told apart reliably there.
             b.fctl(2, 1, 0, 1, 1, 10, kNone, kOver).fdat(rows({0x12FF, 0x1200}, 2, 16));
             b.fctl(2, 2, 0, 0, 1, 10, kNone, kOver).fdat(rows({0x4000, 0x1200, 0x1200, 0x0100}, 2, 16));
             return b.iend().bytes;
         },
         false},
        {"16-bit keyed RGB: a pixel beside the key in the last frame",
         [] {
             PngBuilder b;
             // The key is 0x0100, 0x0200, 0x0300. The last frame has one pixel equal to it and one
             // whose red is higher by 1, which must stay opaque.
             b.ihdr(2, 1, 16, 2).trns({1, 0, 2, 0, 3, 0}).actl(2).fctl(2, 1, 0, 0, 1, 10, kBackground);
             b.idat(rows({0x0100, 0x0200, 0x0300, 0x5000, 0x6000, 0x7000}, 6, 16));
             b.fctl(2, 1, 0, 0, 1, 10, kNone, kSource)
                 .fdat(rows({0x0100, 0x0200, 0x0300, 0x0101, 0x0200, 0x0300}, 6, 16));
             return b.iend().bytes;
         },
         false},
        {"RGB with a key, OVER and BACKGROUND, exact",
         [] {
             PngBuilder b;
             // Pixels equal to 1, 2, 3 are transparent, and cleared areas can take that same
             // value. With no partial alpha, OVER only chooses between old and new pixel.
             b.ihdr(2, 2, 8, 2).trns({0, 1, 0, 2, 0, 3}).actl(3).fctl(2, 2, 0, 0, 1, 10, kBackground);
             b.idat(rows({1, 2, 3, 9, 9, 9, 4, 4, 4, 1, 2, 3}, 6, 8));
             b.fctl(2, 1, 0, 0, 1, 10, kNone, kOver).fdat(rows({1, 2, 3, 7, 7, 7}, 6, 8));
             b.fctl(1, 1, 1, 1, 1, 10, kNone, kOver).fdat(rows({8, 8, 8}, 3, 8));
             return b.iend().bytes;
         },
         true},
        {"RGB first frame smaller than the canvas without a key",
         [] {
             PngBuilder b;
             // Two of the three pixels are undrawn and there is no key colour to stand for them.
             b.ihdr(3, 1, 8, 2).actl(2).fctl(1, 1, 1, 0).idat(rows({5, 6, 7}, 3, 8));
             b.fctl(2, 1, 0, 0).fdat(rows({1, 2, 3, 4, 5, 6}, 6, 8));
             return b.iend().bytes;
         },
         false},
        {"RGB BACKGROUND disposal without a key, first frame first",
         [] {
             PngBuilder b;
             // The very first frame is cleared, so exactness is already lost when slot 2 is built.
             b.ihdr(2, 1, 8, 2).actl(2).fctl(2, 1, 0, 0, 1, 10, kBackground).idat(rows({1, 2, 3, 4, 5, 6}, 6, 8));
             b.fctl(1, 1, 0, 0).fdat(rows({9, 9, 9}, 3, 8));
             return b.iend().bytes;
         },
         false},
        {"gray with alpha keeps its own block",
         [] {
             PngBuilder b;
             b.ihdr(2, 1, 8, 4).actl(2).fctl(2, 1, 0, 0).idat(rows({10, 255, 20, 0}, 4, 8));
             // Blending is fine here, because a gray and alpha pair can store the mixed result.
             b.fctl(2, 1, 0, 0, 1, 10, kNone, kOver).fdat(rows({30, 128, 40, 128}, 4, 8));
             return b.iend().bytes;
         },
         true},
        {"RGBA keeps its own block",
         [] {
             PngBuilder b;
             // For this colour type the RGBA block is the only one, so there is nothing to convert
             // and the flag stays true.
             b.ihdr(1, 1, 8, 6).actl(2).fctl(1, 1, 0, 0).idat(rows({1, 2, 3, 255}, 4, 8));
             b.fctl(1, 1, 0, 0, 1, 10, kNone, kOver).fdat(rows({9, 9, 9, 100}, 4, 8));
             return b.iend().bytes;
         },
         true},
    };
}

// The slot-by-slot decode against the load of both blocks: every slot it
// hands out holds what that load's block holds, in each layout it keeps, and
// says truly where it may differ from the slot before; the outcome, the
// failure reason, the progress and the exact flag are the same.
void expectSlotsOfBlockLoad(const Bytes& file, const std::string& name) {
    Loaded both = loadBytes(file);
    const Animation& whole = both.animation;
    const std::uint32_t bpp = nativeBytesPerPixel(whole.colour_type);
    // One run for both layouts and one for each alone, so a layout must not depend on the other
    // being asked for.
    for (const SlotLayouts layouts : {SlotLayouts{true, true}, SlotLayouts{true, false}, SlotLayouts{false, true}}) {
        Animation a;
        RecordingProgress progress;
        SlotDecoder decoder;
        int status = openSlotDecoder(decoder, file.data(), file.size(), a, progress, layouts);
        std::uint32_t expected_slot = 0, handed = 0;
        const std::size_t pixels = std::size_t{whole.width} * whole.height;
        // Copies of the slot checked last, one per layout. They are empty at first, so the first
        // slot is compared with the block only.
        Bytes previous_native, previous_rgba;
        DecodedSlot slot;
        SlotStatus s = SlotStatus::End;
        // The status is tested first, so a decoder that failed to open is not asked for a slot.
        while (status == 0 && (s = decodeNextSlot(decoder, slot)) == SlotStatus::Ready) {
            // Slots must come in order and without gaps, starting at first_slot, which is read
            // once the first slot has been decoded.
            if (handed == 0) expected_slot = a.first_slot;
            EXPECT_EQ(slot.slot, expected_slot) << name;
            ++expected_slot;
            ++handed;
            // Goes on decoding even when the block load failed, since the final status and reason
            // are still compared. The check on the slot number keeps the reads below inside the
            // block.
            if (both.status != 0 || slot.slot > whole.num_frames) continue;
            auto check = [&](const std::uint8_t* got, const ByteBlock& block, std::uint32_t px, Bytes& previous,
                             const char* layout) {
                // A null pointer means that this layout is not handed out; whether that is right
                // is checked after the two calls.
                if (got == nullptr) return;
                const std::size_t size = pixels * px;
                // Slots lie one after another: on a 3 x 2 canvas, slot 2 of the RGBA block begins
                // at byte 48.
                const std::uint8_t* want = block.data() + slot.slot * size;
                EXPECT_EQ(std::memcmp(got, want, size), 0) << name << ": " << layout << " slot " << slot.slot;
                // Outside the changed rectangle the slot equals the one before.
                if (!previous.empty())
                    for (std::uint32_t y = 0; y < whole.height; ++y) {
                        const std::size_t row = std::size_t{y} * whole.width * px;
                        // y1 and x1 are exclusive. An empty rectangle has no row inside it, so the
                        // whole slot must then equal the one before.
                        const bool inside = y >= slot.y0 && y < slot.y1 && slot.x0 < slot.x1;
                        // Row y outside the rectangle: all of it, else the parts left and right of it.
                        const std::size_t left = (inside ? slot.x0 : whole.width) * std::size_t{px};
                        // With width 10, four bytes a pixel and a rectangle from x 2 to 5, bytes 0
                        // to 7 and 20 to 39 must be unchanged. On a row outside it left and right
                        // are both 40, and the second comparison has length 0.
                        const std::size_t right = inside ? slot.x1 * std::size_t{px} : left;
                        const std::size_t end = std::size_t{whole.width} * px;
                        ASSERT_TRUE(std::memcmp(got + row, previous.data() + row, left) == 0 &&
                                    std::memcmp(got + row + right, previous.data() + row + right, end - right) == 0)
                            << name << ": " << layout << " slot " << slot.slot << " changed outside its rectangle";
                    }
                // Replaced only after the comparison, ready for the next slot.
                previous.assign(got, got + size);
            };
            if (whole.colour_type != 6) check(slot.native, whole.native_canvases, bpp, previous_native, "native");
            if (whole.colour_type != 4) check(slot.rgba, whole.rgba_canvases, 4, previous_rgba, "rgba");
            const std::uint8_t t = whole.colour_type;
            // Gray with alpha is always handed out native and RGBA input never is; other types
            // follow the request.
            EXPECT_EQ(slot.native != nullptr, t != 6 && (layouts.native || t == 4)) << name;
            EXPECT_EQ(slot.rgba != nullptr, t != 4 && (layouts.rgba || t == 6)) << name;
        }
        // A failure after some good slots is turned into the status that a whole load returns for
        // it.
        if (status == 0 && s == SlotStatus::Failed) status = 1;
        EXPECT_EQ(status, both.status) << name;
        EXPECT_STREQ(a.failure.failed() ? a.failure.text : "-", both.error()) << name;
        EXPECT_EQ(progress.events, both.progress.events) << name;
        if (both.status != 0) continue;
        // With three frames this is 3 slots when first_slot is 1 and 4 when a hidden image takes
        // slot 0. A still image gives 1.
        EXPECT_EQ(handed, whole.num_frames + 1 - whole.first_slot) << name;
        EXPECT_EQ(a.first_slot, whole.first_slot) << name;
        EXPECT_EQ(a.palette_count, whole.palette_count) << name;
        EXPECT_EQ(a.trns_length, whole.trns_length) << name;
        // The flag describes the native layout, so it is compared only when that layout was asked
        // for.
        if (layouts.native && whole.colour_type != 6) {
            EXPECT_EQ(a.native_canvas_exact, whole.native_canvas_exact) << name;
        }
        // Starts at 1, the first slot that belongs to an animation frame.
        for (std::uint32_t k = 1; k <= whole.num_frames; ++k) {
            EXPECT_EQ(a.delays[k].delay_num, whole.delays[k].delay_num) << name;
            EXPECT_EQ(a.delays[k].delay_den, whole.delays[k].delay_den) << name;
        }
    }
}

TEST(SlotDecoder, GeneratedFixturesAndFailuresDecodeAsTheBlockLoad) {
    for (const FixtureCase& c : fixtures()) expectSlotsOfBlockLoad(c.file(), c.name);
    // Damaged: every truncation of a small animation fails alike.
    const Bytes file = fixtures().front().file();
    // Starts with an empty input and goes on in steps of three bytes.
    for (std::size_t n = 0; n < file.size(); n += 3)
        expectSlotsOfBlockLoad(Bytes(file.begin(), file.begin() + n), "truncated at " + std::to_string(n));
}

// Both blocks of a file's load, from IHDR and acTL, roughly.
std::uint64_t blockBytes(const Bytes& file) {
    // Width and height end at byte 24: eight bytes of signature, eight of chunk header, then the
    // two fields.
    if (file.size() < 24) return 0;
    auto be32 = [&](std::size_t at) {
        return std::uint64_t{file[at]} << 24 | std::uint64_t{file[at + 1]} << 16 | file[at + 2] << 8 | file[at + 3];
    };
    std::uint64_t slots = 1;
    for (std::size_t i = 0; i + 8 <= file.size(); ++i)
        if (std::memcmp(file.data() + i, "acTL", 4) == 0) {
            // The frame count follows the four letters directly. They are searched for as plain
            // bytes, not chunk by chunk, which is enough for an estimate. A file without them
            // counts as one slot.
            slots = be32(i + 4) + 1;
            break;
        }
    // Four RGBA bytes and about one native byte per pixel: 1000 x 1000 with 3 frames gives
    // 20000000.
    return be32(16) * be32(20) * 5 * slots;
}

TEST(SlotDecoder, CorpusFilesDecodeAsTheBlockLoad) {
    const auto dir = corpusDir();
    if (dir.empty()) GTEST_SKIP() << "no corpus";
    std::size_t compared = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".png" && ext != ".apng")) continue;
        const Bytes file = readFile(entry.path());
        // The limit is 20 or 300 MiB of decoded pixels, not of file size, since a small file can
        // unpack into very large canvases.
        if (blockBytes(file) > (sanitizedBuild() ? 20u : 300u) << 20) continue;
        // Files that fail to load are compared as well, and they count below.
        expectSlotsOfBlockLoad(file, entry.path().lexically_relative(dir).string());
        ++compared;
    }
    EXPECT_GT(compared, 100u);
}

TEST(EncoderBlocks, GeneratedFixturesGiveTheEncoderTheSameInput) {
    for (const FixtureCase& c : fixtures()) {
        const Bytes file = c.file();
        Loaded both = loadBytes(file);
        ASSERT_EQ(both.status, 0) << c.name << ": " << both.error();
        // First pins the flag for the load of both blocks. The comparison after it then holds the
        // one-block load to the same value.
        EXPECT_EQ(both.animation.native_canvas_exact, c.exact) << c.name;
        const EncoderView one = expectSameEncoderInput(file, c.name);
        EXPECT_EQ(one.status, 0) << c.name;
    }
}

// Failed loads fail alike, whichever blocks they keep.
TEST(EncoderBlocks, FailuresAreTheSame) {
    PngBuilder truncated;
    // With no transparent entry, the BACKGROUND disposal of frame 1 ends exactness before the end
    // of the file is found missing.
    palette4(truncated.ihdr(3, 2, 8, 3), {}).actl(2).fctl(3, 2, 0, 0, 1, 10, kBackground).idat(rows(kOpaque, 3, 8));
    truncated.fctl(1, 1, 0, 0).fdat(rows({1}, 1, 8));  // no IEND
    PngBuilder too_few;
    // Announces three frames but carries two, and the second blends, so this load too fails after
    // the native layout has stopped being enough.
    palette4(too_few.ihdr(3, 2, 8, 3)).actl(3).fctl(3, 2, 0, 0).idat(rows(kOpaque, 3, 8));
    too_few.fctl(3, 1, 0, 0, 1, 10, kNone, kOver).fdat(rows({1, 1, 1}, 3, 8)).iend();
    for (const Bytes& file : {truncated.bytes, too_few.bytes}) {
        const EncoderView one = expectSameEncoderInput(file, "failing load");
        // Two loads that both succeeded would also agree, so the failure itself has to be checked.
        EXPECT_EQ(one.status, 1);
    }
}

// Large enough that the native block shrinks in steps while its slots turn
// into RGBA: a 1024 x 1024 palette animation of 40 frames whose last frame
// blends.
TEST(EncoderBlocks, LargeAnimationTurnsIntoRgbaAtItsLastFrame) {
    // At one byte per index a slot takes 1 MiB, so 41 slots need 41 MiB native and 164 MiB as
    // RGBA.
    const std::uint32_t w = 1024, h = 1024, frames = 40;
    std::vector<std::uint32_t> first(std::size_t{w} * h);
    // Runs of seven pixels that shift from row to row and use all four entries, so a slot or row
    // copied to the wrong place tends to show in the digests.
    for (std::size_t i = 0; i < first.size(); ++i) first[i] = (i / 7 + i / w) % 4;
    PngBuilder b;
    palette4(b.ihdr(w, h, 8, 3)).actl(frames).fctl(w, h, 0, 0).idat(rows(first, w, 8));
    // Frames 2 to 39; with the first one and the one after the loop they make the 40 that actl
    // announces.
    for (std::uint32_t k = 2; k < frames; ++k) {
        const std::uint8_t dispose = k % 3 == 0 ? kBackground : kNone;
        // At k = 39 the frame covers x 624 to 627 and y 312 to 313, so all of them stay inside the
        // canvas.
        b.fctl(4, 2, k * 16, k * 8, 1, 10, dispose, kOver).fdat(rows({3, 1, 2, 0, 0, 2, 3, 1}, 4, 8));
    }
    b.fctl(64, 64, 100, 100, 1, 10, kNone, kOver).fdat(rows(std::vector<std::uint32_t>(64 * 64, 1), 64, 8));
    const EncoderView one = expectSameEncoderInput(b.iend().bytes, "large palette animation");
    // The palette file must reach the encoder as RGBA; agreement between the two loads alone would
    // not show that.
    EXPECT_EQ(one.colour_type, 6);
}

TEST(EncoderBlocks, CorpusFilesGiveTheEncoderTheSameInput) {
    const auto dir = corpusDir();
    if (dir.empty()) GTEST_SKIP() << "no corpus";
    std::size_t compared = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".png" && ext != ".apng")) continue;
        // The sanitizers make the largest recordings too slow to load twice.
        if (sanitizedBuild() && entry.file_size() > 100 * 1024) continue;
        const auto path = entry.path();
        const EncoderView one = expectSameEncoderInput(
            [&](Animation& a, ProgressSink& p, const LoadOptions& o) { return loadAnimation(path, a, p, o); },
            path.lexically_relative(dir).string());
        // Adds one only for a file that loads. Failing files are compared too, but the minimum
        // below counts successful loads.
        compared += one.status == 0;
    }
    EXPECT_GT(compared, 100u);
}

}  // namespace
}  // namespace kinetrim
