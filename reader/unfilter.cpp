/*
 * Turns the zlib data of one frame into plain pixel rows. imagePasses lays out where the filtered
 * rows of each pass lie in one buffer; beginImage points the load's single zlib stream at that
 * buffer, and feedImage inflates each arriving piece straight into it. inflateAndUnfilter then
 * resets the stream for the next frame and reverses the row filters in place, and deinterlace
 * spreads the passes of an interlaced frame over its final rows. openInflate must have succeeded
 * before the first piece is fed.
 */
#include "reader/unfilter.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace kinetrim {

namespace {

struct Adam7Step {
    std::uint32_t x0, y0, dx, dy;
};
// In a full 8×8 block the seven passes hold 1, 1, 2, 4, 8, 16 and 32 pixels, 64 together, so every
// pixel belongs to exactly one pass.
constexpr Adam7Step kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                 {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// Counts the positions start, start + step, ... below size, rounding up: size 5, start 4, step 8
// gives (1 + 7) / 8 = 1. The comparison comes first because size - start would wrap for a size of
// 4 or less here.
std::uint32_t passExtent(std::uint32_t size, std::uint32_t start, std::uint32_t step) noexcept {
    return size > start ? (size - start + step - 1) / step : 0;
}

// The filter kinds take the pixel distance as a template argument where it
// is one of the common ones, so the inner loops have a constant stride.
template <std::uint32_t Bpp>
void unfilterRow(std::uint8_t filter, std::uint8_t* x, const std::uint8_t* p, std::size_t n,
                 std::uint32_t bpp_runtime) noexcept {
    // Bpp 0 marks the general version, which takes the distance from the run-time argument.
    const std::size_t bpp = Bpp != 0 ? Bpp : bpp_runtime;
    // The first pixel has no left neighbour and gets its own loop below; the minimum keeps that
    // loop inside a row shorter than one pixel.
    const std::size_t lead = std::min(bpp, n);
    switch (filter) {
        case 1:
            // Must run left to right, because each byte builds on the restored byte to its left.
            // With bpp 1 the bytes 10, 5, 250 become 10, 15, 9, the last one modulo 256.
            for (std::size_t i = bpp; i < n; ++i) x[i] = static_cast<std::uint8_t>(x[i] + x[i - bpp]);
            break;
        case 2:
            if (p != nullptr)
                for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<std::uint8_t>(x[i] + p[i]);
            break;
        case 3:
            if (p != nullptr) {
                for (std::size_t i = 0; i < lead; ++i) x[i] = static_cast<std::uint8_t>(x[i] + (p[i] >> 1));
                // The sum is formed as int, so its ninth bit survives the halving: 200 and 100
                // average to 150.
                for (std::size_t i = bpp; i < n; ++i)
                    x[i] = static_cast<std::uint8_t>(x[i] + ((x[i - bpp] + p[i]) >> 1));
            } else {
                for (std::size_t i = bpp; i < n; ++i) x[i] = static_cast<std::uint8_t>(x[i] + (x[i - bpp] >> 1));
            }
            break;
        case 4:
            if (p != nullptr) {
                // With left and upper left taken as zero, Paeth predicts the byte above.
                for (std::size_t i = 0; i < lead; ++i) x[i] = static_cast<std::uint8_t>(x[i] + p[i]);
                for (std::size_t i = bpp; i < n; ++i)
                    x[i] = static_cast<std::uint8_t>(x[i] + paeth(x[i - bpp], p[i], p[i - bpp]));
            } else {
                // With zeros above, Paeth always predicts the left byte.
                for (std::size_t i = bpp; i < n; ++i) x[i] = static_cast<std::uint8_t>(x[i] + x[i - bpp]);
            }
            break;
        default:  // 0 (None) and the undefined types 5..255 leave the row as it is
            break;
    }
}

template <std::uint32_t Bpp>
void unfilterAll(std::uint8_t* records, std::uint32_t rows, std::size_t row_bytes, std::uint32_t bpp) noexcept {
    const std::size_t stride = row_bytes + 1;
    const std::uint8_t* previous = nullptr;
    for (std::uint32_t r = 0; r < rows; ++r) {
        std::uint8_t* record = records + r * stride;
        unfilterRow<Bpp>(record[0], record + 1, previous, row_bytes, bpp);
        // The row above must already be restored when the next one is decoded, so rows go top
        // down. Each call starts with no previous row, which is why every pass needs a call of its
        // own.
        previous = record + 1;
    }
}

}  // namespace

ImagePasses imagePasses(const ImageLayout& layout) noexcept {
    ImagePasses result;
    auto add = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t dx, std::uint32_t dy) {
        ImagePass& pass = result.pass[result.count++];
        pass.x0 = x0;
        pass.y0 = y0;
        pass.dx = dx;
        pass.dy = dy;
        pass.width = passExtent(layout.width, x0, dx);
        pass.height = passExtent(layout.height, y0, dy);
        pass.row_bytes = rowBytes(layout.pixel_bits, pass.width);
        // The running total before this pass is its offset, so passes lie back to back and an
        // empty one takes no room.
        pass.offset = result.total;
        // Both extents are tested because a pass without columns would otherwise still count one
        // filter byte per row. When the test fails, size keeps its initial 0.
        if (pass.width != 0 && pass.height != 0 && checkedMul(pass.row_bytes + 1, pass.height, pass.size) != 0)
            result.too_large = true;
        if (checkedAdd(result.total, pass.size, result.total) != 0) result.too_large = true;
    };
    if (layout.interlaced) {
        for (const Adam7Step& s : kAdam7) add(s.x0, s.y0, s.dx, s.dy);
    } else {
        add(0, 0, 1, 1);
    }
    return result;
}

