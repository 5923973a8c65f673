/*
 * Decodes a PNG or APNG byte by byte, holds it to a strict chunk layout, and turns its images into
 * RGBA frames that tests can compare. decodePng first splits the file into chunks, then walks them
 * in order to gather one compressed stream for each image, and last replays the images on a
 * canvas. Walker does the inflating, unfiltering and colour conversion for that last stage.
 * Failures travel as text in the error field of the result, which may then be only partly filled.
 * timeline and sameTimeline compare what is shown and for how long, and toRgba brings a
 * native-format canvas into the same normalised form.
 */
#include "tests/encoder/apng_check.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <numeric>

#include "tests/support/rgba_oracle.h"

namespace kinetrim::testing {

namespace {

// Each high byte is widened before its shift: a plain byte promotes to signed int, and 0x80 or
// more shifted by 24 would reach the sign bit. The caller must have four readable bytes at p.
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
// Two bytes fit in an int after promotion, so no widening is needed before the shift here.
std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// Samples per pixel, where a palette index counts as one. Zero marks a colour type that PNG does
// not define, and decodePng refuses the header on it.
std::uint32_t channels(std::uint8_t colour_type) {
    switch (colour_type) {
        case 0:
        case 3:
            return 1;
        case 2:
            return 3;
        case 4:
            return 2;
        case 6:
            return 4;
        default:
            return 0;
    }
}

// The header a level-9 stream of 32K window gets once its window is lowered
// to the smallest of at least 256 bytes that covers raw_size.
void expectedHeader(std::uint64_t raw_size, std::uint8_t& cmf, std::uint8_t& flg) {
    // The window is 1 << (c + 8) bytes, from 256 at c = 0 to 32768 at c = 7. For a raw_size of
    // 420, 256 is too small and 512 is enough, so c is 1 and cmf is 24.
    int c = 0;
    while (c < 7 && (std::uint64_t{1} << (c + 8)) < raw_size) ++c;
    cmf = static_cast<std::uint8_t>(c * 16 + 8);
    const int top = 0xC0;  // FLEVEL 3 (level 9), no dictionary
    // The low five bits make the two header bytes a multiple of 31, as zlib requires. With cmf 24
    // the sum is 6336, which leaves 12, so 19 is added and flg is 211. A remainder of 0 adds 31,
    // which is still a multiple and still fits the five bits.
    flg = static_cast<std::uint8_t>(top | (31 - ((cmf * 256 + top) % 31)));
}

// The order of the comparisons settles ties as the PNG filter demands: left, then above, then
// upper left. The arithmetic is in int because p can fall below 0 or pass 255. For a = 10, b = 20,
// c = 15, p is 15 and c is returned.
int paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// One image's rectangle on the canvas with its zlib stream joined from consecutive chunks. The
// size of each chunk's share is kept in pieces, without the fdAT sequence number, because the
// joined data no longer shows where it was split.
struct Image {
    std::uint32_t width = 0, height = 0, x = 0, y = 0;
    std::vector<std::uint8_t> zdata;
    std::vector<std::size_t> pieces;
};

// Holds references to the caller's result and its error text, so it must not outlive them.
struct Walker {
    Decoded& d;
    std::string& error;

    // Keeps the first message if one is already set. The constant false result lets a caller
    // report and leave in one statement.
    bool fail(const std::string& why) {
        if (error.empty()) error = why;
        return false;
    }

