// Colour-type reduction: the smallest 8-bit PNG colour type that shows every
// written frame exactly, with its palette, tRNS table and TransparentKey.
//
// reduceColourType scans slots first_slot .. num_frames once, decides by fixed
// rules (gray, palette, gray+alpha, RGB or RGBA), and rewrites those slots in
// place into the chosen layout, packed from each slot's first byte; the slot
// distance stays that of `slots`. It cannot fail: the only memory it asks for,
// one scan record per chunk of work when it runs on the pool, it does
// without by scanning in one chunk.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "core/canvas_layout.h"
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
    // Gray: the fewest bits a sample (1, 2, 4 or 8) at which every level
    // the frames use and the key are exact, a level v being v / (255 /
    // (2^bits - 1)) there; 8 for every other colour type.
    std::uint8_t gray_bits = 8;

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

// Colours looked up by their four samples packed red-low. A table of the
// colours seen so far would be searched linearly in first-seen order; this
// map gives the same first match in constant time. It remembers the last
// colour found, so one map serves one thread.
struct ColourIndex {
    static constexpr std::size_t kSlots = 1024;  // at most 256 keys: probes stay short
    std::uint32_t keys[kSlots];
    std::int16_t values[kSlots];
    std::uint32_t last_key = 0;
    int last_value = -1;

    ColourIndex() noexcept { std::fill(std::begin(values), std::end(values), std::int16_t{-1}); }

    static std::size_t home(std::uint32_t key) noexcept { return (key * 2654435761u) >> 22; }

    int find(std::uint32_t key) noexcept {
        if (last_value >= 0 && key == last_key) return last_value;
        for (std::size_t i = home(key);; i = (i + 1) % kSlots) {
            if (values[i] < 0) return -1;
            if (keys[i] == key) {
                last_key = key;
                last_value = values[i];
                return values[i];
            }
        }
    }

    // Keeps the first value given for a key.
    void insert(std::uint32_t key, int value) noexcept {
        for (std::size_t i = home(key);; i = (i + 1) % kSlots) {
            if (values[i] < 0) {
                keys[i] = key;
                values[i] = static_cast<std::int16_t>(value);
                return;
            }
            if (keys[i] == key) return;
        }
    }
};

// The statistics of one run of pixels, with the map of their colours.
struct ScanPart {
    ColourScan scan;
    ColourIndex index;
};

// The frames' colour type with the palette and transparency they are read
// by, made safe: counts at most 256, and a gray or RGB tRNS whose samples do
// not fit 8 bits dropped.
struct ColourInput {
    std::uint8_t colour_type = 0;
    std::uint8_t palette[256][3] = {};
    std::uint32_t palette_count = 0;
    std::uint8_t trns[256] = {};
    std::uint32_t trns_length = 0;
};