void unfilterRows(std::uint8_t* records, std::uint32_t rows, std::size_t row_bytes,
                  std::uint32_t pixel_bytes) noexcept {
    switch (pixel_bytes) {
        case 1:
            unfilterAll<1>(records, rows, row_bytes, 1);
            break;
        case 2:
            unfilterAll<2>(records, rows, row_bytes, 2);
            break;
        case 3:
            unfilterAll<3>(records, rows, row_bytes, 3);
            break;
        case 4:
            unfilterAll<4>(records, rows, row_bytes, 4);
            break;
        case 6:
            unfilterAll<6>(records, rows, row_bytes, 6);
            break;
        case 8:
            unfilterAll<8>(records, rows, row_bytes, 8);
            break;
        // Distances without an instantiation of their own give the same result through the
        // run-time stride.
        default:
            unfilterAll<0>(records, rows, row_bytes, pixel_bytes);
            break;
    }
}

ImageInflate::~ImageInflate() {
    if (ready) inflateEnd(&stream);
}

int openInflate(ImageInflate& inflate) noexcept {
    if (inflate.ready) return 0;
    // Zeroed allocator fields make zlib use its own default allocation functions.
    inflate.stream = z_stream{};
    if (inflateInit(&inflate.stream) != Z_OK) return 1;
    inflate.ready = true;
    return 0;
}

// Leaves the zlib stream itself alone: it must be freshly opened or reset by inflateAndUnfilter,
// or the frame would continue the previous frame's stream.
void beginImage(ImageInflate& inflate, std::uint8_t* out, std::uint64_t needed) noexcept {
    inflate.out = out;
    inflate.needed = needed;
    inflate.produced = 0;
    inflate.damaged = false;
    inflate.ended = false;
    inflate.tail_ended = false;
    inflate.tail_broken = false;
    inflate.tail_out = 0;
}

namespace {

// Enough to reach the end of any sound stream (its last block and the
// Adler-32); a stream that goes on beyond it is not followed, which bounds
// the time a crafted tail can take.
constexpr std::uint64_t kTailChecked = std::uint64_t{1} << 20;

// Every round overwrites the same scratch buffer, since just the amount of output and the final
// status matter here.
void feedTail(ImageInflate& inflate, const std::uint8_t* data, std::size_t length) noexcept {
    z_stream& z = inflate.stream;
    while (length > 0 && !inflate.tail_ended && !inflate.tail_broken && inflate.tail_out < kTailChecked) {
        const std::size_t in_step = std::min<std::size_t>(length, 1u << 30);
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = static_cast<uInt>(in_step);
        z.next_out = inflate.tail_scratch;
        z.avail_out = sizeof inflate.tail_scratch;
        const int status = ::inflate(&z, Z_NO_FLUSH);
        const std::size_t used = in_step - z.avail_in;
        inflate.tail_out += sizeof inflate.tail_scratch - z.avail_out;
        data += used;
        length -= used;
        if (status == Z_STREAM_END) {
            inflate.tail_ended = true;
        } else if (status != Z_OK && status != Z_BUF_ERROR) {
            inflate.tail_broken = true;
        } else if (used == 0 && z.avail_out == sizeof inflate.tail_scratch) {
            break;  // no progress: wait for more input
        }
    }
}

}  // namespace

// An incomplete frame gives false because inflateAndUnfilter already reports it as a failure. A
// tail that reached the cap without an error also gives false.
bool damagedAfterRows(const ImageInflate& inflate) noexcept {
    if (!imageComplete(inflate)) return false;
    return inflate.tail_broken || (!inflate.tail_ended && inflate.tail_out < kTailChecked);
}

