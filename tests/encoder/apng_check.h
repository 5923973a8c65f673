// An independent reading of the encoder's output for the tests: a strict
// chunk walk with structure checks, inflate with the window the zlib header
// declares, unfiltering, and APNG compositing to RGBA frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kinetrim::testing {

struct Chunk {
    std::string type;
    std::vector<std::uint8_t> data;
};

struct FrameControl {
    std::uint32_t sequence_number = 0, width = 0, height = 0, x_offset = 0, y_offset = 0;
    std::uint16_t delay_num = 0, delay_den = 0;
    std::uint8_t dispose_op = 0, blend_op = 0;
};

// One displayed frame: RGBA pixels with every fully transparent pixel
// (0, 0, 0, 0), and its delay.
struct ShownFrame {
    std::vector<std::uint8_t> rgba;
    std::uint16_t delay_num = 0, delay_den = 0;
};

struct Decoded {
    std::string error;  // empty when the file passed every check
    std::vector<Chunk> chunks;
    std::uint32_t width = 0, height = 0;
    std::uint8_t colour_type = 0;
    std::uint8_t bit_depth = 8;
    bool animated = false;
    std::uint32_t num_frames = 0, num_plays = 0;
    std::vector<std::uint8_t> palette;  // 3 bytes per entry
    std::vector<std::uint8_t> trns;
    std::vector<FrameControl> controls;
    bool hidden_default = false;             // an IDAT image before the first fcTL
    std::vector<std::uint8_t> default_rgba;  // the IDAT image, normalised
    std::vector<ShownFrame> frames;          // the animation (the still image when not animated)
    std::uint64_t filter_rows[5] = {};       // rows seen per filter type, over all images
};

// Checks: signature, CRCs, IHDR first and 8-bit (or 1, 2, 4 for a palette), chunk order (IHDR, the
// kept ancillary chunks, acTL, PLTE, tRNS, image data, IEND), fcTL/fdAT sequence numbers 0, 1, 2, ...
// without gaps, acTL num_frames equal to the fcTL count, image data split in
// pieces of 32768 bytes with only the last of each image shorter, each zlib
// header declaring the smallest window of at least 256 bytes for the whole
// canvas's filtered size, every image inflating to exactly its rows, frame
// rectangles inside the canvas.
Decoded decodePng(const std::vector<std::uint8_t>& file);

// The frames as shown over time: consecutive equal frames merged with their
// delays added exactly (as num/den; a zero denominator means 100).
struct Moment {
    std::vector<std::uint8_t> rgba;
    std::uint64_t num = 0, den = 1;
};
std::vector<Moment> timeline(const std::vector<ShownFrame>& frames);
bool sameTimeline(const std::vector<Moment>& a, const std::vector<Moment>& b, std::string* why);

// RGBA of canvases in a native layout (colour type 0, 2, 3, 4 or 6) with the
// input's palette and tRNS as the reader hands them over; transparent pixels
// normalised to all zero.
std::vector<std::uint8_t> toRgba(const std::uint8_t* canvas, std::size_t pixels, std::uint8_t colour_type,
                                 const std::uint8_t palette[256][3], const std::uint8_t trns[256],
                                 std::uint32_t trns_length);

}  // namespace kinetrim::testing
