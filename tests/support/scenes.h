// Generated animations for the encoder, parallel and round-trip tests, in
// one place. A scene paints pixel (x, y) of slot k in the layout of its
// colour type; a test lays the slots out (fixtures' Input) and picks the
// delays and loop count it checks.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace kinetrim::testing {

// Deterministic pseudo-random bytes.
std::uint32_t noise(std::uint32_t seed, std::uint32_t i);

struct Scene {
    const char* name = "";
    std::uint8_t colour_type = 6;  // of the canvases
    std::uint32_t width = 0, height = 0;
    std::uint32_t frames = 0;  // slots 0 .. frames
    std::uint32_t first_slot = 0;
    std::vector<std::uint8_t> palette;  // PLTE: RGB triples
    std::vector<std::uint8_t> trns;     // tRNS as the file stores it
    std::function<void(std::uint32_t k, std::uint32_t x, std::uint32_t y, std::uint8_t* pixel)> paint;
    std::uint8_t want_type = 255;  // the colour type the encoder reduces to, where a table says
};

// RGBA scenes that reach every output colour type and every kind of
// candidate: sprites that move, vanish (so that BACKGROUND and NONE bases
// are equal and their streams tie), come back (PREVIOUS), whole-canvas
// changes, backgrounds from flat to noise, sizes up to 480 x 320.
std::vector<Scene> candidateScenes();

// Every input colour type with each reduction the encoder makes of it: a
// square moves, a blip comes and goes, frames 3 and 4 are equal. Any size
// from 20 x 12 holds them; frames 0 .. 6 (slot 2 stands alone for a still).
std::vector<Scene> colourPathScenes();

// 32 x 24, six frames, each with the colour type it reduces to: a sprite
// moving right, a blip on even frames only, frame 4 a repeat of frame 3,
// over a background that each scene colours in its own way.
std::vector<Scene> reductionScenes();

}  // namespace kinetrim::testing
