// Turning one frame's zlib stream into reconstructed rows.
//
// The compressed data arrives in pieces (IDAT or fdAT payloads) and is
// inflated as it comes, straight into the frame's filtered rows, so a frame's
// compressed size is never bounded by a buffer. Inflation stops once exactly
// the frame's filtered size has come out: what follows is still inflated (and
// dropped) to tell whether the stream ends well, which damagedAfterRows
// reports, but it never makes the frame fail. Fewer bytes, a zlib error
// included, make the frame fail.
//
// An interlaced frame (Adam7) is seven images, each with its own filter byte
// per row and no row above its first; a pass without pixels has no bytes.
//
// Thread safety: an ImageInflate belongs to one load.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

#include "core/block.h"
#include "core/png.h"

namespace kinetrim {

// Bytes of one row of `width` pixels of `pixel_bits` bits, without the
// filter byte. 64-bit: width up to 2^31, pixel_bits up to 64.
inline std::uint64_t rowBytes(std::uint32_t pixel_bits, std::uint64_t width) noexcept {
    return (static_cast<std::uint64_t>(pixel_bits) * width + 7) / 8;
}

// One frame's image as stored.
struct ImageLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t pixel_bits = 0;  // channels × bit depth
    bool interlaced = false;       // Adam7
};

// One pass of an image: pixel (i, j) of the pass is pixel
// (x0 + i × dx, y0 + j × dy) of the image. A non-interlaced image is one pass
// with x0 = y0 = 0 and dx = dy = 1.
struct ImagePass {
    std::uint32_t x0 = 0, y0 = 0, dx = 1, dy = 1;
    std::uint32_t width = 0, height = 0;  // pixels; either 0 means no bytes at all
    std::uint64_t row_bytes = 0;          // without the filter byte
    std::uint64_t offset = 0;             // of the pass's first filter byte in the filtered data
    std::uint64_t size = 0;               // (row_bytes + 1) × height, or 0 for an empty pass
};

struct ImagePasses {
    ImagePass pass[7];
    std::uint32_t count = 0;  // 1, or 7 for Adam7
    std::uint64_t total = 0;  // the filtered size of the whole image
    bool too_large = false;   // the sizes do not fit in 64 bits (then not usable)
};

ImagePasses imagePasses(const ImageLayout& layout) noexcept;

// Reverses PNG filter method 0 in place over `rows` records of
// 1 + row_bytes bytes (filter byte first, left where it is). pixel_bytes is
// the distance to the same byte of the pixel on the left (1 below 8 bits per
// pixel). Row 0 has no row above: it is treated as zeros. A filter byte
// above 4 leaves its row as it is, and the next row builds on it as it is.
void unfilterRows(std::uint8_t* records, std::uint32_t rows, std::size_t row_bytes, std::uint32_t pixel_bytes) noexcept;

// The load's zlib stream and where the current frame's rows go.
struct ImageInflate {
    z_stream stream{};
    bool ready = false;  // inflateInit succeeded
    std::uint8_t* out = nullptr;
    std::uint64_t needed = 0;
    std::uint64_t produced = 0;
    bool damaged = false;  // zlib reported an error before the rows were complete
    bool ended = false;    // of which: the stream ended, well formed, before them
    // After the rows: the rest of the stream is inflated and dropped, up to
    // a cap, to learn whether it ends well (with its Adler-32).
    bool tail_ended = false;   // it reached its end with a matching Adler-32
    bool tail_broken = false;  // a zlib error or a wrong Adler-32 after the rows
    std::uint64_t tail_out = 0;
    std::uint8_t tail_scratch[4096];

    ImageInflate() = default;
    ImageInflate(const ImageInflate&) = delete;
    ImageInflate& operator=(const ImageInflate&) = delete;
    ~ImageInflate();
};

// Sets up the stream. Returns 0, or 1 when zlib cannot (no memory).
int openInflate(ImageInflate& inflate) noexcept;

// Starts a frame whose filtered rows, `needed` bytes, go to `out`.
void beginImage(ImageInflate& inflate, std::uint8_t* out, std::uint64_t needed) noexcept;

// Inflates the next piece of the frame's stream. Once the rows are complete,
// or zlib has failed, further pieces are ignored.
void feedImage(ImageInflate& inflate, const std::uint8_t* data, std::size_t length) noexcept;

inline bool imageComplete(const ImageInflate& inflate) noexcept {
    return inflate.produced == inflate.needed;
}

// For a complete frame, before inflateAndUnfilter: whether its stream was
// damaged after the rows it needed (a zlib error, a wrong Adler-32, or no
// end at all). A stream carrying more than a megabyte beyond its rows is
// not followed to its end and counts as intact.
bool damagedAfterRows(const ImageInflate& inflate) noexcept;

// Ends the frame begun with beginImage: resets the stream for the next frame
// and, when the rows are complete, reverses the filters of every pass in
// `filtered` (the buffer given to beginImage). Returns 0, or 1 when fewer
// bytes came out than the frame needs (the rows are then not unfiltered).
int inflateAndUnfilter(ImageInflate& inflate, std::uint8_t* filtered, const ImagePasses& passes,
                       std::uint32_t pixel_bytes) noexcept;

// Places the pixels of the unfiltered passes of an interlaced image at their
// positions in `rows`: height rows of rowBytes(pixel_bits, width) bytes each,
// without filter bytes. Bits of a row's last byte beyond its last pixel are
// unspecified.
void deinterlace(const std::uint8_t* filtered, const ImagePasses& passes, const ImageLayout& layout,
                 std::uint8_t* rows) noexcept;

}  // namespace kinetrim
