// Which ancillary chunks the reader keeps, and the chunk orders it refuses.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "reader/reader.h"
#include "tests/reader/fixtures.h"

namespace kinetrim {
namespace {

using namespace kinetrim::testing;

// The image data of a 1x1 RGB picture: one row of three bytes. Tests about chunks use it where the
// pixels themselves do not matter.
Bytes opaqueRgb() {
    return imageData({10, 20, 30}, 3);
}

// Runs a load with the given chunk types and canvas blocks and returns status, animation and
// progress together, so that a caller can still ask for the error text after a failure.
Loaded loadWith(const Bytes& file, ChunkTypeSet keep, CanvasBlocks blocks = CanvasBlocks::Both) {
    Loaded l;
    LoadOptions options;
    options.keep = keep;
    options.blocks = blocks;
    l.status = loadAnimationFromMemory(file.data(), file.size(), l.animation, l.progress, options);
    return l;
}

// "gAMA=1,2 tEXt=" for the kept chunks, in their order.
std::string keptText(const Animation& a) {
    std::string out;
    for (std::uint32_t i = 0; i < a.kept.count; ++i) {
        const KeptChunk& c = a.kept.list[i];
        if (!out.empty()) out += ' ';
        // The type is copied as exactly four characters. A chunk without data leaves nothing after
        // the equals sign, so an empty sRGB prints as "sRGB=".
        out += std::string(kKeptChunkTypes[c.kind], 4) + "=";
        for (std::uint32_t k = 0; k < c.length; ++k) {
            if (k != 0) out.push_back(',');
            out.append(std::to_string(a.kept.data(c)[k]));
        }
    }
    return out;
}

// Colour chunks are kept once per type and only from before the image data, metadata chunks each
// time they occur and on both sides of it. With gAMA 1, cHRM 2, gAMA 3 ahead of the data, the
// second gAMA is dropped and the text reads "gAMA=1 cHRM=2".
TEST(KeptChunks, FirstColourChunkOfEachTypeBeforeTheImageDataInFileOrder) {
    using Chunks = std::vector<std::pair<const char*, Bytes>>;
    // The sets are bit masks, so joining them asks for both groups, and 0 strips everything.
    const ChunkTypeSet all = kColourChunks | kMetadataChunks;
    struct Case {
        const char* name;
        Chunks before, after;  // around the image data
        ChunkTypeSet keep;
        const char* want;
    } cases[] = {
        {"none", {}, {}, kColourChunks, ""},
        {"every colour chunk, in the file's order",
         {{"sRGB", {0}},
          {"gAMA", {0, 0, 177, 143}},
          {"cHRM", {1, 2}},
          {"iCCP", {'p', 0, 0, 120, 156}},
          {"cICP", {1, 13, 0, 1}},
          {"mDCV", {7}},
          {"cLLI", {8}}},
         {},
         kColourChunks,
         "sRGB=0 gAMA=0,0,177,143 cHRM=1,2 iCCP=112,0,0,120,156 cICP=1,13,0,1 mDCV=7 cLLI=8"},
        {"a second of a type and any after the image data are skipped",
         {{"gAMA", {1}}, {"cHRM", {2}}, {"gAMA", {3}}, {"sRGB", {}}},
         {{"iCCP", {4}}, {"sRGB", {5}}},
         kColourChunks,
         "gAMA=1 cHRM=2 sRGB="},
        {"stripped", {{"gAMA", {1}}, {"iCCP", {2}}, {"tEXt", {3}}}, {}, 0, ""},
        {"metadata only when asked for", {{"tEXt", {1}}, {"gAMA", {2}}}, {{"tIME", {3}}}, kColourChunks, "gAMA=2"},
        {"metadata: every one, before and after the image data",
         {{"tEXt", {1}}, {"gAMA", {2}}, {"pHYs", {3}}, {"tEXt", {4}}},
         {{"tIME", {5}}, {"iTXt", {6}}, {"zTXt", {7}}, {"eXIf", {8}}},
         all,
         "tEXt=1 gAMA=2 pHYs=3 tEXt=4 tIME=5 iTXt=6 zTXt=7 eXIf=8"},
        {"other ancillary chunks are never kept", {{"sBIT", {8, 8, 8}}, {"bKGD", {0, 0}}, {"vpAg", {1}}}, {}, all, ""},
    };
    for (const Case& c : cases) {
        PngBuilder b;
        b.ihdr(1, 1, 8, 2);
        // These chunks land between IHDR and the image data, the ones of the second loop between
        // the image data and IEND. That position alone decides whether a colour chunk counts.
        for (const auto& [type, data] : c.before) b.chunk(type, data);
        b.idat(opaqueRgb());
        for (const auto& [type, data] : c.after) b.chunk(type, data);
        const Bytes file = b.iend().bytes;
        // What is kept must not depend on which canvas blocks the load fills.
        for (const CanvasBlocks blocks : {CanvasBlocks::Both, CanvasBlocks::EncoderInput}) {
            Loaded l = loadWith(file, c.keep, blocks);
            ASSERT_EQ(l.status, 0) << c.name << ": " << l.error();
            EXPECT_EQ(keptText(l.animation), c.want) << c.name;
            // Nothing is allocated for files without them.
            if (*c.want == '\0') {
                // Looking at the arrays themselves rather than at the count catches a load that
                // allocates room and then keeps nothing.
                EXPECT_TRUE(l.animation.kept.list.empty()) << c.name;
                EXPECT_TRUE(l.animation.kept.bytes.empty()) << c.name;
            }
        }
    }
}

TEST(KeptChunks, ManyAndLargeChunksKeepTheirBytes) {
    PngBuilder b;
    b.ihdr(1, 1, 8, 2);
    Bytes profile(100000);
    // The bytes step by 7 modulo 256 and so run through all 256 values before repeating, which
    // makes a shifted or shortened copy show up in the comparison.
    for (std::size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<std::uint8_t>(i * 7);
    b.chunk("iCCP", profile);
    // Text chunk i holds i bytes of value i, so length and content both identify it, and the first
    // one is empty.
    for (int i = 0; i < 40; ++i) b.chunk("tEXt", Bytes(static_cast<std::size_t>(i), static_cast<std::uint8_t>(i)));
    Loaded l = loadWith(b.idat(opaqueRgb()).iend().bytes, kColourChunks | kMetadataChunks);
    ASSERT_EQ(l.status, 0) << l.error();
    const KeptChunks& kept = l.animation.kept;
    // One profile and 40 texts.
    ASSERT_EQ(kept.count, 41u);
    EXPECT_EQ(Bytes(kept.data(kept.list[0]), kept.data(kept.list[0]) + kept.list[0].length), profile);
    // Entry 0 is the profile, so entry i is text i - 1: entry 1 must be empty and entry 40 must
    // hold 39 bytes of value 39. An error in the running offset of the shared byte store would
    // show in the entries after it.
    for (std::uint32_t i = 1; i < kept.count; ++i) {
        const KeptChunk& c = kept.list[i];
        EXPECT_EQ(Bytes(kept.data(c), kept.data(c) + c.length), Bytes(i - 1, static_cast<std::uint8_t>(i - 1))) << i;
    }
}

TEST(KeptChunks, ATruncatedKeptChunkIsADamagedFile) {
    PngBuilder b;
    b.ihdr(1, 1, 8, 2).idat(opaqueRgb());
    // A tEXt that claims more bytes than the file holds, a colour chunk
    // that ends in its data, and one that ends before its CRC.
    PngBuilder huge = b;
    // The claimed length is the largest PNG permits, 2^31 - 1, while three bytes follow. The load
    // must end with the ordinary message for a cut file rather than trust the number.
    huge.rawChunk("tEXt", {1, 2, 3}, 0, 0x7FFFFFFF);
    PngBuilder cut;
    cut.ihdr(1, 1, 8, 2).chunk("gAMA", {0, 0, 177, 143});
    // Six bytes less removes the four of the CRC and the last two of gAMA's four data bytes.
    cut.bytes.resize(cut.bytes.size() - 6);
    PngBuilder no_crc;
    no_crc.ihdr(1, 1, 8, 2).chunk("iCCP", {1, 2, 3});
    // Here the data is complete and just the CRC is gone, which still counts as a cut file.
    no_crc.bytes.resize(no_crc.bytes.size() - 4);
    for (const Bytes& file : {huge.bytes, cut.bytes, no_crc.bytes}) {
        // Both groups are asked for, so that the tEXt and the colour chunks are really read
        // instead of being skipped as unwanted.
        Loaded l = loadWith(file, kColourChunks | kMetadataChunks);
        EXPECT_EQ(l.status, 1);
        EXPECT_STREQ(l.error(), "file ends before IEND");
    }
}

// PNG allows one PLTE and one tRNS, both before the image data, and asks
// decoders to refuse unknown critical chunks. Files that break these rules
// showed other pixels through the encoder's load than through a load of
// both blocks, so both refuse them alike.
TEST(ChunkRules, MisplacedRepeatedAndUnknownCriticalChunksFailTheLoad) {
    const Bytes plte = {10, 20, 30, 200, 100, 50, 1, 2, 3};
    // One row of three pixels that uses each palette entry once.
    const Bytes index_row = imageData({0, 1, 2}, 3);
    struct Case {
        const char* name;
        Bytes file;
        const char* reason;
    };
    // Starts a 3x1 palette image and stops after PLTE and an optional tRNS, so that each case can
    // append its offending chunk in the place it needs. An empty argument writes no tRNS at all.
    auto palette = [&](const Bytes& trns) {
        PngBuilder b;
        b.ihdr(3, 1, 8, 3).plte(plte);
        if (!trns.empty()) b.trns(trns);
        return b;
    };
    std::vector<Case> cases;
    {
        PngBuilder b = palette({255, 0, 255});
        // The second PLTE sits between the second frame's fcTL and its fdAT. The reason given is
        // the position, not the repetition, although both apply.
        b.actl(2).fctl(3, 1, 0, 0).idat(index_row).fctl(3, 1, 0, 0).plte({0, 255, 0}).fdat(index_row);
        cases.push_back({"PLTE after the first frame", b.iend().bytes, "PLTE after image data"});
    }
    {
        PngBuilder b = palette({});
        b.idat(index_row).plte(plte);
        cases.push_back({"PLTE after IDAT in a still image", b.iend().bytes, "PLTE after image data"});
    }
    {
        PngBuilder b = palette({});
        b.actl(2).fctl(3, 1, 0, 0).idat(index_row).fctl(3, 1, 0, 0, 1, 10, 0, 1).trns({255, 128, 0}).fdat(index_row);
        cases.push_back({"tRNS after the first frame", b.iend().bytes, "tRNS after image data"});
    }
    {
        PngBuilder b;
        b.ihdr(3, 1, 8, 0).actl(2).fctl(3, 1, 0, 0).idat(imageData({10, 20, 30}, 3));
        // The late key is 20, which is also the first pixel of this frame, so honouring it would
        // have changed what is shown.
        b.fctl(2, 1, 0, 0, 1, 10, 1, 1).trns({0, 20}).fdat(imageData({20, 40}, 2));
        cases.push_back({"gray key after the first frame", b.iend().bytes, "tRNS after image data"});
    }
    cases.push_back({"second PLTE", palette({}).plte({1, 2, 3}).idat(index_row).iend().bytes, "second PLTE"});
    // A repeated chunk is refused even with no data in it, so the reader cannot tell a first one
    // from a second by whether entries are already stored.
    cases.push_back({"empty second PLTE", palette({}).plte({}).idat(index_row).iend().bytes, "second PLTE"});
    cases.push_back(
        {"second tRNS", palette({255, 0, 255}).trns({255, 255, 0}).idat(index_row).iend().bytes, "second tRNS"});
    {
        PngBuilder b;
        // The first key, 0x1234, equals the single pixel. The empty one after it must be refused
        // rather than quietly replace or clear that key.
        b.ihdr(1, 1, 16, 0).trns({0x12, 0x34}).trns({}).idat(imageData({0x12, 0x34}, 2));
        cases.push_back({"empty second tRNS of 16-bit gray", b.iend().bytes, "second tRNS"});
    }
    // In PNG an upper-case first letter marks a chunk as critical, which makes ABCD one that a
    // decoder may not skip.
    cases.push_back({"unknown critical chunk",
                     PngBuilder().ihdr(1, 1, 8, 2).chunk("ABCD", {1}).idat(opaqueRgb()).iend().bytes,
                     "unknown critical chunk ABCD"});
    cases.push_back({"unknown critical chunk after the image data",
                     PngBuilder().ihdr(1, 1, 8, 2).idat(opaqueRgb()).chunk("QQQQ", {}).iend().bytes,
                     "unknown critical chunk QQQQ"});
    // The reader has no separate message for a repeated header; a second IHDR is reported like an
    // unknown critical chunk.
    cases.push_back({"second IHDR", PngBuilder().ihdr(1, 1, 8, 2).ihdr(2, 2, 8, 6).idat(opaqueRgb()).iend().bytes,
                     "unknown critical chunk IHDR"});
    for (const Case& c : cases) {
        // The reason as well as the status must agree between the two kinds of load.
        for (const CanvasBlocks blocks : {CanvasBlocks::Both, CanvasBlocks::EncoderInput}) {
            Loaded l = loadWith(c.file, kColourChunks, blocks);
            EXPECT_EQ(l.status, 1) << c.name;
            EXPECT_STREQ(l.error(), c.reason) << c.name;
        }
    }

    // Ancillary chunks the reader does not know are still skipped.
    Loaded l = loadWith(PngBuilder().ihdr(1, 1, 8, 2).chunk("abCD", {1}).idat(opaqueRgb()).iend().bytes, 0);
    // The lower-case first letter of abCD marks it as ancillary. It does not matter here that no
    // chunk types were asked to be kept.
    EXPECT_EQ(l.status, 0) << l.error();
}

}  // namespace
}  // namespace kinetrim
