// GIF and animated WebP input: the composed canvases browsers show, delays
// and plays, bad input, and the frame-by-frame decode against the block load.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "reader/reader.h"
#include "tests/reader/fixtures.h"
#include "tests/support/anim_builder.h"

namespace kinetrim::testing {
namespace {

// Pixels by letter: r g b w k (black) opaque, '.' transparent.
Rgba colourOf(char c) {
    // Letters without a case of their own take the default and come out transparent, so a mistyped
    // letter in a picture reads as an empty pixel.
    switch (c) {
        case 'r':
            return {255, 0, 0, 255};
        case 'g':
            return {0, 255, 0, 255};
        case 'b':
            return {0, 0, 255, 255};
        case 'w':
            return {255, 255, 255, 255};
        case 'k':
            return {0, 0, 0, 255};
        default:
            return {0, 0, 0, 0};
    }
}

// Index 0 is red, 1 green, 2 blue and 3 white, so the index list {0, 1, 2} draws "rgb" unless a
// case replaces the table or names a transparent index.
const std::vector<Rgb> kRgbw = {Rgb{255, 0, 0}, Rgb{0, 255, 0}, Rgb{0, 0, 255}, Rgb{255, 255, 255}};

// The slot as letters ('?' for a colour not in the set), transparent as '.'.
std::string lettersOf(const Loaded& l, std::uint32_t slot) {
    // Rows are joined with '/', as in the want strings of the composition cases. A pixel of
    // partial alpha matches no letter and stays '?', so it cannot pass for an opaque one.
    std::string out;
    for (std::uint32_t y = 0; y < l.animation.height; ++y) {
        if (y != 0) out += '/';
        for (std::uint32_t x = 0; x < l.animation.width; ++x) {
            const Rgba p = l.rgba(slot, x, y);
            char c = '?';
            // Alpha 0 reads as '.' whatever colour is stored under it; above 0, all four channels
            // must equal the letter's.
            for (char k : std::string("rgbwk."))
                if ((p[3] == 0 && k == '.') || (p[3] != 0 && p == colourOf(k))) c = k;
            out += c;
        }
    }
    return out;
}

// The pixels are palette indices, w * h of them, row by row from the top left. `transparent` is an
// index too, and its default of -1 matches none.
GifFrameSpec frame(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> px,
                   int disposal = 0, int transparent = -1) {
    GifFrameSpec f;
    f.x = x, f.y = y, f.width = w, f.height = h;
    f.indices = std::move(px);
    f.disposal = disposal;
    f.transparent = transparent;
    return f;
}

// The GIFs of these tests all start here, with kRgbw as the global table; cases that need another
// table, interlacing or a loop count change the returned spec.
GifSpec screen(std::uint32_t w, std::uint32_t h, std::vector<GifFrameSpec> frames) {
    GifSpec s;
    s.width = w, s.height = h;
    s.global = kRgbw;
    s.frames = std::move(frames);
    return s;
}

struct CompositionCase {
    const char* name;
    GifSpec spec;
    // A single entry means a still image, expected in slot 0 with num_frames 0. With more, entry k
    // is expected in slot k + 1.
    std::vector<std::string> want;  // the displayed frames, rows split by '/'
};

// Two tests use these files: one compares the loaded slots with `want`, the other compares the
// slot decoder with the block load. A case added here is run by both.
std::vector<CompositionCase> compositionCases() {
    std::vector<CompositionCase> cases;
    // Both values must leave frame 1 in place: frame 2 draws only one green pixel at x = 1, so the
    // red on either side has to come from frame 1.
    for (int keep : {0, 1})
        cases.push_back({keep == 0 ? "disposal 0 keeps the frame" : "disposal 1 keeps the frame",
                         screen(3, 1, {frame(0, 0, 3, 1, {0, 0, 0}, keep), frame(1, 0, 1, 1, {1})}),
                         {"rrr", "rgr"}});
    // The background colour (index 0, red) is not what disposal 2 clears to.
    cases.push_back({"disposal 2 clears to transparent",
                     screen(3, 1, {frame(0, 0, 3, 1, {1, 1, 1}, 2), frame(2, 0, 1, 1, {2})}),
                     {"ggg", "..b"}});
    // Frame 2 is shown as "ggr", then the canvas goes back to "rrr" before frame 3 puts blue at x
    // = 2. Were it kept, the result would be "ggb".
    cases.push_back(
        {"disposal 3 restores the canvas from before the frame",
         screen(3, 1, {frame(0, 0, 3, 1, {0, 0, 0}, 1), frame(0, 0, 2, 1, {1, 1}, 3), frame(2, 0, 1, 1, {2})}),
         {"rrr", "ggr", "rrb"}});
    // No canvas comes before the first frame, so the restored state is the empty one and only the
    // green pixel of frame 2 is left.
    cases.push_back({"disposal 3 of the first frame restores to transparent",
                     screen(3, 1, {frame(0, 0, 2, 1, {0, 0}, 3), frame(2, 0, 1, 1, {1})}),
                     {"rr.", "..g"}});
    // Index 1 is transparent in frame 1 but draws green in frame 2, where index 3 is the
    // transparent one and lets the blue of frame 1 show through.
    cases.push_back({"transparency is by index, per frame",
                     screen(3, 1, {frame(0, 0, 3, 1, {0, 1, 2}, 1, 1), frame(0, 0, 3, 1, {1, 1, 3}, 1, 3)}),
                     {"r.b", "ggb"}});
    {
        GifSpec s = screen(3, 1, {frame(0, 0, 3, 1, {0, 1, 2}), frame(0, 0, 3, 1, {0, 1, 0}), frame(1, 0, 1, 1, {0})});
        // In frame 2 index 0 is now white and 1 black, which gives "wkw". Frame 3 has no table of
        // its own, so its index 0 is red again.
        s.frames[1].local = {Rgb{255, 255, 255}, Rgb{0, 0, 0}};
        cases.push_back({"a local colour table serves its frame only", s, {"rgb", "wkw", "wrw"}});
    }
    {
        GifSpec s = screen(3, 1, {frame(0, 0, 3, 1, {0, 1, 3})});
        // With two colours left, the index 3 of the last pixel has no entry and must show as 'k',
        // not as transparent.
        s.global = {Rgb{255, 0, 0}, Rgb{0, 255, 0}};
        cases.push_back({"an index past the colour table is opaque black", s, {"rgk"}});
    }
    {
        // Ten rows cover all four passes.
        std::vector<std::uint8_t> rows;
        std::string want;
        for (int y = 0; y < 10; ++y) {
            rows.push_back(static_cast<std::uint8_t>(y % 4));
            want += std::string(y == 0 ? "" : "/") + "rgbw"[y % 4];
        }
        // Of ten rows, pass 1 holds rows 0 and 8, pass 2 row 4, pass 3 rows 2 and 6, and pass 4
        // the odd rows. The second frame, one white pixel at the top, makes the file an animation
        // and changes only the first letter.
        GifSpec s = screen(1, 10, {frame(0, 0, 1, 10, rows), frame(0, 0, 1, 1, {3})});
        s.frames[0].interlaced = true;
        std::string second = want;
        second[0] = 'w';
        cases.push_back({"interlaced rows land in their places", s, {want, second}});
    }
    // Frame 2 is 2x2 at (2, 1) on a 3x2 screen, so only its first pixel, the green one, is on the
    // canvas. The three blue pixels must vanish and not wrap to another row.
    cases.push_back({"a frame reaching past the screen is clipped",
                     screen(3, 2, {frame(0, 0, 3, 2, {0, 0, 0, 0, 0, 0}), frame(2, 1, 2, 2, {1, 2, 2, 2})}),
                     {"rrr/rrr", "rrr/rrg"}});
    {
        GifSpec s = screen(3, 1, {frame(0, 0, 3, 1, {2, 1, 0})});
        s.gif87a = true;
        cases.push_back({"GIF87a, a still image", s, {"bgr"}});
    }
    {
        GifSpec s = screen(2, 1, {frame(0, 0, 2, 1, {0, 1}, 0, 1), frame(0, 0, 1, 1, {2}, 0, 2)});
        // The transparent indices 1 and 2 stay set in the spec, but without the extension the file
        // has nowhere to carry them, so both pixels are drawn.
        s.frames[0].control = s.frames[1].control = false;
        cases.push_back({"without a control extension every index is opaque", s, {"rg", "bg"}});
    }
    return cases;
}

TEST(GifInput, ComposesAsBrowsersShow) {
    for (const CompositionCase& c : compositionCases()) {
        const Bytes file = buildGif(c.spec);
        const Loaded l = loadBytes(file);
        ASSERT_EQ(l.status, 0) << c.name << ": " << l.error();
        const Animation& a = l.animation;
        EXPECT_EQ(a.source_format, SourceFormat::Gif) << c.name;
        EXPECT_EQ(a.colour_type, 6) << c.name;
        // A still image has no animation frames and keeps its picture in slot 0; an animation's
        // first displayed frame is in slot 1.
        const bool still = c.want.size() == 1;
        ASSERT_EQ(a.num_frames, still ? 0u : c.want.size()) << c.name;
        EXPECT_EQ(a.first_slot, still ? 0u : 1u) << c.name;
        for (std::size_t k = 0; k < c.want.size(); ++k) {
            const auto slot = static_cast<std::uint32_t>(still ? 0 : k + 1);
            EXPECT_EQ(lettersOf(l, slot), c.want[k]) << c.name << ", frame " << k + 1;
        }
        // Checks the built file itself: if it carried the later signature, this case would pass
        // without testing GIF87a at all.
        if (c.spec.gif87a) {
            EXPECT_EQ(std::string(file.begin(), file.begin() + 6), "GIF87a");
        }
    }
}

// Delays of 0 and 1 centiseconds are shown as 100 ms; no looping extension
// plays once, a count of N repeats N times.
TEST(GifInput, DelaysAndPlaysAsDisplayed) {
    GifSpec s = screen(1, 1, {});
    const int delays[] = {0, 1, 2, 50, 65535};
    for (int i = 0; i < 5; ++i) {
        s.frames.push_back(frame(0, 0, 1, 1, {static_cast<std::uint8_t>(i % 4)}));
        s.frames.back().delay_cs = delays[i];
    }
    // -1 stands for no looping extension. A count of 0 stays 0, the endless loop, and any other N
    // becomes N + 1, since the first play is not a repeat: 3 gives 4.
    const struct {
        int loops;
        std::uint32_t plays;
    } plays[] = {{-1, 1}, {0, 0}, {1, 2}, {3, 4}};
    for (const auto& p : plays) {
        s.loops = p.loops;
        const Loaded l = loadBytes(buildGif(s));
        ASSERT_EQ(l.status, 0) << l.error();
        EXPECT_EQ(l.animation.num_plays, p.plays) << "loops " << p.loops;
        // In units of 1/100 s, 0 and 1 become 10, which is 100 ms, while 2 is already kept as it
        // is. Only those two raised delays count in short_delays.
        const std::uint16_t want[] = {10, 10, 2, 50, 65535};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(l.animation.delays[i + 1].delay_num, want[i]) << "frame " << i + 1;
            EXPECT_EQ(l.animation.delays[i + 1].delay_den, 100) << "frame " << i + 1;
        }
        EXPECT_EQ(l.animation.short_delays, 2u);
    }
}

// Takes the pixels without row separators: a '/' would become one more transparent pixel, so the
// output of lettersOf does not fit here.
std::vector<std::uint8_t> canvasOf(const std::string& letters) {
    std::vector<std::uint8_t> out;
    for (char c : letters) {
        Rgba p = colourOf(c);
        if (c == 'h') p = {10, 20, 30, 128};  // half transparent
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

TEST(WebpInput, TakesTheDecodersCanvasesDelaysAndLoopCount) {
    WebpSpec s;
    s.width = 3, s.height = 2;
    // Here the count is the number of plays itself, so 3 stays 3, where a GIF's 3 would mean 4
    // plays.
    s.loop_count = 3;
    s.frames = {{canvasOf("rgb.hw"), 5}, {canvasOf("rg..hk"), 40}, {canvasOf("hhhrrr"), 70000}};
    const Loaded l = loadBytes(buildAnimatedWebp(s));
    ASSERT_EQ(l.status, 0) << l.error();
    const Animation& a = l.animation;
    EXPECT_EQ(a.source_format, SourceFormat::WebP);
    ASSERT_EQ(a.num_frames, 3u);
    EXPECT_EQ(a.num_plays, 3u);
    for (std::uint32_t k = 0; k < 3; ++k) {
        const std::vector<std::uint8_t> want = s.frames[k].rgba;
        for (std::uint32_t i = 0; i < 6; ++i) {
            const Rgba p = l.rgba(k + 1, i % 3, i / 3);
            // The colour under alpha 0 is not compared, as it cannot be seen. For the other pixels
            // red and alpha are checked; red is 10 for 'h', 255 for 'r' and 'w', and 0 for the
            // rest.
            const bool clear = want[4 * i + 3] == 0;
            EXPECT_EQ(clear ? 0 : p[0], clear ? 0 : want[4 * i]) << "frame " << k + 1 << " pixel " << i;
            EXPECT_EQ(p[3], want[4 * i + 3]) << "frame " << k + 1 << " pixel " << i;
        }
    }
    // 5 ms is shown as 100 ms; 70 s needs a coarser unit than milliseconds.
    EXPECT_EQ(a.delays[1].delay_num * 1000 / a.delays[1].delay_den, 100);
    // Comparing in milliseconds leaves the reader free to choose the denominator, as long as the
    // delay comes out exact.
    EXPECT_EQ(a.delays[2].delay_num * 1000 / a.delays[2].delay_den, 40);
    EXPECT_EQ(a.delays[3].delay_num * 1000 / a.delays[3].delay_den, 70000);
    EXPECT_EQ(a.short_delays, 1u);
}

TEST(WebpInput, AStillWebpIsAStillImage) {
    const Loaded l = loadBytes(buildStillWebp(2, 1, canvasOf("rb")));
    ASSERT_EQ(l.status, 0) << l.error();
    EXPECT_EQ(l.animation.num_frames, 0u);
    EXPECT_EQ(lettersOf(l, 0), "rb");
}

// Kept tiny because the truncation test loads it about four times per byte. It still has a looping
// extension, two frames, an offset frame with a transparent index, and disposal 2.
Bytes smallGif() {
    GifSpec s = screen(4, 2, {frame(0, 0, 4, 2, {0, 1, 2, 3, 3, 2, 1, 0}, 1), frame(1, 0, 2, 2, {1, 1, 1, 1}, 2, 0)});
    s.loops = 0;
    return buildGif(s);
}

Bytes smallWebp() {
    WebpSpec s;
    s.width = 2, s.height = 2;
    s.frames = {{canvasOf("rgb."), 50}, {canvasOf("hh.w"), 60}};
    return buildAnimatedWebp(s);
}

// The offset of frame `n`'s image descriptor (from 1) in a GIF.
std::size_t descriptorOf(const Bytes& gif, int n) {
    // The signature and screen descriptor take 13 bytes. Bit 0x80 of byte 10 announces a global
    // table of 3 << (n + 1) bytes, n being the low three bits: four colours give n = 1 and 12
    // bytes, so the blocks start at 25.
    std::size_t pos = 13 + (gif[10] & 0x80 ? 3u << ((gif[10] & 7) + 1) : 0u);
    for (;;) {
        // n goes down only at an image descriptor, as && stops before it otherwise. The loop has
        // no other exit, so n must be the number of a frame the GIF has.
        if (gif[pos] == 0x2C && --n == 0) return pos;
        // An extension has two bytes, introducer and label, before its data blocks. An image has a
        // 10-byte descriptor whose last byte tells of a local table in the same way as byte 10 of
        // the file.
        if (gif[pos] == 0x21) {
            pos += 2;
        } else {
            pos += 10;
            if (gif[pos - 1] & 0x80) pos += 3u << ((gif[pos - 1] & 7) + 1);
            ++pos;  // the LZW code size
        }
        while (gif[pos] != 0) pos += gif[pos] + 1u;
        // Steps over the zero byte that ends the data blocks, to the start of the next extension
        // or image.
        ++pos;
    }
}

TEST(AnimatedInput, BadInputFailsWithItsReason) {
    const Bytes gif = smallGif();
    const std::size_t second = descriptorOf(gif, 2);
    struct Case {
        const char* name;
        Bytes file;
        Blame blame;
        const char* reason;
    };
    std::vector<Case> cases;
    // The cut keeps the 10-byte descriptor, the code size and three bytes of the data blocks, so
    // frame 2 has begun and the message can name it.
    cases.push_back({"GIF cut inside frame 2", Bytes(gif.begin(), gif.begin() + second + 14), Blame::BadFile,
                     "input damaged: the file ends inside frame 2"});
    {
        Bytes b = gif;
        // Codes start one bit wider than this size, so 12 would ask for 13 bits where GIF allows
        // at most 12.
        b[second + 10] = 12;  // the LZW minimum code size
        cases.push_back({"bad LZW code size", b, Blame::BadFile, "input damaged: frame 2"});
    }
    {
        Bytes b = gif;
        // No column of the frame is on the screen. A frame that is partly on it is clipped and
        // loads, as a composition case shows.
        b[second + 1] = 9;  // left = 9 on a 4-pixel screen
        cases.push_back({"frame outside the screen", b, Blame::BadFile, "frame 2 (2x2 at 9,0) lies outside"});
    }
    {
        Bytes b = gif;
        b[6] = b[7] = 0;
        cases.push_back({"zero-size screen", b, Blame::BadFile, "the logical screen is empty"});
    }
    {
        Bytes b = gif;
        // Both sizes take the largest value 16 bits can hold. The file is still well formed, so
        // the blame is OverLimits and not BadFile.
        b[6] = b[7] = b[8] = b[9] = 0xFF;
        cases.push_back({"a 65535x65535 screen", b, Blame::OverLimits, "canvas 65535×65535 is over"});
    }
    const Bytes webp = smallWebp();
    {
        Bytes b = webp;
        // The RIFF header takes 12 bytes and the VP8X chunk 18, so the next chunk starts at 30 and
        // its size follows its four-letter name. Flipping 0x40 moves the size by 64.
        b[30 + 4] ^= 0x40;  // the size of the chunk after VP8X
        cases.push_back({"WebP with a broken chunk", b, Blame::BadFile, "input damaged: the WebP file"});
    }
    cases.push_back(
        {"WebP cut short", Bytes(webp.begin(), webp.end() - 7), Blame::BadFile, "input damaged: the WebP file"});
    for (const Case& c : cases) {
        const Loaded l = loadBytes(c.file);
        EXPECT_EQ(l.status, 1) << c.name;
        EXPECT_EQ(l.animation.failure.blame, c.blame) << c.name << ": " << l.error();
        // rfind from position 0 asks whether the message starts with the reason, so the text after
        // it may vary.
        EXPECT_EQ(std::string(l.error()).rfind(c.reason, 0), 0u) << c.name << ": " << l.error();
    }
}

// Every truncation and every single-byte change of a small file fails with
// a reason or loads, and the frame-by-frame decode agrees (run under the
// sanitizers too).
TEST(AnimatedInput, EveryTruncationAndByteChangeFailsOrLoads) {
    for (const Bytes& file : {smallGif(), smallWebp()}) {
        std::vector<Bytes> variants;
        // Starts at n = 0, the empty file, and stops one byte short of the whole one.
        for (std::size_t n = 0; n < file.size(); ++n) variants.emplace_back(file.begin(), file.begin() + n);
        for (std::size_t i = 0; i < file.size(); ++i)
            for (std::uint8_t x : {std::uint8_t{0x01}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
                variants.push_back(file);
                // XOR with a value other than 0 changes the byte for certain: the lowest bit, the
                // highest bit, or all eight.
                variants.back()[i] ^= x;
            }
        for (const Bytes& v : variants) {
            const Loaded l = loadBytes(v);
            ASSERT_EQ(l.status == 0, !l.animation.failure.failed());
            Animation a;
            NullProgress quiet;
            SlotDecoder decoder;
            // Starts as Failed so that a decoder that does not open counts as a failure in the
            // comparison below.
            SlotStatus status = SlotStatus::Failed;
            if (openSlotDecoder(decoder, v.data(), v.size(), a, quiet) == 0) {
                DecodedSlot s;
                while ((status = decodeNextSlot(decoder, s)) == SlotStatus::Ready) {
                }
            }
            // A slot decoder may hand out good slots before it meets the damage; only reaching End
            // counts as success, and it must do so exactly when the block load does.
            ASSERT_EQ(status == SlotStatus::End, l.status == 0) << l.error() << " / " << a.failure.text;
        }
    }
}

// The frame-by-frame decode hands out the block load's slots, and every
// pixel that differs from the slot before lies inside the rectangle it names.
TEST(AnimatedInput, SlotDecoderMatchesTheBlockLoad) {
    std::vector<Bytes> files;
    for (const CompositionCase& c : compositionCases()) files.push_back(buildGif(c.spec));
    files.push_back(smallWebp());
    WebpSpec lossy;
    lossy.width = 16, lossy.height = 8;
    lossy.lossless = false;
    for (int k = 0; k < 4; ++k) {
        std::vector<std::uint8_t> px(16 * 8 * 4);
        // Each frame adds 40 to every byte of the one before, modulo 256, so colours and alpha
        // change over the whole canvas.
        for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>((i * 7 + k * 40) & 0xFF);
        lossy.frames.push_back({px, 30});
    }
    files.push_back(buildAnimatedWebp(lossy));
    for (std::size_t f = 0; f < files.size(); ++f) {
        const Loaded block = loadBytes(files[f]);
        ASSERT_EQ(block.status, 0) << "file " << f << ": " << block.error();
        Animation a;
        NullProgress quiet;
        SlotDecoder decoder;
        ASSERT_EQ(openSlotDecoder(decoder, files[f].data(), files[f].size(), a, quiet), 0) << a.failure.text;
        EXPECT_EQ(a.num_frames, block.animation.num_frames);
        EXPECT_EQ(a.num_plays, block.animation.num_plays);
        const std::size_t canvas = std::size_t{a.width} * a.height * 4;
        // Starts as all zeros, so the first slot's rectangle has to cover every pixel with any
        // byte other than 0.
        std::vector<std::uint8_t> before(canvas);
        std::uint32_t count = 0;
        DecodedSlot s;
        SlotStatus status;
        while ((status = decodeNextSlot(decoder, s)) == SlotStatus::Ready) {
            ++count;
            const Bytes want = block.rgbaSlot(s.slot);
            ASSERT_EQ(Bytes(s.rgba, s.rgba + canvas), want) << "file " << f << " slot " << s.slot;
            EXPECT_EQ(a.delays[s.slot].delay_num, block.animation.delays[s.slot].delay_num);
            for (std::uint32_t y = 0; y < a.height; ++y)
                for (std::uint32_t x = 0; x < a.width; ++x) {
                    // The rectangle is half open: x1 and y1 are the first column and row outside
                    // it.
                    const bool inside = x >= s.x0 && x < s.x1 && y >= s.y0 && y < s.y1;
                    const std::size_t i = (std::size_t{y} * a.width + x) * 4;
                    if (!inside) {
                        ASSERT_EQ(std::memcmp(&before[i], s.rgba + i, 4), 0) << "file " << f << " slot " << s.slot;
                    }
                }
            // Must come after the pixel comparison, which needs the previous slot's canvas.
            before.assign(s.rgba, s.rgba + canvas);
        }
        EXPECT_EQ(status, SlotStatus::End) << a.failure.text;
        // A still image has num_frames 0 but still hands out its one slot.
        EXPECT_EQ(count, std::max(1u, a.num_frames)) << "file " << f;
    }
}

// A file over the memory budget fails before its canvases are allocated.
TEST(AnimatedInput, CanvasesOverTheBudgetFailFirst) {
    GifSpec s = screen(4000, 4000, {frame(0, 0, 1, 1, {0}), frame(0, 0, 1, 1, {1}), frame(0, 0, 1, 1, {2})});
    LoadOptions options;
    // One canvas is 4000 * 4000 * 4 = 64,000,000 bytes and fits in this budget of 67,108,864. The
    // block of all slots does not, so the limit has to be judged on the sum.
    options.limits.memory_budget = 64 << 20;
    Loaded l;
    const Bytes file = buildGif(s);
    l.status = loadAnimationFromMemory(file.data(), file.size(), l.animation, l.progress, options);
    EXPECT_EQ(l.status, 1);
    EXPECT_EQ(l.animation.failure.blame, Blame::OverLimits) << l.error();
    std::uint64_t bytes = 0;
    ASSERT_EQ(estimateCanvasBlockBytes(file.data(), file.size(), bytes), 0);
    // Three frames and slot 0 make four canvases, 256,000,000 bytes. The estimate takes no limits
    // and succeeds for this file too.
    EXPECT_GE(bytes, 4ull * 4000 * 4000 * 4);
}

}  // namespace
}  // namespace kinetrim::testing
