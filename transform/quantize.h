// One palette for all the frames of an animation, and every frame mapped to it.
//
// The histogram counts each colour for the time and the area it is on
// screen, so that a static background and a small moving sprite each weigh
// what a viewer sees of them. The palette is chosen in premultiplied Oklab
// (see transform/colour_space.h): every fully transparent pixel is one
// colour, (0, 0, 0, 0), whatever its RGB, and partly transparent ones are
// compared as they look; chroma weighs more than lightness, alpha less.
// A variance-minimising median cut makes the first palette, k-means
// refines it.
//
// The mapping is the same in every frame: a source colour always becomes
// the same entry, so a pixel that does not change between frames does not
// change in the output, and the encoder's change rectangles stay as small
// as the source's. With dithering the error is spread only among pixels
// that changed from the frame before; the others keep their output.
//
// Everything here runs on the caller's thread in one fixed order: the same
// input gives the same bytes on any machine and thread count.
// Failures are allocations only (Blame::OutOfMemory).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/animation.h"
#include "core/block.h"
#include "core/canvas_layout.h"
#include "core/failure.h"
#include "core/rect.h"

namespace kinetrim {

// The slots of an RGBA canvas block (4 bytes per pixel) that are shown,
// and how long: `delays` has an entry per slot (as Animation::delays), or
// is null for a still image, each slot then counting once.
struct ShownFrames {
    const std::uint8_t* canvases = nullptr;
    CanvasLayout layout;
    std::uint32_t first = 0, last = 0;  // slots first .. last
    const FrameDelay* delays = nullptr;
};

// A colour as R << 24 | G << 16 | B << 8 | A; every colour with alpha 0 is 0.
using ColourKey = std::uint32_t;
inline ColourKey colourKey(const std::uint8_t* p) noexcept {
    if (p[3] == 0) return 0;
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

struct WeightedColour {
    ColourKey key = 0;
    std::uint64_t weight = 0;  // milliseconds on screen times pixels
};

// The distinct colours shown, in ascending key order.
struct ColourHistogram {
    Array<WeightedColour> colours;  // the first `count` are used
    std::uint32_t count = 0;
    // The weight of 8 x 8 pixels shown for a frame of the mean length: how
    // much a colour must weigh to fill a block a viewer looks at.
    std::uint64_t block_weight = 0;
};

// How long a frame stays on screen, in milliseconds, as browsers show it:
// a delay of 10 ms or less lasts 100 ms.
std::uint64_t shownMilliseconds(const FrameDelay& delay) noexcept;

// With `slot_weights` (an entry per slot, as delays), each slot's time
// counts that many times: a frame a first palette showed worse than the
// others can ask for more of the next one.
int gatherHistogram(const ShownFrames& frames, ColourHistogram& histogram, Failure& failure,
                    const std::uint32_t* slot_weights = nullptr) noexcept;

struct KeyCounts;  // the colours counted so far

// The histogram gathered a frame at a time, for frames that are not held at
// once: the result is gatherHistogram's for the same frames. A pixel's
// colour is counted when the pixel leaves it, from the moment it took it,
// so only the pixels that may have changed need to be read.
struct HistogramGathering {
    std::uint32_t width = 0, height = 0;
    std::vector<ColourKey> current;    // each pixel's colour
    std::vector<std::uint64_t> since;  // the moment it took it
    std::unique_ptr<KeyCounts> counts;
    std::uint64_t clock = 0;  // the time shown so far
    std::uint32_t frames = 0;
    HistogramGathering();
    ~HistogramGathering();
};

int beginHistogram(HistogramGathering& g, std::uint32_t width, std::uint32_t height, Failure& failure) noexcept;

// The next shown frame: RGBA rows `stride` bytes apart, shown for `delay`
// (null: one unit), its time counted `times` times (see gatherHistogram's
// slot_weights). After the first, only the pixels in `changed` are read:
// those outside it show what they showed before.
int gatherShownFrame(HistogramGathering& g, const std::uint8_t* rgba, std::size_t stride, const FrameDelay* delay,
                     const PixelRect& changed, Failure& failure, std::uint32_t times = 1) noexcept;

// The histogram of the frames gathered; `g` is spent.
int finishHistogram(HistogramGathering& g, ColourHistogram& histogram, Failure& failure) noexcept;

struct Palette {
    std::uint8_t rgba[256][4] = {};  // ascending key order
    std::uint32_t count = 0;
};

// At most `colours` (2..256) entries for `histogram`. A histogram of no more
// colours than that gives its own colours exactly; a transparent colour in
// the histogram always has an entry of its own, (0, 0, 0, 0).
int choosePalette(const ColourHistogram& histogram, std::uint32_t colours, Palette& palette, Failure& failure) noexcept;

// Writes slots frames.first .. frames.last of `out` (same layout as the
// frames) with each pixel's palette colour: the nearest entry, or with
// `dither` the error-diffused choice among the pixels that changed from
// the slot before. Other slots of `out` are left as they are.
int mapToPalette(const ShownFrames& frames, const Palette& palette, bool dither, std::uint8_t* out,
                 Failure& failure) noexcept;

struct PaletteLookup;  // the entries, and the entry each colour seen took

// The mapping a frame at a time, for frames that are not held at once: the
// result is mapToPalette's for the same frames.
struct PaletteMapping {
    std::unique_ptr<PaletteLookup> lookup;
    bool dither = false;
    PaletteMapping();
    ~PaletteMapping();
};

int beginPaletteMapping(PaletteMapping& m, const Palette& palette, bool dither, Failure& failure) noexcept;

// One RGBA frame of width x height pixels, rows `stride` bytes apart, into
// `out`: `before` and `out_before` are the frame before and its output, or
// both null for the first frame.
int mapFrameToPalette(PaletteMapping& m, const std::uint8_t* frame, const std::uint8_t* before, std::uint8_t* out,
                      const std::uint8_t* out_before, std::uint32_t width, std::uint32_t height, std::size_t stride,
                      Failure& failure) noexcept;

}  // namespace kinetrim
