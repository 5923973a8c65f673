/*
 * Defines three tables of small animations that tests can paint and feed to an encoder. A scene is
 * a size, a frame count, a colour type with optional palette and tRNS bytes, and a function that
 * computes one pixel from frame number and position. Each table has its own row type; the matching
 * sceneOf overload fills in what that type leaves out, and fromEntries collects the results. The
 * painters keep no state and draw their randomness from noise, so pixels can be computed in any
 * order and come out the same again. What matters in a scene is which colours and alphas occur and
 * which pixels change between frames, so constants that look arbitrary often decide the outcome.
 */
#include "tests/support/scenes.h"

#include <cstring>

namespace kinetrim::testing {

// Hashes seed and index with wrapping 32-bit arithmetic, so the same pair gives the same value on
// every platform. Painters that leave k out of both arguments get a background that stands still
// between frames.
std::uint32_t noise(std::uint32_t seed, std::uint32_t i) {
    std::uint32_t x = seed * 0x9E3779B9u + i * 0x85EBCA6Bu + 0x27D4EB2Fu;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    x *= 0x297A2D39u;
    x ^= x >> 15;
    return x;
}

namespace {

using Bytes = std::vector<std::uint8_t>;
using Paint = std::function<void(std::uint32_t k, std::uint32_t x, std::uint32_t y, std::uint8_t* pixel)>;

// PLTE and tRNS bytes.
struct Colours {
    // Palette bytes are RGB triples. The tRNS form follows the colour type: {0, 3, 0, 3, 0, 3} is
    // the 16-bit RGB key (3, 3, 3), {0, 6} a gray key of 6, while a palette has one alpha byte per
    // entry.
    Bytes palette, trns;
};

// The rows of the three tables, each in its own shape.
struct SizedEntry {
    const char* name;
    std::uint32_t width, height, frames, first_slot;
    Paint paint;
};
// Sets no colour type, palette or tRNS, so these keep the defaults of Scene. The painters of this
// table write four bytes per pixel.
Scene sceneOf(const SizedEntry& e) {
    Scene s;
    s.name = e.name;
    s.width = e.width, s.height = e.height, s.frames = e.frames, s.first_slot = e.first_slot;
    s.paint = e.paint;
    return s;
}

// Row for scenes that share one size. `paint` must write as many bytes as a pixel of colour_type
// has: 4 for type 6, 3 for 2, 2 for 4, and 1 for 0 and 3.
struct ColourEntry {
    const char* name;
    std::uint8_t colour_type;
    Colours colours;
    Paint paint;
    std::uint32_t first_slot = 0;
};
Scene sceneOf(const ColourEntry& e) {
    Scene s;
    s.name = e.name;
    s.colour_type = e.colour_type;
    s.width = 32, s.height = 16, s.frames = 6, s.first_slot = e.first_slot;
    s.palette = e.colours.palette, s.trns = e.colours.trns;
    s.paint = e.paint;
    return s;
}

// What a pixel of a reduction scene belongs to; partOf decides it, and the scene only supplies the
// colour.
enum class Part { Background, Sprite, Blip };
// Row for scenes that also state, in want_type, the colour type expected after reduction. The
// function returns the bytes of one pixel, and their number must fit colour_type.
struct ReductionEntry {
    const char* name;
    std::uint8_t colour_type;
    std::uint8_t want_type;
    std::function<Bytes(Part, std::uint32_t x, std::uint32_t y)> pixel;
    Colours colours = {};
    std::uint32_t first_slot = 0;
};
// Declared ahead because the sceneOf below calls it, while its definition stands with the
// reduction scenes.
Part partOf(std::uint32_t k, std::uint32_t x, std::uint32_t y);
Scene sceneOf(const ReductionEntry& e) {
    Scene s;
    s.name = e.name;
    s.colour_type = e.colour_type;
    s.want_type = e.want_type;
    s.width = 32, s.height = 24, s.frames = 6, s.first_slot = e.first_slot;
    s.palette = e.colours.palette, s.trns = e.colours.trns;
    // The function is copied into the closure, since the table of entries is a local that is gone
    // by the time the scene is painted.
    s.paint = [pixel = e.pixel](std::uint32_t k, std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
        const Bytes b = pixel(partOf(k, x, y), x, y);
        std::memcpy(p, b.data(), b.size());
    };
    return s;
}

// The entry type picks the sceneOf overload, so a new table shape needs only its own overload,
// declared above this template.
template <class Entry>
std::vector<Scene> fromEntries(const std::vector<Entry>& entries) {
    std::vector<Scene> out;
    for (const Entry& e : entries) out.push_back(sceneOf(e));
    return out;
}

// ---- Candidates ----

bool inSprite(std::uint32_t k, std::uint32_t x, std::uint32_t y, std::uint32_t width) {
    if (k % 4 == 2) return false;                    // vanishes every fourth frame
    const std::uint32_t f = k % 6 == 5 ? k - 2 : k;  // frame 5, 11, ... repeat an earlier position
    // The width must be above 12, or the modulus would be zero or wrap. At width 48, frame 7 gives
    // 49 % 36 = 13, so the sprite stays within the canvas.
    const std::uint32_t sx = (f * 7) % (width - 12);
    // A 12 by 12 square whose top row shifts between 4 and 6, so a canvas needs 18 rows to show it
    // whole.
    return x >= sx && x < sx + 12 && y >= 4 + f % 3 && y < 16 + f % 3;
}

}  // namespace

std::vector<Scene> candidateScenes() {
    std::vector<SizedEntry> s;
    s.push_back({"transparent background, palette", 48, 32, 12, 0,
                 [](std::uint32_t k, std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
                     const bool sprite = inSprite(k, x, y, 48);
                     // Four shades, 40, 90, 140 and 190, moving along by one column per frame.
                     // With the single transparent background colour that makes five colours, few
                     // enough for a palette.
                     const std::uint8_t v = sprite ? static_cast<std::uint8_t>(40 + (x + k) % 4 * 50) : 0;
                     p[0] = v, p[1] = static_cast<std::uint8_t>(v / 2), p[2] = 200, p[3] = sprite ? 255 : 0;
                 }});
    s.push_back({"opaque noise, keyed RGB", 64, 40, 10, 1,
                 [](std::uint32_t k, std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
                     // The seed stays 1 for frames 0 to 6 and 3 from then on, so outside the
                     // sprite's path nothing changes except at frame 7. The noise has far too many
                     // colours for a palette.
                     const std::uint32_t n = noise(k >= 7 ? 3 : 1, y * 64 + x);  // frame 7 changes everything
                     if (inSprite(k, x, y, 64)) {
                         p[0] = 255, p[1] = static_cast<std::uint8_t>(k * 20), p[2] = 0;
                     } else {
                         p[0] = static_cast<std::uint8_t>(n), p[1] = static_cast<std::uint8_t>(n >> 8);
                         p[2] = static_cast<std::uint8_t>(n >> 16);
                     }
                     p[3] = 255;
                 }});
    s.push_back({"gray levels with holes", 40, 30, 9, 0,
                 [](std::uint32_t k, std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
                     const bool sprite = inSprite(k, x, y, 40);
                     // The background uses levels 0 to 63 and the sprite 250, which leaves plenty
                     // of gray levels free to serve as a transparent key.
                     const std::uint8_t g = sprite ? 250 : static_cast<std::uint8_t>((x * 3 + y) % 64);
                     p[0] = p[1] = p[2] = g;
                     // Holes lie on diagonals 11 pixels apart that shift by one pixel per frame,
                     // so pixels keep turning transparent and opaque again. The sprite itself has
                     // none.
                     p[3] = !sprite && (x + y + k) % 11 == 0 ? 0 : 255;
                 }});
    s.push_back({"every gray level: no key", 32, 24, 8, 1,
                 [](std::uint32_t k, std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
                     // The level y * 32 + x wraps every 8 rows, so 24 rows hold each of the 256
                     // levels three times, 8 rows apart. The sprite is 12 rows tall and cannot
                     // cover all three, so no level is ever free.
                     const std::uint8_t g = inSprite(k, x, y, 32) ? static_cast<std::uint8_t>(k * 31)
                                                                  : static_cast<std::uint8_t>(y * 32 + x);
                     p[0] = p[1] = p[2] = g;
                     p[3] = 255;
                 }});
    s.push_back({"translucent noise, RGBA", 56, 36, 10, 0,
                 [](std::uint32_t k, std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
                     const std::uint32_t n = noise(5, y * 56 + x);
                     const bool sprite = inSprite(k, x, y, 56);
                     p[0] = sprite ? 10 : static_cast<std::uint8_t>(n);
                     p[1] = static_cast<std::uint8_t>(n >> 8);
                     // Blue follows the frame number everywhere, so every pixel differs from the
                     // frame before, inside and outside the sprite.
                     p[2] = static_cast<std::uint8_t>(k);
                     // The shift binds before the or, so the top byte of n is made odd: alpha
                     // varies but is not 0.
                     p[3] = sprite ? 255 : static_cast<std::uint8_t>(n >> 24 | 1);
                 }});
    // Large enough that deflate emits blocks before a stream ends, so that
    // streams are abandoned part way, in whatever order the threads finish.
    s.push_back({"large noise with a moving window", 220, 160, 6, 0,
                 [](std::uint32_t k, std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
                     // Frames 0 and 3 use one noise and the others a second one, so the background
                     // is replaced at some steps and stands still from 1 to 2 and from 4 to 5.
                     const std::uint32_t n = noise(k % 3 == 0 ? 11 : 12, y * 220 + x);
                     // A window of 90 by 90 pixels that moves 20 to the right per frame, so
                     // successive positions overlap by 70 columns.
                     const bool window = x >= 20 * k && x < 20 * k + 90 && y >= 30 && y < 120;
                     p[0] = window ? static_cast<std::uint8_t>(x) : static_cast<std::uint8_t>(n & 0x7F);
                     p[1] = static_cast<std::uint8_t>(n >> 8 & 0x7F);
                     p[2] = static_cast<std::uint8_t>(window ? y : 3);
                     // On even frames the window is a transparent hole, on odd ones opaque, so its
                     // pixels have to be cleared and drawn in turn.
                     p[3] = window && k % 2 == 0 ? 0 : 255;
                 }});
    // Frames chosen while the whole images are compressed wait to be
    // written after them: dozens of them here.
    s.push_back({"many small changes after a noisy first frame", 480, 320, 90, 0,
                 [](std::uint32_t k, std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
                     const std::uint32_t n = noise(21, y * 480 + x);
                     // A 4 by 4 dot that takes a new cell each frame: k = 53 gives column 3 of row
                     // 1, pixels x 12 to 15 and y 4 to 7. Two successive frames therefore differ
                     // in at most 32 pixels.
                     const bool dot = k > 0 && x / 4 == k % 50 && y / 4 == k / 50;
                     p[0] = dot ? 255 : static_cast<std::uint8_t>(n), p[1] = static_cast<std::uint8_t>(n >> 8);
                     p[2] = static_cast<std::uint8_t>(n >> 16), p[3] = 255;
                 }});
    // Frame 1 is compressed whole for a long time, while step 1 soon finds
    // that clearing it (BACKGROUND) gives frame 2 a small rectangle: frame 1
    // must be compressed as it was drawn, not as it is disposed.
    s.push_back({"a noisy first frame cleared by the next", 320, 240, 4, 1,
                 [](std::uint32_t k, std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
                     const std::uint32_t n = noise(31, y * 320 + x);
                     // Eight columns wide with steps of ten, so the sprite's successive positions
                     // do not overlap.
                     const bool sprite = x >= 10 * k && x < 10 * k + 8 && y < 16;
                     p[0] = sprite ? 250 : static_cast<std::uint8_t>(n), p[1] = static_cast<std::uint8_t>(n >> 8);
                     // Frame 1 is opaque all over, the others only inside the sprite. The noise
                     // colours stay stored under alpha 0, so those pixels differ in alpha rather
                     // than in colour.
                     p[2] = static_cast<std::uint8_t>(n >> 16), p[3] = k == 1 || sprite ? 255 : 0;
                 }});
    // An overlay shown on odd frames and taken away on even ones (PREVIOUS
    // then NONE, in turn), kept for two frames now and then, over noise with
    // a dot that moves on every frame: the guesses of PREVIOUS ahead of the
    // choices, right and wrong.
    s.push_back({"an overlay that comes and goes", 96, 64, 40, 0,
                 [](std::uint32_t k, std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
                     // Besides the odd frames this holds for k = 10, 20 and 30, so around them the
                     // overlay shows on several frames in a row.
                     const bool shown = k % 2 == 1 || (k > 0 && k % 10 == 0);
                     // Left edges run from 20 to 52, so the 24-pixel overlay ends at column 75 at
                     // most, inside the width of 96.
                     const std::uint32_t ox = 20 + k % 5 * 8;
                     const bool overlay = shown && x >= ox && x < ox + 24 && y >= 8 && y < 40;
                     // The dot keeps to rows 56 to 59, below the overlay's rows 8 to 39, so the
                     // two never cover each other. Its 24 steps of 4 pixels cross the whole width.
                     const bool dot = x / 4 == k % 24 && y / 4 == 14;
                     // Seeding with 100 + k gives the overlay new content each time, while seed 41
                     // brings back the same background once it is gone.
                     const std::uint32_t n = noise(overlay ? 100 + k : 41, y * 96 + x);
                     p[0] = dot ? 255 : static_cast<std::uint8_t>(n), p[1] = static_cast<std::uint8_t>(n >> 8);
                     p[2] = static_cast<std::uint8_t>(n >> 16), p[3] = 255;
                 }});
    s.push_back({"one frame after a default image", 30, 20, 1, 0,
                 [](std::uint32_t k, std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
                     // Adding k to red makes the frame differ from the default image in every
                     // pixel.
                     p[0] = static_cast<std::uint8_t>(x * 8 + k), p[1] = static_cast<std::uint8_t>(y * 8), p[2] = 1;
                     p[3] = 255;
                 }});
    // A frame count of 0 with the frame number ignored: there is nothing to animate. Every fifth
    // column is transparent but keeps a colour.
    s.push_back({"still image", 30, 20, 0, 0, [](std::uint32_t, std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
                     p[0] = static_cast<std::uint8_t>(x ^ y), p[1] = 2, p[2] = 3, p[3] = x % 5 ? 255 : 0;
                 }});
    return fromEntries(s);
}

// ---- Colour paths ----

// Scenes for every input colour type and every reduction the encoder makes
// of it; a square moves, a blip comes and goes, frames 3 and 4 are equal.
std::vector<Scene> colourPathScenes() {
    // A 4 by 4 square that is absent on frame 0 and then moves 3 pixels per frame. Frame 4 takes
    // the position of frame 3, columns 9 to 12.
    auto square = [](std::uint32_t k, std::uint32_t x, std::uint32_t y) {
        const std::uint32_t f = k == 4 ? 3 : k;
        return k > 0 && x >= 3 * f && x < 3 * f + 4 && y >= 2 && y < 6;
    };
    auto blip = [](std::uint32_t k, std::uint32_t x, std::uint32_t y) {
        // Frame 4 is left out although it is even: frame 3 has no blip, and the two must stay
        // equal. Its rows 8 to 10 do not meet the square's rows 2 to 5.
        return k % 2 == 0 && k != 4 && x >= 14 && x < 17 && y >= 8 && y < 11;
    };
    auto pick = [=](std::uint32_t k, std::uint32_t x, std::uint32_t y, Bytes bg, Bytes sq, Bytes bl) {
        // The three colours must have the byte count of the scene's colour type, since put copies
        // whatever length it is given.
        return square(k, x, y) ? sq : blip(k, x, y) ? bl : bg;
    };
    auto n = [](std::uint32_t x, std::uint32_t y, std::uint32_t s) {
        // Indexing by 64 gives each pixel of the 32-wide canvas its own value. Calls with
        // different seeds give a pixel unrelated samples.
        return static_cast<std::uint8_t>(noise(s, y * 64 + x));
    };
    auto put = [](std::uint8_t* p, const Bytes& b) { std::memcpy(p, b.data(), b.size()); };
    std::vector<ColourEntry> s;
    // RGBA input.
    s.push_back({"RGBA: gray", 6, Colours{}, [=](auto k, auto x, auto y, auto p) {
                     // Every colour is gray and alpha is 0 or 255, so gray with one transparent
                     // level is enough.
                     put(p, pick(k, x, y, {0, 0, 0, 0}, {40, 40, 40, 255}, {90, 90, 90, 255}));
                 }});
    s.push_back({"RGBA: palette", 6, Colours{}, [=](auto k, auto x, auto y, auto p) {
                     // An alpha of 100 cannot be expressed by a single transparent key, but three
                     // palette entries with their own alphas hold it.
                     put(p, pick(k, x, y, {0, 0, 0, 0}, {255, 0, 0, 255}, {0, 0, 255, 100}));
                 }});
    s.push_back({"RGBA: gray+alpha", 6, Colours{}, [=](auto k, auto x, auto y, auto p) {
                     // Noise grays combined with 32 different column alphas make far more pairs
                     // than a palette has entries, while red, green and blue stay equal.
                     const std::uint8_t g = n(x, y, 1);
                     put(p, pick(k, x, y, {g, g, g, std::uint8_t(x * 12 + 3)}, {1, 1, 1, 255}, {5, 5, 5, 9}));
                 }});
    s.push_back({"RGBA: RGB", 6, Colours{}, [=](auto k, auto x, auto y, auto p) {
                     // Opaque, with noise in two samples: alpha can be dropped, but the colours
                     // are too many for a palette.
                     put(p, pick(k, x, y, {n(x, y, 2), n(x, y, 3), 9, 255}, {255, 0, 0, 255}, {0, 0, 255, 255}));
                 }});
    s.push_back({"RGBA: keyed RGB", 6, Colours{}, [=](auto k, auto x, auto y, auto p) {
                     // The transparent top rows and blip need a key. Noise pixels have blue 1 and
                     // the square blue 0, so any colour with another blue is free.
                     const Bytes bg = y < 4 ? Bytes{0, 0, 0, 0} : Bytes{n(x, y, 4), n(x, y, 5), 1, 255};
                     put(p, pick(k, x, y, bg, {255, 0, 0, 255}, {0, 0, 0, 0}));
                 }});
    s.push_back({"RGBA: stays", 6, Colours{}, [=](auto k, auto x, auto y, auto p) {
                     // Making the noise alpha odd gives many values other than 0 and 255, which
                     // neither a key nor a palette can carry for so many colours.
                     put(p, pick(k, x, y, {n(x, y, 6), n(x, y, 7), 1, std::uint8_t(n(x, y, 8) | 1)}, {255, 0, 0, 255},
                                 {0, 0, 0, 0}));
                 }});
    // RGB input.
    s.push_back(
        {"RGB: gray", 2, Colours{}, [=](auto k, auto x, auto y, auto p) {
             put(p, pick(k, x, y, {std::uint8_t(x), std::uint8_t(x), std::uint8_t(x)}, {200, 200, 200}, {7, 7, 7}));
         }});
    s.push_back({"RGB with tRNS: gray", 2, Colours{{}, {0, 3, 0, 3, 0, 3}}, [=](auto k, auto x, auto y, auto p) {
                     // The background equals the tRNS key (3, 3, 3), so it is transparent
                     // throughout; the square and blip are opaque.
                     put(p, pick(k, x, y, {3, 3, 3}, {200, 200, 200}, {7, 7, 7}));
                 }});
    s.push_back({"RGB: palette", 2, Colours{}, [=](auto k, auto x, auto y, auto p) {
                     // 32 blues from the columns plus the two moving colours make 34 entries.
                     put(p, pick(k, x, y, {0, 9, std::uint8_t(x)}, {200, 0, 0}, {0, 200, 0}));
                 }});
    s.push_back({"RGB: stays", 2, Colours{}, [=](auto k, auto x, auto y, auto p) {
                     put(p, pick(k, x, y, {n(x, y, 9), n(x, y, 10), n(x, y, 11)}, {200, 0, 0}, {0, 200, 0}));
                 }});
    s.push_back({"RGB with tRNS: stays", 2, Colours{{}, {0, 1, 0, 2, 0, 3}}, [=](auto k, auto x, auto y, auto p) {
                     // The key colour fills the left five columns and is also the blip's colour,
                     // so transparent pixels appear inside the noise and vanish again.
                     const Bytes bg = x < 5 ? Bytes{1, 2, 3} : Bytes{n(x, y, 12), n(x, y, 13), n(x, y, 14)};
                     put(p, pick(k, x, y, bg, {200, 0, 0}, {1, 2, 3}));
                 }});
    // Gray+alpha input.
    s.push_back({"gray+alpha: gray", 4, Colours{}, [=](auto k, auto x, auto y, auto p) {
                     // Every fourth column is transparent but with a different gray, so those
                     // pixels become one value only if their hidden gray is ignored.
                     put(p, pick(k, x, y, {std::uint8_t(x), std::uint8_t(x % 4 ? 255 : 0)}, {9, 255}, {0, 0}));
                 }});
    s.push_back({"gray+alpha: palette", 4, Colours{}, [=](auto k, auto x, auto y, auto p) {
                     // The square's alpha of 120 rules out gray with a key, and the few pairs of
                     // gray and alpha fit a palette.
                     put(p, pick(k, x, y, {std::uint8_t(x), 255}, {9, 120}, {0, 0}));
                 }});
    s.push_back({"gray+alpha: stays", 4, Colours{}, [=](auto k, auto x, auto y, auto p) {
                     // Noise grays with a different alpha in each column again exceed a palette,
                     // so both channels are needed.
                     put(p, pick(k, x, y, {n(x, y, 15), std::uint8_t(x * 9 + 1)}, {9, 255}, {0, 0}));
                 }});
    // Palette input.
    s.push_back({"palette: gray", 3, Colours{{0, 0, 0, 60, 60, 60, 250, 250, 250}, {}},
                 [=](auto k, auto x, auto y, auto p) { put(p, pick(k, x, y, {std::uint8_t(x % 2)}, {2}, {0})); }});
    s.push_back({"palette: re-sorted with a new transparent entry", 3,
                 Colours{{0, 0, 0, 200, 0, 0, 0, 200, 0, 1, 2, 3, 1, 2, 3}, {}}, [=](auto k, auto x, auto y, auto p) {
                     // Entries 3 and 4 have the same colour, so the background mixes two indices
                     // for one visible colour: column 0 uses 3, columns 1 and 2 use 4.
                     put(p, pick(k, x, y, {std::uint8_t(x % 3 == 0 ? 3 : 4)}, {1}, {2}));
                 }});
    s.push_back(
        {"palette with tRNS: re-sorted", 3, Colours{{0, 0, 0, 200, 0, 0, 0, 200, 0, 9, 9, 9}, {0, 255, 128}},
         [=](auto k, auto x, auto y, auto p) { put(p, pick(k, x, y, {std::uint8_t(x < 9 ? 0 : 3)}, {1}, {2})); }, 1});
    // Gray input.
    s.push_back({"gray", 0, Colours{},
                 [=](auto k, auto x, auto y, auto p) { put(p, pick(k, x, y, {std::uint8_t(x * 3)}, {250}, {1})); }});
    s.push_back({"gray with tRNS", 0, Colours{{}, {0, 6}}, [=](auto k, auto x, auto y, auto p) {
                     // The key is 6, and column 6 reaches that level by itself, so columns 0 to 6
                     // are transparent, as is the blip.
                     put(p, pick(k, x, y, {std::uint8_t(x < 6 ? 6 : x)}, {250}, {6}));
                 }});
    return fromEntries(s);
}

// ---- Reductions ----

// A small scene: a sprite moving right, a blip that shows on even frames
// only, frame 4 a repeat of frame 3, over a background that each scene
// colours in its own way.
namespace {

// The sizes set in sceneOf for ReductionEntry must agree with these: partOf places the blip from
// the right and bottom edges, and n8 numbers pixels by the width.
constexpr std::uint32_t kWidth = 32, kHeight = 24;

Part partOf(std::uint32_t k, std::uint32_t x, std::uint32_t y) {
    // Frame 0 has a 10 by 10 blip in the middle and no sprite. Returning here also keeps f - 1
    // below from wrapping.
    if (k == 0) return x >= 10 && x < 20 && y >= 10 && y < 20 ? Part::Blip : Part::Background;
    const std::uint32_t f = k == 4 ? 3 : k;
    // The left edge is 1 on frame 1, 9 on frames 3 and 4, and 17 on frame 5.
    const std::uint32_t sx = 1 + 4 * (f - 1);
    if (x >= sx && x < sx + 5 && y >= 2 && y < 7) return Part::Sprite;
    // The test uses f, so frame 4 counts as 3 and shows no blip. On frame 2 the blip covers
    // columns 26 to 29 and rows 16 to 19; a higher f moves it up by one row each.
    if (f % 2 == 0 && x >= kWidth - 6 && x < kWidth - 2 && y >= kHeight - 6 - f && y < kHeight - 2 - f)
        return Part::Blip;
    return Part::Background;
}

// Keeps the low byte. Painters pass a different seed per channel, so that the samples of a pixel
// are unrelated.
std::uint8_t n8(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
    return static_cast<std::uint8_t>(noise(seed, y * kWidth + x));
}

}  // namespace

// Each entry picks its colours so that want_type is the smallest form that still holds them all;
// changing a single alpha or colour can move a scene to another type.
std::vector<Scene> reductionScenes() {
    using P = Part;
    std::vector<ReductionEntry> f;
    f.push_back({"RGBA to gray", 6, 0, [](P p, auto, auto) -> Bytes {
                     if (p == P::Sprite) return {50, 50, 50, 255};
                     if (p == P::Blip) return {200, 200, 200, 255};
                     return {9, 8, 7, 0};  // transparent with a colour that must be cleared
                 }});
    // Alpha 128 lies between the two values a key can express, so the three colours need a palette
    // with alphas.
    f.push_back({"RGBA to palette with a half-transparent blip", 6, 3, [](P p, auto, auto) -> Bytes {
                     if (p == P::Sprite) return {255, 0, 0, 255};
                     if (p == P::Blip) return {0, 0, 255, 128};
                     return {0, 0, 0, 0};
                 }});
    f.push_back({"RGBA to palette, default image is frame 1", 6, 3,
                 [](P p, std::uint32_t x, auto) -> Bytes {
                     if (p == P::Sprite) return {255, 0, 0, 255};
                     if (p == P::Blip) return {0, 0, 255, 128};
                     // Opaque, with one blue per column, so the 32 background colours and the two
                     // moving ones fit a palette. The entry ends with first_slot 1, unlike its
                     // neighbours.
                     return {0, 40, std::uint8_t(x), 255};
                 },
                 Colours{}, 1});
    f.push_back({"RGBA to gray+alpha", 6, 4, [](P p, std::uint32_t x, std::uint32_t y) -> Bytes {
                     if (p == P::Sprite) return {30, 30, 30, 255};
                     if (p == P::Blip) return {220, 220, 220, 60};
                     // The level wraps after 16 columns, but the two column alphas keep odd and
                     // even columns apart: each parity gives 192 levels, 384 pairs in all, more
                     // than a palette holds.
                     const std::uint8_t g = static_cast<std::uint8_t>(x * 16 + y);
                     return {g, g, g, std::uint8_t(x % 2 ? 100 : 200)};
                 }});
    f.push_back({"RGBA to RGB", 6, 2, [](P p, std::uint32_t x, std::uint32_t y) -> Bytes {
                     if (p == P::Sprite) return {255, 0, 0, 255};
                     if (p == P::Blip) return {0, 255, 0, 255};
                     // No alpha below 255 occurs anywhere, and the noise in two channels rules out
                     // a palette.
                     return {n8(x, y, 1), n8(x, y, 2), std::uint8_t(x * 8), 255};
                 }});
    f.push_back({"RGBA to keyed RGB", 6, 2, [](P p, std::uint32_t x, std::uint32_t y) -> Bytes {
                     if (p == P::Sprite) return {255, 0, 0, 255};
                     if (p == P::Blip) return {0, 255, 0, 255};
                     // These columns are transparent with a stored colour. The opaque pixels use
                     // blue 7 or 0, so a colour with any other blue can stand for them.
                     if (x < 12) return {1, 2, 3, 0};
                     return {n8(x, y, 3), n8(x, y, 4), 7, 255};
                 }});
    f.push_back({"RGBA stays", 6, 6, [](P p, std::uint32_t x, std::uint32_t y) -> Bytes {
                     if (p == P::Sprite) return {255, 0, 0, 255};
                     if (p == P::Blip) return {0, 0, 0, 0};
                     // Odd alphas from noise next to a fully transparent blip leave no way to drop
                     // or shorten the alpha channel.
                     return {n8(x, y, 5), n8(x, y, 6), 1, std::uint8_t(n8(x, y, 7) | 1)};
                 }});
    f.push_back({"RGB to gray", 2, 0, [](P p, std::uint32_t x, auto) -> Bytes {
                     if (p == P::Sprite) return {10, 10, 10};
                     if (p == P::Blip) return {250, 250, 250};
                     // Equal samples in all three channels: levels 0 to 31 from the columns, and
                     // 10 and 250 for the moving parts.
                     return {std::uint8_t(x), std::uint8_t(x), std::uint8_t(x)};
                 }});
    f.push_back({"RGB with tRNS to gray", 2, 0,
                 [](P p, auto, auto) -> Bytes {
                     if (p == P::Sprite) return {10, 10, 10};
                     if (p == P::Blip) return {250, 250, 250};
                     // The same colour as the tRNS key, so the parts move over a wholly
                     // transparent background.
                     return {5, 5, 5};
                 },
                 Colours{{}, {0, 5, 0, 5, 0, 5}}});
    f.push_back({"RGB to palette", 2, 3, [](P p, std::uint32_t x, auto) -> Bytes {
                     if (p == P::Sprite) return {200, 10, 10};
                     if (p == P::Blip) return {10, 200, 10};
                     // Blues 0 to 124 in steps of 4, so 34 colours in all.
                     return {0, 0, std::uint8_t(x * 4)};
                 }});
    f.push_back({"RGB stays with a lattice key", 2, 2, [](P p, std::uint32_t x, std::uint32_t y) -> Bytes {
                     if (p == P::Sprite) return {200, 10, 10};
                     if (p == P::Blip) return {10, 200, 10};
                     // Noise in all three channels over 768 pixels: too many colours for a
                     // palette, yet a tiny share of all RGB values.
                     return {n8(x, y, 8), n8(x, y, 9), n8(x, y, 10)};
                 }});
    f.push_back({"RGB with tRNS stays", 2, 2,
                 [](P p, std::uint32_t x, std::uint32_t y) -> Bytes {
                     if (p == P::Sprite) return {200, 10, 10};
                     if (p == P::Blip) return {10, 200, 10};
                     // The key colour fills the top eight rows, which contain the sprite's rows 2
                     // to 6, so the sprite moves over transparency while the blip lies over noise.
                     if (y < 8) return {1, 2, 3};
                     return {n8(x, y, 11), n8(x, y, 12), n8(x, y, 13)};
                 },
                 Colours{{}, {0, 1, 0, 2, 0, 3}}});
    f.push_back({"gray+alpha to gray", 4, 0, [](P p, std::uint32_t x, auto) -> Bytes {
                     if (p == P::Sprite) return {60, 255};
                     if (p == P::Blip) return {0, 255};
                     // Columns 0, 3, 6 and so on are transparent with their own gray, so the
                     // hidden level has to be disregarded to get by with one key.
                     return {std::uint8_t(x), std::uint8_t(x % 3 ? 255 : 0)};
                 }});
    f.push_back({"gray+alpha to palette", 4, 3, [](P p, std::uint32_t x, auto) -> Bytes {
                     if (p == P::Sprite) return {60, 255};
                     // The one difference from the scene before: alpha 77 instead of 255 on the
                     // blip, which a gray key cannot express, so the wanted type becomes palette.
                     if (p == P::Blip) return {0, 77};
                     return {std::uint8_t(x), std::uint8_t(x % 3 ? 255 : 0)};
                 }});
    f.push_back({"gray+alpha stays", 4, 4, [](P p, std::uint32_t x, std::uint32_t y) -> Bytes {
                     if (p == P::Sprite) return {60, 255};
                     if (p == P::Blip) return {0, 77};
                     // Alphas 1 to 249 by column with noise grays give too many pairs for a
                     // palette.
                     return {n8(x, y, 14), std::uint8_t(x * 8 + 1)};
                 }});
    // Four opaque entries that are all gray, so the indices can be replaced by their levels.
    const Colours grays = Colours{{0, 0, 0, 80, 80, 80, 160, 160, 160, 240, 240, 240}, {}};
    f.push_back({"palette to gray", 3, 0,
                 [](P p, std::uint32_t x, auto) -> Bytes {
                     if (p == P::Sprite) return {3};
                     if (p == P::Blip) return {2};
                     return {std::uint8_t(x % 2)};
                 },
                 grays});
    // The single tRNS byte makes entry 0 transparent; the entries beyond it count as opaque.
    const Colours keyed = Colours{{0, 0, 0, 255, 0, 0, 0, 255, 0, 9, 9, 200}, {0}};
    f.push_back({"palette with a transparent entry", 3, 3,
                 [](P p, std::uint32_t x, auto) -> Bytes {
                     if (p == P::Sprite) return {1};
                     if (p == P::Blip) return {2};
                     // The left half shows the transparent entry and the right half an opaque one,
                     // so the sprite crosses from one to the other.
                     return {std::uint8_t(x < 16 ? 0 : 3)};
                 },
                 keyed});
    // Entry 1, the sprite's, is half transparent. Entry 0 needs its 255 written out because tRNS
    // alphas are matched to entries by position.
    const Colours half = Colours{{10, 20, 30, 255, 0, 0, 0, 255, 0}, {255, 128}};
    f.push_back({"palette with a half-transparent sprite", 3, 3,
                 [](P p, auto, auto) -> Bytes {
                     if (p == P::Sprite) return {1};
                     if (p == P::Blip) return {2};
                     return {0};
                 },
                 half});
    f.push_back({"gray with tRNS", 0, 0,
                 [](P p, std::uint32_t x, auto) -> Bytes {
                     if (p == P::Sprite) return {100};
                     if (p == P::Blip) return {200};
                     // Columns 0 to 9 hold the key level 7; from column 10 on the level is the
                     // column number, so the key does not occur there.
                     return {std::uint8_t(x < 10 ? 7 : x)};
                 },
                 Colours{{}, {0, 7}}});
    f.push_back({"gray using every level: no key", 0, 0, [](P p, std::uint32_t x, std::uint32_t y) -> Bytes {
                     if (p == P::Sprite) return {100};
                     if (p == P::Blip) return {200};
                     // As 32 times 8 is 256, the levels repeat every 8 rows and occur three times
                     // each, so none is unused.
                     return {std::uint8_t(y * kWidth + x)};
                 }});
    return fromEntries(f);
}

}  // namespace kinetrim::testing
