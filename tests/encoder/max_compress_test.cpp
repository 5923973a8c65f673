// The strong pass of maximum compression on images the other tests do not
// reach: images too large for one zopfli pass.
#include "encoder/max_compress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "tests/encoder/fixtures.h"

namespace kinetrim {
namespace {

using testing::Encoded;
using testing::Input;

Encoded encodeMax(const Input& in, unsigned threads) {
    EncodeOptions options;
    options.threads = threads;
    options.max_compression = true;
    return testing::encode(in, nullptr, options);
}

std::uint32_t noise(std::uint32_t seed) {
    seed ^= seed >> 16;
    seed *= 0x7feb352dU;
    seed ^= seed >> 15;
    seed *= 0x846ca68bU;
    return seed ^ (seed >> 16);
}

// An image of about a megabyte of rows is compressed in pieces that are
// joined into one stream: rows of noise (which zopfli stores, byte-aligned)
// above smooth rows (whose blocks end anywhere in a byte), so the joins
// meet both kinds of ending. The output decodes to the same frames, with
// the same bytes from one thread or several, and is smaller than the
// default mode's.
TEST(StrongPass, ImagesOverHalfAMegabyteAreCompressedInPieces) {
    if (!maxCompressionAvailable()) GTEST_SKIP() << "built without the stronger encoders";
    const std::uint32_t w = 560, h = 320;
    Input in(w, h, 6, 2, 1);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = in.at(1, x, y);
            const std::uint32_t n = noise(y * w + x);
            const bool noisy = y < h / 5 || (y > h / 2 && y < h * 2 / 3);
            p[0] = noisy ? static_cast<std::uint8_t>(n) : static_cast<std::uint8_t>(x + y);
            p[1] = noisy ? static_cast<std::uint8_t>(n >> 8) : static_cast<std::uint8_t>(x * y / 64);
            p[2] = static_cast<std::uint8_t>(y / 4);
            p[3] = 255;
        }
    std::memcpy(in.slot(2), in.slot(1), in.frameSize());
    for (std::uint32_t y = 200; y < 240; ++y) in.at(2, 17, y)[0] ^= 0x55;

    const Encoded alone = encodeMax(in, 1);
    ASSERT_EQ(alone.status, 0);
    EXPECT_EQ(testing::displayMismatch(in, alone), "");
    EXPECT_LT(alone.bytes.size(), alone.stats.default_bytes);
    const Encoded many = encodeMax(in, 5);
    ASSERT_EQ(many.status, 0);
    EXPECT_TRUE(many.bytes == alone.bytes);
}

}  // namespace
}  // namespace kinetrim
