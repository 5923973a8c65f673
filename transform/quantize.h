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

#include "core/animation.h"
#include "core/block.h"
#include "core/canvas_layout.h"
#include "core/failure.h"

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

}  // namespace kinetrim