void feedImage(ImageInflate& inflate, const std::uint8_t* data, std::size_t length) noexcept {
    z_stream& z = inflate.stream;
    // The rows were completed by an earlier piece, or the frame needs no bytes at all, so this
    // piece can only belong to the tail.
    if (inflate.produced == inflate.needed && !inflate.damaged) {
        feedTail(inflate, data, length);
        return;
    }
    while (length > 0 && !inflate.damaged && inflate.produced < inflate.needed) {
        // zlib counts in uInt; hand it at most 1 GiB at a time either way.
        const std::size_t in_step = std::min<std::size_t>(length, 1u << 30);
        // Offering zlib no more room than the rows still lack keeps it from writing past the
        // frame's buffer.
        const std::uint64_t out_step = std::min<std::uint64_t>(inflate.needed - inflate.produced, 1u << 30);
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = static_cast<uInt>(in_step);
        z.next_out = inflate.out + inflate.produced;
        z.avail_out = static_cast<uInt>(out_step);
        const int status = ::inflate(&z, Z_NO_FLUSH);
        const std::size_t used = in_step - z.avail_in;
        inflate.produced += out_step - z.avail_out;
        data += used;
        length -= used;
        // Tested before the error branch below, so an error returned by the very call that
        // delivers the last row byte counts as tail damage and does not fail the frame.
        if (inflate.produced == inflate.needed) {
            if (status == Z_STREAM_END)
                inflate.tail_ended = true;
            else if (status != Z_OK && status != Z_BUF_ERROR)
                inflate.tail_broken = true;
            else
                feedTail(inflate, data, length);
            break;
        }
        if (status == Z_STREAM_END || (status != Z_OK && status != Z_BUF_ERROR)) {
            // The stream ended, or is broken, before the rows were complete.
            inflate.damaged = true;
            inflate.ended = status == Z_STREAM_END;
            break;
        }
        if (used == 0 && z.avail_out == out_step) break;  // no progress: wait for more input
    }
}

int inflateAndUnfilter(ImageInflate& inflate, std::uint8_t* filtered, const ImagePasses& passes,
                       std::uint32_t pixel_bytes) noexcept {
    const bool complete = imageComplete(inflate);
    // The reset comes before the early return, so a frame that failed does not spoil the stream
    // for the next one.
    inflateReset(&inflate.stream);
    inflate.out = nullptr;
    if (!complete) return 1;
    for (std::uint32_t i = 0; i < passes.count; ++i) {
        const ImagePass& pass = passes.pass[i];
        if (pass.size == 0) continue;
        unfilterRows(filtered + pass.offset, pass.height, static_cast<std::size_t>(pass.row_bytes), pixel_bytes);
    }
    return 0;
}

void deinterlace(const std::uint8_t* filtered, const ImagePasses& passes, const ImageLayout& layout,
                 std::uint8_t* rows) noexcept {
    const std::uint32_t bits = layout.pixel_bits;
    const std::size_t stride = static_cast<std::size_t>(rowBytes(bits, layout.width));
    for (std::uint32_t k = 0; k < passes.count; ++k) {
        const ImagePass& pass = passes.pass[k];
        if (pass.size == 0) continue;
        for (std::uint32_t j = 0; j < pass.height; ++j) {
            // Skips the filter bytes: with row_bytes 3, row 2 of a pass starts at offset + 2 × 4 +
            // 1.
            const std::uint8_t* src = filtered + pass.offset + j * (pass.row_bytes + 1) + 1;
            std::uint8_t* dst = rows + static_cast<std::size_t>(pass.y0 + j * pass.dy) * stride;
            if (bits >= 8) {
                const std::size_t bytes = bits / 8;
                for (std::uint32_t i = 0; i < pass.width; ++i)
                    std::memcpy(dst + static_cast<std::size_t>(pass.x0 + i * pass.dx) * bytes, src + i * bytes, bytes);
            } else {
                const std::uint32_t per_byte = 8 / bits;
                const std::uint32_t mask = (1u << bits) - 1;
                for (std::uint32_t i = 0; i < pass.width; ++i) {
                    // The leftmost pixel sits in the highest bits. At 2 bits a pixel, pixel 5 is
                    // in byte 1 and is shifted down by 8 - 2 - 1 × 2 = 4.
                    const std::uint32_t value = (src[i / per_byte] >> (8 - bits - (i % per_byte) * bits)) & mask;
                    const std::uint32_t x = pass.x0 + i * pass.dx;
                    const std::uint32_t shift = 8 - bits - (x % per_byte) * bits;
                    std::uint8_t& byte = dst[x / per_byte];
                    // Replaces just this pixel's bits, because other pixels in the same byte may
                    // come from other passes.
                    byte = static_cast<std::uint8_t>((byte & ~(mask << shift)) | (value << shift));
                }
            }
        }
    }
}

}  // namespace kinetrim
