// Draws Kinetrim's icon and writes it as a Windows icon file (48, 32 and 16
// pixels, each in 16 colours, 256 colours and 32-bit) and as PNG files for
// the Linux desktop.
//
//   kinetrim-make-icon OUT_DIR   writes OUT_DIR/kinetrim.ico and
//                                OUT_DIR/kinetrim-{16,32,48,256}.png
//
// The artwork: a blue rounded square holding three frames of a film stacked
// one behind the other, the front one with a green play mark. It is drawn
// with 4 x 4 supersampling, so the output depends on nothing but this file.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The defaults make a new value fully transparent, which sample() relies on as its starting
// canvas.
struct Rgba {
    double r = 0, g = 0, b = 0, a = 0;  // straight alpha, 0..1
};

// Signed distance from p to a rounded rectangle (negative inside).
double roundedBox(double px, double py, double cx, double cy, double hw, double hh, double radius) {
    // Folding with fabs treats the four corners as one. qx and qy are measured from the inner box
    // that is left after taking the radius off each half size. At the centre of the background
    // (half size 0.47, radius 0.16) both are -0.31, so the result is -0.31 - 0.16 = -0.47, the
    // distance to the nearest edge.
    const double qx = std::fabs(px - cx) - hw + radius;
    const double qy = std::fabs(py - cy) - hh + radius;
    const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

// Source-over compositing of a colour with coverage onto dst.
void over(Rgba& dst, double r, double g, double b, double a) {
    const double out_a = a + dst.a * (1 - a);
    // With source and destination both transparent there is no colour to recover, and the
    // divisions below would be by zero.
    if (out_a <= 0) return;
    dst.r = (r * a + dst.r * dst.a * (1 - a)) / out_a;
    dst.g = (g * a + dst.g * dst.a * (1 - a)) / out_a;
    dst.b = (b * a + dst.b * dst.a * (1 - a)) / out_a;
    dst.a = out_a;
}

// t holds three x, y pairs. Each side() value tells which side of an edge the point lies on; equal
// signs mean inside. Accepting both signs makes the winding order irrelevant, and a zero counts as
// inside.
bool insideTriangle(double px, double py, const double (&t)[6]) {
    auto side = [&](int i, int j) {
        return (t[2 * j] - t[2 * i]) * (py - t[2 * i + 1]) - (t[2 * j + 1] - t[2 * i + 1]) * (px - t[2 * i]);
    };
    const double a = side(0, 1), b = side(1, 2), c = side(2, 0);
    return (a >= 0 && b >= 0 && c >= 0) || (a <= 0 && b <= 0 && c <= 0);
}

// The artwork at one point of the unit square (0..1, y downwards).
Rgba sample(double x, double y) {
    Rgba p;
    if (roundedBox(x, y, 0.5, 0.5, 0.47, 0.47, 0.16) <= 0) {
        // t runs from 0 at the top left to 1 at the bottom right, so the colour goes from (0.10,
        // 0.45, 0.85) to (0.20, 0.20, 0.70).
        const double t = (x + y) / 2;  // diagonal gradient
        over(p, 0.10 + 0.10 * t, 0.45 - 0.25 * t, 0.85 - 0.15 * t, 1.0);
    }
    // Frames from back to front, each a white card with a dark border.
    const double frames[3][2] = {{0.40, 0.36}, {0.48, 0.46}, {0.56, 0.56}};
    // The order matters: the colours are opaque, so a later card hides what it overlaps. The
    // shades 0.70, 0.85 and 1.00 brighten towards the front, and only the front card has no blue
    // tint.
    for (int i = 0; i < 3; ++i) {
        const double cx = frames[i][0], cy = frames[i][1];
        const double d = roundedBox(x, y, cx, cy, 0.24, 0.18, 0.04);
        if (d <= 0) {
            const double shade = 0.70 + 0.15 * i;
            // d is negative inside the card, so this band is the outermost 0.035 of it, about half
            // a pixel at size 16. The border therefore lies within the card's outline.
            if (d > -0.035)
                over(p, 0.08, 0.12, 0.25, 1.0);
            else
                over(p, shade, shade, shade + 0.02 * (2 - i), 1.0);
        }
    }
    const double play[6] = {0.50, 0.46, 0.50, 0.66, 0.67, 0.56};
    if (insideTriangle(x, y, play)) over(p, 0.15, 0.75, 0.30, 1.0);
    return p;
}

// Square by construction: rgba holds size * size * 4 bytes, and the writers below index it from
// size alone without checking.
struct Image {
    int size = 0;
    std::vector<std::uint8_t> rgba;  // straight alpha, rows top to bottom
};

Image draw(int size) {
    constexpr int kSub = 4;
    Image img;
    img.size = size;
    img.rgba.resize(static_cast<std::size_t>(size) * size * 4);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Weighting colour by alpha keeps transparent samples from darkening an edge. If 4 of
            // the 16 samples are opaque with red 0.2, r is 0.8 and a is 4: red stays 0.2, while
            // alpha becomes 4/16, stored as 64.
            double r = 0, g = 0, b = 0, a = 0;  // premultiplied sums
            for (int sy = 0; sy < kSub; ++sy) {
                for (int sx = 0; sx < kSub; ++sx) {
                    // Samples sit at the centres of the sub-cells: within a pixel at offsets
                    // 0.125, 0.375, 0.625 and 0.875. Dividing by size maps them to the unit
                    // square, so the same artwork serves every size.
                    const Rgba s = sample((x + (sx + 0.5) / kSub) / size, (y + (sy + 0.5) / kSub) / size);
                    r += s.r * s.a;
                    g += s.g * s.a;
                    b += s.b * s.a;
                    a += s.a;
                }
            }
            std::uint8_t* px = &img.rgba[(static_cast<std::size_t>(y) * size + x) * 4];
            const auto byte = [](double v) {
                return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
            };
            px[0] = a > 0 ? byte(r / a) : 0;
            px[1] = a > 0 ? byte(g / a) : 0;
            px[2] = a > 0 ? byte(b / a) : 0;
            px[3] = byte(a / (kSub * kSub));
        }
    }
    return img;
}

