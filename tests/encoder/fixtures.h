// Animations built in memory for the encoder tests, and running the encoder
// on them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/animation.h"
#include "core/canvas_layout.h"
#include "core/progress.h"
#include "encoder/encoder.h"
#include "tests/encoder/apng_check.h"
#include "tests/support/recording_progress.h"
#include "tests/support/scenes.h"

namespace kinetrim::testing {

// Canvases in one input layout, as the job hands them to the encoder.
struct Input {
    std::uint32_t width = 1, height = 1;
    std::uint8_t colour_type = 6;
    std::uint32_t first_slot = 0;
    std::uint32_t num_frames = 0;
    std::uint32_t num_plays = 0;
    std::vector<std::uint8_t> canvases;  // num_frames + 1 slots
    std::vector<FrameDelay> delays;      // num_frames + 1
    std::uint8_t palette[256][3] = {};
    std::uint32_t palette_count = 0;
    std::uint8_t trns[256];
    std::uint32_t trns_length = 0;

    Input(std::uint32_t w, std::uint32_t h, std::uint8_t type, std::uint32_t frames, std::uint32_t first = 0);
    std::size_t frameSize() const;
    CanvasLayout layout() const;  // of the canvases
    std::uint8_t* slot(std::uint32_t k) { return canvases.data() + k * frameSize(); }
    const std::uint8_t* slot(std::uint32_t k) const { return canvases.data() + k * frameSize(); }
    // Pixel (x, y) of slot k, bytes per the layout.
    std::uint8_t* at(std::uint32_t k, std::uint32_t x, std::uint32_t y);
    void setPalette(const std::vector<std::uint8_t>& rgb, const std::vector<std::uint8_t>& alpha = {});
    void setTrns(const std::vector<std::uint8_t>& bytes);
    std::vector<std::uint8_t> rgba(std::uint32_t k) const;
};

// The scene's PLTE and tRNS, when it has them.
void setColours(Input& input, const Scene& scene);

// The encoder's view of an input; its canvases and delays are the input's.
EncodeInput encodeInputOf(Input& input);

struct Encoded {
    int status = 1;
    std::vector<std::uint8_t> bytes;
    EncodeStats stats;
    Decoded decoded;
};

// Encodes a copy of the input into memory and decodes the result. The
// options' stats are replaced by the result's.
Encoded encode(const Input& input, ProgressSink* progress = nullptr, EncodeOptions options = {});

// Empty when the output shows the input's animation: the same canvas, the
// same frames over time (merged frames and summed delays allowed), the same
// default image, every pixel equal in RGBA with transparent pixels all zero.
std::string displayMismatch(const Input& input, const Encoded& encoded);

}  // namespace kinetrim::testing