    // Inflates, unfilters and converts one image to RGBA (not normalised).
    bool decodeImage(const Image& image, std::vector<std::uint8_t>& rgba) {
        // Only the last piece may differ from 32768 bytes. Writing the bound as i + 1 keeps an
        // empty list from wrapping below zero.
        for (std::size_t i = 0; i + 1 < image.pieces.size(); ++i)
            if (image.pieces[i] != 32768)
                return fail("image data piece of " + std::to_string(image.pieces[i]) + " bytes before the last");
        if (image.zdata.size() < 2) return fail("image data shorter than a zlib header");
        // Rows of less than a byte a pixel are filtered a byte at a time.
        const std::uint32_t bpp = channels(d.colour_type);
        const std::uint32_t depth = d.bit_depth;
        // Rounds a row up to whole bytes: 5 pixels of one 2-bit sample are 10 bits and take 2
        // bytes.
        auto packedBytes = [&](std::uint32_t width) { return (std::uint64_t{width} * bpp * depth + 7) / 8; };
        // The expected header follows from the full canvas with one filter byte a row, not from
        // this image's own rectangle. A small frame must therefore declare the same window as a
        // full one.
        const std::uint64_t whole = (packedBytes(d.width) + 1) * d.height;
        std::uint8_t cmf, flg;
        expectedHeader(whole, cmf, flg);
        if (image.zdata[0] != cmf || image.zdata[1] != flg)
            return fail("zlib header " + std::to_string(image.zdata[0]) + "," + std::to_string(image.zdata[1]) +
                        " where the window rule gives " + std::to_string(cmf) + "," + std::to_string(flg));
        const std::size_t row_bytes = static_cast<std::size_t>(packedBytes(image.width));
        // The one spare byte exposes a stream that is too long. Without it, output cut off at the
        // expected size could not be told from output that ends there.
        std::vector<std::uint8_t> raw((row_bytes + 1) * image.height + 1);
        z_stream z{};
        // Window bits of 0 tell zlib to take the window size from the stream's own header.
        if (inflateInit2(&z, 0) != Z_OK) return fail("inflateInit2");
        z.next_in = const_cast<Bytef*>(image.zdata.data());
        z.avail_in = static_cast<uInt>(image.zdata.size());
        z.next_out = raw.data();
        z.avail_out = static_cast<uInt>(raw.size());
        // Input and output are both complete in memory, so one call must reach the end of the
        // stream. Any other result means the data is damaged, cut short or too long for the
        // buffer.
        const int rc = inflate(&z, Z_FINISH);
        const std::size_t produced = raw.size() - z.avail_out;
        const bool all_in = z.avail_in == 0;
        // Released before the results are judged, so the failure returns below leave no zlib state
        // behind.
        inflateEnd(&z);
        if (rc != Z_STREAM_END) return fail("inflate: " + std::to_string(rc));
        if (!all_in) return fail("bytes after the zlib stream");
        if (produced != raw.size() - 1) return fail("image inflates to " + std::to_string(produced) + " bytes");

        std::vector<std::uint8_t> pixels(row_bytes * image.height);
        for (std::uint32_t r = 0; r < image.height; ++r) {
            const std::uint8_t* in = &raw[r * (row_bytes + 1)];
            std::uint8_t* out = &pixels[r * row_bytes];
            // The row above is read from the unfiltered output, not from raw. The first row has
            // none, and its upper neighbours count as 0.
            const std::uint8_t* up = r == 0 ? nullptr : out - row_bytes;
            const int type = in[0];
            // Refused before the type serves as an index into filter_rows.
            if (type > 4) return fail("filter type " + std::to_string(type));
            ++d.filter_rows[type];
            for (std::size_t i = 0; i < row_bytes; ++i) {
                // The neighbours are bytes already restored in this loop, which is why rows and
                // bytes must be processed in ascending order. Those left of the row's start count
                // as 0.
                const int a = i >= bpp ? out[i - bpp] : 0;
                const int b = up ? up[i] : 0;
                const int c = up && i >= bpp ? up[i - bpp] : 0;
                int pred = 0;
                switch (type) {
                    case 1:
                        pred = a;
                        break;
                    case 2:
                        pred = b;
                        break;
                    case 3:
                        // The sum is formed in int, so 255 + 255 keeps its ninth bit before
                        // halving.
                        pred = (a + b) / 2;
                        break;
                    case 4:
                        pred = paeth(a, b, c);
                        break;
                }
                // The cast wraps modulo 256, as PNG filters require: 200 + 100 becomes 44.
                out[i] = static_cast<std::uint8_t>(in[1 + i] + pred);
            }
        }
        if (depth < 8) {
            // One index a byte, taken from the high bits of each byte down.
            std::vector<std::uint8_t> indices(std::size_t{image.width} * image.height);
            for (std::uint32_t r = 0; r < image.height; ++r)
                for (std::uint32_t x = 0; x < image.width; ++x) {
                    // The leftmost pixel sits in the highest bits. At depth 2, pixel 1 starts at
                    // bit 2 and is shifted down by 8 - 2 - 2 = 4, so a byte of 0x1B yields 1.
                    const std::size_t bit = std::size_t{x} * depth;
                    const unsigned byte = pixels[r * row_bytes + bit / 8];
                    indices[std::size_t{r} * image.width + x] =
                        static_cast<std::uint8_t>((byte >> (8 - depth - bit % 8)) & ((1u << depth) - 1));
                }
            pixels.swap(indices);
        }
        // Gray samples and their key scaled up to 8 bits.
        std::vector<std::uint8_t> trns = d.trns;
        // The step is 255, 85 or 17 for depths 1, 2 and 4, so the largest sample becomes 255. The
        // transparent key gets the same factor or it would no longer match its samples. Only the
        // local copy of trns changes, and d.trns keeps the file's bytes.
        if (d.colour_type == 0 && depth < 8) {
            const unsigned step = 255 / ((1u << depth) - 1);
            for (std::uint8_t& v : pixels) v = static_cast<std::uint8_t>(v * step);
            if (trns.size() == 2) trns[1] = static_cast<std::uint8_t>(trns[1] * step);
        }
        rgba.assign(std::size_t{image.width} * image.height * 4, 0);
        const NativeColours colours{d.colour_type, d.palette.data(), static_cast<std::uint32_t>(d.palette.size() / 3),
                                    trns.data(), static_cast<std::uint32_t>(trns.size())};
        if (!nativeToRgba(colours, pixels.data(), std::size_t{image.width} * image.height, rgba.data()))
            return fail("index beyond the palette");
        return true;
    }
};

// Clears the colour under fully transparent pixels, since it cannot be seen and must not make two
// equal-looking images differ.
void normalise(std::vector<std::uint8_t>& rgba) {
    for (std::size_t i = 0; i < rgba.size(); i += 4)
        if (rgba[i + 3] == 0) rgba[i] = rgba[i + 1] = rgba[i + 2] = 0;
}

// The ancillary chunks the encoder copies from its input.
bool isKeptType(const std::string& t) {
    for (const char* k :
         {"cHRM", "gAMA", "iCCP", "sRGB", "cICP", "mDCV", "cLLI", "tEXt", "zTXt", "iTXt", "pHYs", "tIME", "eXIf"})
        if (t == k) return true;
    return false;
}

}  // namespace

// Returns with an empty error on success. Chunk framing and CRCs are settled for the whole file
// before the meaning of any chunk is looked at.
Decoded decodePng(const std::vector<std::uint8_t>& file) {
    Decoded d;
    std::string& error = d.error;
    Walker w{d, error};
    static const std::uint8_t signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (file.size() < 8 || std::memcmp(file.data(), signature, 8) != 0) {
        error = "no PNG signature";
        return d;
    }
    std::size_t pos = 8;
    while (pos < file.size()) {
        // A chunk takes at least 12 bytes: length, type and CRC of 4 each. This also keeps the
        // subtraction in the next length test from wrapping.
        if (file.size() - pos < 12) {
            error = "truncated chunk";
            return d;
        }
        const std::uint32_t length = be32(&file[pos]);
        if (length > file.size() - pos - 12) {
            error = "chunk longer than the file";
            return d;
        }
        Chunk c;
        c.type.assign(reinterpret_cast<const char*>(&file[pos + 4]), 4);
        c.data.assign(file.begin() + static_cast<std::ptrdiff_t>(pos + 8),
                      file.begin() + static_cast<std::ptrdiff_t>(pos + 8 + length));
        const std::uint32_t crc = be32(&file[pos + 8 + length]);
        // The CRC covers the type and the data but not the length field, hence the start at pos +
        // 4 and the 4 extra bytes.
        const uLong want = crc32(0, &file[pos + 4], length + 4);
        if (crc != want) {
            error = "bad CRC in " + c.type;
            return d;
        }
        pos += 12 + length;
        d.chunks.push_back(std::move(c));
        // Stopping here leaves pos short of the file size if anything follows IEND, which the next
        // test reports.
        if (d.chunks.back().type == "IEND") break;
    }
    if (pos != file.size()) {
        error = "bytes after IEND";
        return d;
    }
    if (d.chunks.empty() || d.chunks.back().type != "IEND") {
        error = "no IEND";
        return d;
    }

    // Order: IHDR, kept chunks, acTL?, PLTE?, tRNS?, image data, IEND.
    int phase = 0;
    // One counter serves fcTL and fdAT together, in file order from 0. For example, fcTL 0, IDAT,
    // fcTL 1, fdAT 2, fdAT 3; IDAT carries no number.
    std::uint32_t sequence = 0;
    bool seen_fctl = false;
    std::vector<Image> images;       // in file order
    std::vector<int> image_control;  // index into d.controls, or -1 for the default IDAT image
    std::string last_type;
    std::vector<std::uint8_t> canvas;  // the output buffer
    for (std::size_t i = 0; i < d.chunks.size(); ++i) {
        const Chunk& c = d.chunks[i];
        const std::string& t = c.type;
        // The first argument is the latest phase in which this chunk may still appear, the second
        // the phase it leads to. PLTE with (2, 3) may follow IHDR or acTL, while a second PLTE
        // meets phase 3 and fails.
        auto order = [&](int at_most, int next) {
            if (phase > at_most) error = t + " out of order";
            phase = next;
        };
        if (i == 0) {
            if (t != "IHDR" || c.data.size() != 13) {
                error = "IHDR is not first";
                return d;
            }
            d.width = be32(&c.data[0]);
            d.height = be32(&c.data[4]);
            d.colour_type = c.data[9];
            d.bit_depth = c.data[8];
            // Below 8 bits only palette indices and gray are written.
            const bool depth_ok = d.bit_depth == 8 || ((d.colour_type == 3 || d.colour_type == 0) &&
                                                       (d.bit_depth == 1 || d.bit_depth == 2 || d.bit_depth == 4));
            // The last three bytes are the compression, filter and interlace methods. They must be
            // 0, so interlaced images are refused.
            if (!depth_ok || channels(d.colour_type) == 0 || c.data[10] || c.data[11] || c.data[12])
                error = "IHDR fields";
            phase = 1;
        } else if (isKeptType(t)) {
            order(1, 1);  // carried from the input, right after IHDR
        } else if (t == "acTL") {
            order(1, 2);
            if (c.data.size() != 8) error = "acTL size";
            d.animated = true;
            d.num_frames = be32(&c.data[0]);
            d.num_plays = be32(&c.data[4]);
        } else if (t == "PLTE") {
            order(2, 3);
            if (c.data.empty() || c.data.size() % 3 || c.data.size() > 768) error = "PLTE size";
            d.palette = c.data;
        } else if (t == "tRNS") {
            order(3, 4);
            d.trns = c.data;
        } else if (t == "fcTL") {
            order(5, 5);
            if (!d.animated) error = "fcTL without acTL";
            if (c.data.size() != 26) error = "fcTL size";
            FrameControl f;
            f.sequence_number = be32(&c.data[0]);
            f.width = be32(&c.data[4]);
            f.height = be32(&c.data[8]);
            f.x_offset = be32(&c.data[12]);
            f.y_offset = be32(&c.data[16]);
            f.delay_num = be16(&c.data[20]);
            f.delay_den = be16(&c.data[22]);
            f.dispose_op = c.data[24];
            f.blend_op = c.data[25];
            if (f.sequence_number != sequence++) error = "fcTL sequence number " + std::to_string(f.sequence_number);
            // The offset is tested first and then subtracted, because offset plus size could wrap
            // in 32 bits: offset 1 with width 0xFFFFFFFF would add up to 0.
            if (f.width == 0 || f.height == 0 || f.x_offset > d.width || f.width > d.width - f.x_offset ||
                f.y_offset > d.height || f.height > d.height - f.y_offset)
                error = "frame rectangle outside the canvas";
            if (f.dispose_op > 2 || f.blend_op > 1) error = "dispose or blend op";
            d.controls.push_back(f);
            seen_fctl = true;
        } else if (t == "IDAT" || t == "fdAT") {
            order(5, 5);
            const bool fdat = t == "fdAT";
            std::size_t skip = 0;
            if (fdat) {
                if (c.data.size() < 4) {
                    error = "fdAT size";
                    return d;
                }
                if (be32(&c.data[0]) != sequence++) error = "fdAT sequence number";
                skip = 4;
                if (!seen_fctl) error = "fdAT before fcTL";
            }
            // A run of neighbouring chunks of one type forms one image. Two fdAT frames stay apart
            // because the fcTL between them ends the run.
            const bool continues = last_type == t;
            if (!continues) {
                if (t == "IDAT" && !images.empty()) error = "IDAT image split by other chunks";
                if (fdat && last_type != "fcTL") error = "fdAT not right after its fcTL";
                if (t == "IDAT" && seen_fctl && last_type != "fcTL") error = "IDAT frame not right after its fcTL";
                Image image;
                // Image data that follows a control takes the rectangle of the latest one. Before
                // the first fcTL it is the default image, which covers the canvas and takes no
                // part in the animation.
                if (seen_fctl) {
                    const FrameControl& f = d.controls.back();
                    image = {f.width, f.height, f.x_offset, f.y_offset, {}, {}};
                    if (t == "IDAT" && (f.width != d.width || f.height != d.height || f.x_offset || f.y_offset))
                        error = "IDAT frame smaller than the canvas";
                    image_control.push_back(static_cast<int>(d.controls.size()) - 1);
                } else {
                    image = {d.width, d.height, 0, 0, {}, {}};
                    image_control.push_back(-1);
                }
                images.push_back(image);
            }
            Image& image = images.back();
            image.zdata.insert(image.zdata.end(), c.data.begin() + static_cast<std::ptrdiff_t>(skip), c.data.end());
            image.pieces.push_back(c.data.size() - skip);
        } else if (t == "IEND") {
            order(5, 6);
            if (!c.data.empty()) error = "IEND data";
        } else {
            error = "unexpected chunk " + t;
        }
        last_type = t;
        // The tests for one chunk set error without returning at once, so when several fail, the
        // last message remains.
        if (!error.empty()) return d;
    }
    if (images.empty()) {
        error = "no image data";
        return d;
    }
    // num_frames counts the frames with a control, so a default image outside the animation is not
    // included.
    if (d.animated && d.num_frames != d.controls.size()) {
        error =
            "acTL num_frames " + std::to_string(d.num_frames) + " but " + std::to_string(d.controls.size()) + " fcTL";
        return d;
    }
    // Catches two fcTL in a row, where the first would have no image pointing back to it.
    for (std::size_t k = 0; k < d.controls.size(); ++k) {
        bool has_image = false;
        for (int ic : image_control) has_image = has_image || ic == static_cast<int>(k);
        if (!has_image) {
            error = "fcTL without image data";
            return d;
        }
    }
    if (d.colour_type == 3 && d.palette.empty()) error = "palette image without PLTE";
    // A palette may have fewer alpha values than entries but not more. A gray key is one two-byte
    // sample and an RGB key is three.
    if (d.trns.size() > (d.colour_type == 3 ? d.palette.size() / 3 : 6)) error = "tRNS too long";
    if (d.colour_type == 0 && !d.trns.empty() && d.trns.size() != 2) error = "gray tRNS size";
    if (d.colour_type == 2 && !d.trns.empty() && d.trns.size() != 6) error = "RGB tRNS size";
    if (!error.empty()) return d;

    // Compose.
    const std::size_t canvas_bytes = std::size_t{d.width} * d.height * 4;
    // The animation starts on fully transparent black.
    canvas.assign(canvas_bytes, 0);
    for (std::size_t n = 0; n < images.size(); ++n) {
        std::vector<std::uint8_t> rgba;
        if (!w.decodeImage(images[n], rgba)) return d;
        // An image without a control is not drawn on the canvas. In a still file it becomes the
        // single frame with a delay of 0/0; in an animation it is kept only as the hidden default.
        if (image_control[n] < 0) {
            d.hidden_default = d.animated;
            d.default_rgba = rgba;
            normalise(d.default_rgba);
            if (!d.animated) d.frames.push_back({d.default_rgba, 0, 0});
            continue;
        }
        const FrameControl& f = d.controls[static_cast<std::size_t>(image_control[n])];
        // The first animated frame is image 0, or image 1 when a hidden default image precedes it.
        if (n == 0 || (n == 1 && image_control[0] < 0)) {
            if (f.dispose_op == 2) {
                error = "first frame disposed with PREVIOUS";
                return d;
            }
        }
        // When the first image is also the first frame, it doubles as the default image.
        if (image_control[n] == 0 && image_control.front() == 0) {
            d.default_rgba = rgba;
            normalise(d.default_rgba);
        }
        // Taken before drawing, since disposal with PREVIOUS must bring back the canvas as it was
        // without this frame.
        const std::vector<std::uint8_t> saved = canvas;
        for (std::uint32_t y = 0; y < f.height; ++y) {
            for (std::uint32_t x = 0; x < f.width; ++x) {
                const std::uint8_t* s = &rgba[(std::size_t{y} * f.width + x) * 4];
                std::uint8_t* o = &canvas[((std::size_t{f.y_offset} + y) * d.width + f.x_offset + x) * 4];
                // SOURCE copies the pixel whatever its alpha is. With OVER, an opaque pixel
                // replaces the old one and a fully transparent one leaves it alone; anything
                // between is an error, so no blending arithmetic is needed.
                if (f.blend_op == 0 || s[3] == 255) {
                    std::memcpy(o, s, 4);
                } else if (s[3] != 0) {
                    error = "a partly transparent pixel drawn with OVER";
                    return d;
                }
            }
        }
        // The picture is recorded after drawing and before disposal, because disposal only affects
        // what the next frame is drawn on. Normalising touches this copy and leaves the canvas as
        // it is.
        ShownFrame shown{canvas, f.delay_num, f.delay_den};
        normalise(shown.rgba);
        d.frames.push_back(std::move(shown));
        if (f.dispose_op == 1) {
            for (std::uint32_t y = 0; y < f.height; ++y)
                std::memset(&canvas[((std::size_t{f.y_offset} + y) * d.width + f.x_offset) * 4], 0,
                            std::size_t{f.width} * 4);
        } else if (f.dispose_op == 2) {
            canvas = saved;
        }
    }
    return d;
}

// Joins neighbouring frames with the same pixels into one moment and adds their delays, so two
// files that split a still stretch differently give the same list.
std::vector<Moment> timeline(const std::vector<ShownFrame>& frames) {
    std::vector<Moment> out;
    for (const ShownFrame& f : frames) {
        // In APNG a delay denominator of 0 stands for 100.
        const std::uint64_t num = f.delay_num, den = f.delay_den == 0 ? 100 : f.delay_den;
        if (!out.empty() && out.back().rgba == f.rgba) {
            Moment& m = out.back();
            // Adds the fractions exactly: 1/10 and 1/20 give 30/200, which the reduction below
            // turns into 3/20. The numerator must be updated first, as it needs the old
            // denominator.
            m.num = m.num * den + num * m.den;
            m.den *= den;
        } else {
            out.push_back({f.rgba, num, den});
        }
        Moment& m = out.back();
        // Reducing after each step holds the products down as more frames are joined. A zero delay
        // becomes 0/1, because the gcd of 0 and den is den.
        const std::uint64_t g = std::gcd(m.num, m.den);
        if (g > 1) m.num /= g, m.den /= g;
    }
    return out;
}

// Stops at the first difference and describes it in why, which must not be null. On a match why is
// left unchanged.
bool sameTimeline(const std::vector<Moment>& a, const std::vector<Moment>& b, std::string* why) {
    if (a.size() != b.size()) {
        *why = "frame count " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].rgba != b[i].rgba) {
            std::size_t p = 0;
            while (p < a[i].rgba.size() && a[i].rgba[p] == b[i].rgba[p]) ++p;
            *why = "frame " + std::to_string(i) + " differs at pixel " + std::to_string(p / 4);
            return false;
        }
        // Cross-multiplying compares the delays without division or rounding: 1/10 equals 2/20
        // since both products are 20.
        if (a[i].num * b[i].den != b[i].num * a[i].den) {
            *why = "frame " + std::to_string(i) + " delay " + std::to_string(a[i].num) + "/" +
                   std::to_string(a[i].den) + " vs " + std::to_string(b[i].num) + "/" + std::to_string(b[i].den);
            return false;
        }
    }
    return true;
}

std::vector<std::uint8_t> toRgba(const std::uint8_t* canvas, std::size_t pixels, std::uint8_t colour_type,
                                 const std::uint8_t palette[256][3], const std::uint8_t trns[256],
                                 std::uint32_t trns_length) {
    std::vector<std::uint8_t> out(pixels * 4);
    // The reader's tables have all 256 entries, alpha 255 where the file gave none.
    const NativeColours colours{colour_type, &palette[0][0], 256, trns, colour_type == 3 ? 256 : trns_length};
    // With 256 palette entries, no one-byte index can lie beyond the palette.
    nativeToRgba(colours, canvas, pixels, out.data());
    // Applies the same rule as normalise, so the result can be compared directly with the frames
    // from decodePng.
    for (std::size_t p = 0; p < out.size(); p += 4)
        if (out[p + 3] == 0) out[p] = out[p + 1] = out[p + 2] = 0;
    return out;
}

}  // namespace kinetrim::testing