// Low byte first, as the icon format needs; bits above the lowest 16 are dropped. PNG fields use
// putBE32 instead.
void put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void putBE32(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

// The 16 colours of the classic Windows palette.
const std::uint8_t kPalette16[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                        {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                        {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                        {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};

// 256 colours: a 6 x 6 x 6 cube, then 40 grays.
std::vector<std::array<std::uint8_t, 3>> palette256() {
    std::vector<std::array<std::uint8_t, 3>> p;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                p.push_back({static_cast<std::uint8_t>(r * 51), static_cast<std::uint8_t>(g * 51),
                             static_cast<std::uint8_t>(b * 51)});
    // The integer division spreads the grays from 3 (i = 0) to 253 (i = 39), between the cube's
    // own black and white. They take indices 216 to 255.
    for (int i = 0; i < 40; ++i) {
        const auto v = static_cast<std::uint8_t>(3 + i * 250 / 39);
        p.push_back({v, v, v});
    }
    return p;
}

// Accepts both the plain array and the vector palette, as it needs only palette[i][channel]. The
// squared distance weights green most and blue least; on a tie the lower index wins. count must
// not exceed the palette's length.
template <class Palette>
int nearest(const Palette& palette, int count, const std::uint8_t* px) {
    int best = 0;
    long best_d = -1;
    for (int i = 0; i < count; ++i) {
        const long dr = px[0] - palette[i][0], dg = px[1] - palette[i][1], db = px[2] - palette[i][2];
        const long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (best_d < 0 || d < best_d) {
            best_d = d;
            best = i;
        }
    }
    return best;
}

// One icon image: BITMAPINFOHEADER, palette, colour rows bottom-up, then
// the 1-bit AND mask (set where the pixel is transparent).
Bytes iconImage(const Image& img, int bits) {
    const int n = img.size;
    const auto pal256 = palette256();
    // Zero for 32-bit images, which skips the palette loop below and is also the count the header
    // carries.
    const int colours = bits == 4 ? 16 : bits == 8 ? 256 : 0;
    Bytes b;
    put32(b, 40);
    put32(b, static_cast<std::uint32_t>(n));
    put32(b, static_cast<std::uint32_t>(2 * n));  // colour rows and mask rows
    put16(b, 1);
    put16(b, static_cast<unsigned>(bits));
    put32(b, 0);  // BI_RGB
    // Rows are padded to whole 32-bit words. For n = 16 at 4 bits, (64 + 31) / 32 * 4 gives 8
    // bytes; a mask row for n = 48 needs 6 bytes but takes 8.
    const std::uint32_t row_bytes = static_cast<std::uint32_t>((n * bits + 31) / 32 * 4);
    const std::uint32_t mask_row = static_cast<std::uint32_t>((n + 31) / 32 * 4);
    put32(b, (row_bytes + mask_row) * static_cast<std::uint32_t>(n));
    put32(b, 0);
    put32(b, 0);
    put32(b, static_cast<std::uint32_t>(colours));
    put32(b, 0);
    for (int i = 0; i < colours; ++i) {
        const std::uint8_t* c = bits == 4 ? kPalette16[i] : pal256[static_cast<std::size_t>(i)].data();
        // Palette entries are stored blue, green, red and a reserved zero, the reverse of the
        // tables' order.
        b.push_back(c[2]);
        b.push_back(c[1]);
        b.push_back(c[0]);
        b.push_back(0);
    }
    for (int y = n - 1; y >= 0; --y) {
        Bytes row(row_bytes, 0);
        for (int x = 0; x < n; ++x) {
            const std::uint8_t* px = &img.rgba[(static_cast<std::size_t>(y) * n + x) * 4];
            if (bits == 32) {
                row[x * 4 + 0] = px[2];
                row[x * 4 + 1] = px[1];
                row[x * 4 + 2] = px[0];
                row[x * 4 + 3] = px[3];
            } else if (px[3] >= 128) {
                // Pixels below alpha 128 are skipped and keep index 0, which is black in both
                // palettes. Black under a set mask bit leaves the background showing, so this
                // threshold must stay the same as the one in the mask loop.
                const int index = bits == 4 ? nearest(kPalette16, 16, px) : nearest(pal256, 256, px);
                // At 4 bits two pixels share a byte, the left one in the high half: x = 4 goes to
                // the upper four bits of row[2], x = 5 to the lower four. The row starts zeroed,
                // so OR is enough.
                if (bits == 8)
                    row[x] = static_cast<std::uint8_t>(index);
                else
                    row[x / 2] |= static_cast<std::uint8_t>(x % 2 == 0 ? index << 4 : index);
            }
        }
        b.insert(b.end(), row.begin(), row.end());
    }
    for (int y = n - 1; y >= 0; --y) {
        // The leftmost pixel is the highest bit: x = 10 sets 0x20 in row[1].
        Bytes row(mask_row, 0);
        for (int x = 0; x < n; ++x)
            if (img.rgba[(static_cast<std::size_t>(y) * n + x) * 4 + 3] < 128)
                row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

Bytes iconFile(const std::vector<Image>& images) {
    const int depths[] = {4, 8, 32};
    // The images are built first because the directory, which precedes them in the file, holds
    // their lengths and offsets. entries[i] describes bodies[i].
    std::vector<Bytes> bodies;
    std::vector<std::pair<int, int>> entries;  // size, bits
    for (const Image& img : images)
        for (int bits : depths) {
            bodies.push_back(iconImage(img, bits));
            entries.emplace_back(img.size, bits);
        }
    Bytes f;
    put16(f, 0);
    put16(f, 1);  // icon
    put16(f, static_cast<unsigned>(bodies.size()));
    // The first image follows the 6-byte header and the 16-byte directory entries: nine images
    // start at 6 + 144 = 150. The bodies must be appended in the same order as their entries.
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * bodies.size());
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const auto [size, bits] = entries[i];
        // Width and height have one byte each. A size of 256 would wrap to 0, which the format
        // reads as 256.
        f.push_back(static_cast<std::uint8_t>(size));
        f.push_back(static_cast<std::uint8_t>(size));
        // The colour count is also a single byte, so 256 colours, like 32-bit images, are written
        // as 0.
        f.push_back(bits == 4 ? 16 : 0);
        f.push_back(0);
        put16(f, 1);
        put16(f, static_cast<unsigned>(bits));
        put32(f, static_cast<std::uint32_t>(bodies[i].size()));
        put32(f, offset);
        offset += static_cast<std::uint32_t>(bodies[i].size());
    }
    for (const Bytes& body : bodies) f.insert(f.end(), body.begin(), body.end());
    return f;
}

void pngChunk(Bytes& f, const char* type, const Bytes& data) {
    putBE32(f, static_cast<std::uint32_t>(data.size()));
    // Taken after the length is written, because a PNG chunk's checksum covers its type and data
    // but not its length.
    const std::size_t start = f.size();
    f.insert(f.end(), type, type + 4);
    f.insert(f.end(), data.begin(), data.end());
    const uLong crc = crc32(0L, f.data() + start, static_cast<uInt>(f.size() - start));
    putBE32(f, static_cast<std::uint32_t>(crc));
}

Bytes pngFile(const Image& img) {
    const int n = img.size;
    Bytes f = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    putBE32(ihdr, static_cast<std::uint32_t>(n));
    putBE32(ihdr, static_cast<std::uint32_t>(n));
    // 8 bits per channel, colour type 6 (RGBA), then the standard compression and filter methods
    // and no interlacing.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    pngChunk(f, "IHDR", ihdr);
    Bytes raw;
    for (int y = 0; y < n; ++y) {
        // Every PNG row starts with a filter byte; 0 means unfiltered. A 16-pixel image thus gives
        // 16 * 65 = 1040 bytes to compress.
        raw.push_back(0);
        const auto* row = &img.rgba[static_cast<std::size_t>(y) * n * 4];
        raw.insert(raw.end(), row, row + n * 4);
    }
    // size is first the buffer's capacity, an upper bound, and compress2 replaces it with the
    // length used. The resize then drops the unused tail from the chunk.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes z(size);
    compress2(z.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
    z.resize(size);
    pngChunk(f, "IDAT", z);
    pngChunk(f, "IEND", {});
    return f;
}

bool save(const std::string& path, const Bytes& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write; it can also report a
    // failure to flush buffered data.
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kinetrim-make-icon OUT_DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = save(dir + "/kinetrim.ico", iconFile({draw(48), draw(32), draw(16)}));
    // save() stands before && ok, so the remaining files are still attempted after a failure, and
    // one failure is enough for exit code 1.
    for (int size : {16, 32, 48, 256})
        ok = save(dir + "/kinetrim-" + std::to_string(size) + ".png", pngFile(draw(size))) && ok;
    if (!ok) {
        std::fprintf(stderr, "kinetrim-make-icon: cannot write to %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
