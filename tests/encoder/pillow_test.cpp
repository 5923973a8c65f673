// Still outputs read back by an independent decoder (Pillow), which checks
// the filtering, the palette and the transparency as another program sees
// them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/encoder/fixtures.h"
#include "tests/support/png_builder.h"

namespace kinetrim {
namespace {

using testing::Input;
using Bytes = std::vector<std::uint8_t>;

// The command succeeds only if the interpreter starts and the import works, so a missing python3
// and a missing Pillow both give a non-zero status and skip the test.
bool pillowAvailable() {
    return std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
}

// Builds a picture with no animation frames, so only slot 0 is painted.
Input still(std::uint8_t type, std::uint32_t seed) {
    Input in(37, 23, type, 0, 0);
    const std::uint32_t bpp = nativeBytesPerPixel(type);
    for (std::uint32_t y = 0; y < in.height; ++y)
        for (std::uint32_t x = 0; x < in.width; ++x) {
            std::uint8_t* p = in.at(0, x, y);
            for (std::uint32_t b = 0; b < bpp; ++b) {
                // Gradients, a few flat areas and some noise, so that every filter type wins some rows.
                const std::uint32_t n = testing::noise(seed, (y * in.width + x) * 4 + b);
                // The sum is cut to eight bits when stored: at x 30, y 22, b 3 it is 180 + 242 =
                // 422, kept as 166.
                std::uint32_t v = x * (3 + b) + y * (5 + 2 * b);
                if (y % 7 == 3) v = n;
                // Placed after the noise so that columns 31 to 36 stay flat even in the noisy rows
                // 3, 10 and 17.
                if (x > 30) v = 77;
                p[b] = static_cast<std::uint8_t>(v);
            }
            // The zero test comes first, so pixel (0, 0) is fully transparent although x is also a
            // multiple of 5.
            if (type == 6 || type == 4) p[bpp - 1] = (x + y) % 9 == 0 ? 0 : (x % 5 == 0 ? 128 : 255);
            if (type == 3) p[0] = static_cast<std::uint8_t>((x / 3 + y / 2) % 6);
        }
    // Six colours match the indices 0 to 5 painted above. The three alpha entries make index 1
    // transparent and index 2 partly so; the later ones are opaque.
    if (type == 3) in.setPalette({0, 0, 0, 250, 10, 10, 10, 250, 10, 10, 10, 250, 90, 90, 90, 3, 3, 3}, {255, 0, 40});
    // The two bytes form the 16-bit grey level 77, the value of the flat columns, so those become
    // transparent.
    if (type == 0) in.setTrns({0, 77});
    return in;
}

TEST(Pillow, ReadsStillOutputsAsTheyShow) {
    if (!pillowAvailable()) GTEST_SKIP() << "no /usr/bin/python3 with Pillow";
    testing::TempDir dir;
    std::uint64_t filter_rows[5] = {};
    std::vector<Input> inputs;
    std::vector<std::string> names;
    // The line break inside the script is needed because Python accepts no for statement after a
    // semicolon on the same line.
    std::string command =
        "/usr/bin/python3 -c \"import sys; from PIL import Image\n"
        "for p in sys.argv[1:]: open(p + '.rgba', 'wb').write(Image.open(p).convert('RGBA').tobytes())\"";
    const std::uint8_t types[] = {0, 2, 3, 4, 6};
    for (std::uint8_t type : types) {
        for (std::uint32_t seed = 0; seed < 3; ++seed) {
            inputs.push_back(still(type, seed));
            const testing::Encoded out = encode(inputs.back());
            ASSERT_EQ(testing::displayMismatch(inputs.back(), out), "");
            for (int t = 0; t < 5; ++t) filter_rows[t] += out.decoded.filter_rows[t];
            std::string name = std::to_string(type * 10 + seed);
            name += ".png";
            names.push_back((dir / name).string());
            testing::writeFile(names.back(), out.bytes);
            command += " '";
            command += names.back();
            command += "'";
        }
    }
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        Bytes seen = testing::readFile(names[i] + ".rgba");
        // Colour under zero alpha is never displayed, so it is set to black before comparing.
        for (std::size_t p = 0; p < seen.size(); p += 4)
            if (seen[p + 3] == 0) seen[p] = seen[p + 1] = seen[p + 2] = 0;
        EXPECT_EQ(seen, inputs[i].rgba(0)) << names[i];
    }
    for (int t = 0; t < 5; ++t) EXPECT_GT(filter_rows[t], 0u) << "no row written with filter type " << t;
}

}  // namespace
}  // namespace kinetrim