// The decision of a reduction and how it rewrites every pixel.
struct ColourPlan {
    enum class Rewrite {
        None,  // the frames keep their layout
        RgbaToGray,
        RgbaToPalette,
        RgbaToGrayAlpha,
        RgbaToRgb,
        RgbToGray,
        RgbToGrayKeyed,
        RgbToPalette,
        GrayAlphaToGray,
        GrayAlphaToPalette,
        ByTable,  // palette input: one output byte per index
    };
    ColourReduction reduction;
    std::uint8_t input_colour_type = 0;
    Rewrite rewrite = Rewrite::None;
    std::uint8_t level = 0;        // the gray key level transparent pixels become
    std::uint8_t key[3] = {};      // RGB: the input key; RGBA to RGB: the output key
    bool keyed_input = false;      // RGB input with a tRNS key
    ColourIndex remap;             // palette output: colour to index
    std::uint8_t table[256] = {};  // ByTable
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

// Reduces slots first_slot .. num_frames of `canvases`, each of
// slots.width x slots.height pixels at slots.slot(canvases, k).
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
//
// With `palette_keeps_key`, when more than one slot is written, a palette is
// chosen only with an entry to spare for the key (see paletteRoom): 256
// opaque colours go on to the next rule. Without it, 256 colours make a
// palette with no key, whose later frames cannot mark unchanged pixels.
//
// gray_key_on_grid (maximum compression): a gray key the reduction picks
// is moved, when it must be, to a level exact at the fewest bits the used
// levels fit (see gray_bits), so that the rows can be packed.
ColourReduction reduceColourType(std::uint8_t* canvases, const CanvasLayout& slots, std::uint32_t first_slot,
                                 std::uint32_t num_frames, std::uint8_t colour_type, const std::uint8_t palette[256][3],
                                 std::uint32_t palette_count, const std::uint8_t trns[256], std::uint32_t trns_length,
                                 ThreadPool* pool = nullptr, ColourTypeSet allowed = kAnyColourType,
                                 bool palette_keeps_key = false, bool gray_key_on_grid = false) noexcept;

// The most colours a palette image holds: 256, or 255 when an entry must be
// left for the key and none of the colours is transparent (a transparent
// colour's entry is the key).
constexpr std::uint32_t paletteRoom(bool transparent_colour, bool keep_key_entry) noexcept {
    return keep_key_entry && !transparent_colour ? 255 : 256;
}

// Rewrites `count` pixels of the input layout from `in` into the output
// layout at `out`; `out` may equal `in` (each pixel is read before its
// smaller output is written). The plan's lookups remember their last colour:
// one plan per thread.
void mapColours(ColourPlan& plan, const std::uint8_t* in, std::uint8_t* out, std::uint64_t count) noexcept;

// The same reduction for frames that are not held at once: the written
// frames are gathered one after the other, in order, then the plan says
// what reduceColourType decides for them and how each frame is rewritten.
// While colourCountsNeeded holds, every pixel of every frame must be
// gathered; after that only the flags of the scan still change, and a frame
// needs to be gathered only where it differs from one gathered before.
struct ColourGathering {
    ColourInput input;
    ScanPart part;
    // While the counts are needed: how many pixels of the frame gathered
    // last hold each colour of the table, and the counts when a frame began.
    std::uint64_t shown[256] = {};
    std::uint64_t before[256] = {};
};
ColourInput colourInput(std::uint8_t colour_type, const std::uint8_t palette[256][3], std::uint32_t palette_count,
                        const std::uint8_t trns[256], std::uint32_t trns_length) noexcept;

// Whether two inputs read the frames of their colour type alike: RGBA and
// gray+alpha read no palette or tRNS, gray and RGB only their key, palette
// frames every entry.
bool sameColourInput(const ColourInput& a, const ColourInput& b) noexcept;

void beginColourGathering(ColourGathering& gathering, std::uint8_t colour_type, const std::uint8_t palette[256][3],
                          std::uint32_t palette_count, const std::uint8_t trns[256],
                          std::uint32_t trns_length) noexcept;
bool colourCountsNeeded(const ColourGathering& gathering) noexcept;
void gatherColours(ColourGathering& gathering, const std::uint8_t* pixels, std::uint64_t count) noexcept;

// A whole frame: gatherColours over all its pixels, remembered as the frame
// gathered last.
void gatherWholeFrame(ColourGathering& gathering, const std::uint8_t* pixels, std::uint64_t count) noexcept;

// While colourCountsNeeded holds, a frame that differs from the one gathered
// last only in some pixels is gathered as if whole, but from those pixels:
// forgetColours with each run of them as it was, before it changes; then
// beginChangedFrame, gatherColours with each run as it is now, in the order
// of the frame's pixels, and endChangedFrame. The colours a frame adds are
// among the pixels that changed, in their order, and its counts are those
// of the frame before with the changes.
void forgetColours(ColourGathering& gathering, const std::uint8_t* pixels, std::uint64_t count) noexcept;
void beginChangedFrame(ColourGathering& gathering) noexcept;
void endChangedFrame(ColourGathering& gathering) noexcept;
// `keep_key_entry`: a palette keeps an entry for the key (see
// reduceColourType's palette_keeps_key, for more than one written slot).
ColourPlan finishColourGathering(ColourGathering& gathering, ColourTypeSet allowed = kAnyColourType,
                                 bool keep_key_entry = false) noexcept;

}  // namespace kinetrim
