// Colour-type reduction: the smallest 8-bit PNG colour type that shows every
// written frame exactly, with its palette, tRNS table and TransparentKey.
//
// reduceColourType scans slots first_slot .. num_frames once, decides by fixed
// rules (gray, palette, gray+alpha, RGB or RGBA), and rewrites those slots in
// place into the chosen layout, packed from each slot's first byte; the slot
// distance stays frame_size. It cannot fail: the only memory it asks for,
// one scan record per chunk of work when it runs on the pool, it does
// without by scanning in one chunk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/colour_type_set.h"

namespace kinetrim {

class ThreadPool;

// One colour of the statistics table. For gray+alpha colours red, green and
// blue all hold the gray level.
struct ColourStat {
    std::uint64_t count = 0;  // pixels of this colour over all scanned frames
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;
};

// A pixel value that marks "unchanged, show what is below" in difference
// images and cleared areas. Gray: a gray level; RGB: red + 256 green + 65536
// blue (the pixel's bytes read little-endian); palette: an index whose alpha
// is 0; gray+alpha and RGBA: always 0, the all-zero transparent pixel.
struct TransparentKey {
    bool present = false;
    std::uint32_t value = 0;
};

struct ColourReduction {
    std::uint8_t colour_type = 0;
    std::uint32_t bytes_per_pixel = 1;
    std::uint8_t palette[256][3] = {};
    std::uint32_t palette_count = 0;  // 0: no PLTE
    std::uint8_t trns[256];           // 255 wherever nothing is stored
    std::uint32_t trns_length = 0;    // 0: no tRNS
    TransparentKey key;

    ColourReduction() noexcept;
};

// Working state of one scan.
struct ColourScan {
    ColourStat colourStats[256];
    std::uint32_t distinctCount = 0;  // stops at 257, one past the table
    bool transparentSeen = false;
    bool allGray = true;
    bool binaryAlpha = true;
    std::uint8_t alphaAnd = 255;  // all alphas ANDed: 255 exactly when every pixel is opaque
    bool grayUsed[256] = {};
    bool latticeUsed[4096] = {};  // colours whose samples are multiples of 16, by (R/16)*256 + (G/16)*16 + B/16

    ColourScan() noexcept;  // entry i = {0, i, i, i, 255}
};

// Sort order of palette entries: alpha ascending, then count descending, then
// red, green, blue ascending. Negative when a sorts first, 0 when equal.
int compareColourStats(const ColourStat& a, const ColourStat& b) noexcept;

// The smallest unused gray level becomes a 2-byte gray tRNS (0, v). Returns
// false, changing nothing, when all 256 levels are used.
bool findUnusedGray(const ColourScan& scan, ColourReduction& out) noexcept;

// The first unused lattice colour, in the order (0,0,0), (0,0,16), ...,
// (240,240,240), becomes a 6-byte RGB tRNS. Returns false, changing nothing,
// when every lattice colour is used.
bool findUnusedLatticeColour(const ColourScan& scan, ColourReduction& out) noexcept;

// colour_type is that of the canvases (0, 2, 3, 4 or 6); palette, trns and
// their counts are the input's (trns bytes not given by the file read 255).
// Any other colour type leaves the frames alone (bytes_per_pixel 1, no PLTE,
// no tRNS, key present with value 0).
//
// A gray or RGB tRNS whose 16-bit samples do not fit 8 bits (a high byte that
// is not 0) matches no 8-bit pixel, so it is treated as absent.
//
// `allowed` restricts the result: a rule whose result is not in it is
// skipped and the next one tried (all-gray RGBA without gray goes on to the
// palette, then to gray+alpha, RGB and RGBA). The input's own colour type,
// the last rule for every input, is kept even when `allowed` lacks it: only
// RGBA canvases can take every other layout, so a caller that forbids the
// input's type hands RGBA.
ColourReduction reduceColourType(std::uint8_t* canvases, std::size_t frame_size, std::uint64_t pixels_per_frame,
                                 std::uint32_t first_slot, std::uint32_t num_frames, std::uint8_t colour_type,
                                 const std::uint8_t palette[256][3], std::uint32_t palette_count,
                                 const std::uint8_t trns[256], std::uint32_t trns_length, ThreadPool* pool = nullptr,
                                 ColourTypeSet allowed = kAnyColourType) noexcept;

}  // namespace kinetrim
