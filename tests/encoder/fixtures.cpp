/*
 * Turns a compact description of an animation into the raw buffers the encoder reads, and judges
 * what comes back. An Input owns one block of canvases with its delays and colour tables;
 * encodeInputOf lends pointers into it, encode runs the encoder and decodes the result, and
 * displayMismatch compares that with the input by what is shown over time.
 */
#include "tests/encoder/fixtures.h"

#include <algorithm>
#include <cstring>

namespace kinetrim::testing {

// Allocates frames + 1 slots even when first is 1, so slot k is frame k in either case: 6 x 4 RGBA
// with 7 frames takes 8 * 96 = 768 bytes. frameSize can be called here because the members it
// reads are already initialised.
Input::Input(std::uint32_t w, std::uint32_t h, std::uint8_t type, std::uint32_t frames, std::uint32_t first)
    : width(w), height(h), colour_type(type), first_slot(first), num_frames(frames) {
    std::fill(std::begin(trns), std::end(trns), std::uint8_t{255});
    canvases.assign((std::size_t{frames} + 1) * frameSize(), 0);
    delays.assign(std::size_t{frames} + 1, FrameDelay{1, 10});
    delays[0] = {0, 0};
}

std::size_t Input::frameSize() const {
    return std::size_t{width} * height * nativeBytesPerPixel(colour_type);
}

CanvasLayout Input::layout() const {
    CanvasLayout l;
    makeCanvasLayout(width, height, nativeBytesPerPixel(colour_type), std::uint64_t{num_frames} + 1, l);
    return l;
}

std::uint8_t* Input::at(std::uint32_t k, std::uint32_t x, std::uint32_t y) {
    return slot(k) + (std::size_t{y} * width + x) * nativeBytesPerPixel(colour_type);
}

// Three bytes of rgb make one entry, so 15 bytes give 5; the list must fit the fixed palette
// array. An empty alpha still replaces the earlier tRNS.
void Input::setPalette(const std::vector<std::uint8_t>& rgb, const std::vector<std::uint8_t>& alpha) {
    palette_count = static_cast<std::uint32_t>(rgb.size() / 3);
    std::memcpy(palette, rgb.data(), rgb.size());
    setTrns(alpha);
}

// Refilling with 255 first removes bytes of an earlier, longer list and leaves palette entries
// without an alpha opaque.
void Input::setTrns(const std::vector<std::uint8_t>& bytes) {
    std::fill(std::begin(trns), std::end(trns), std::uint8_t{255});
    std::copy(bytes.begin(), bytes.end(), trns);
    trns_length = static_cast<std::uint32_t>(bytes.size());
}

std::vector<std::uint8_t> Input::rgba(std::uint32_t k) const {
    return toRgba(slot(k), std::size_t{width} * height, colour_type, palette, trns, trns_length);
}

void setColours(Input& input, const Scene& scene) {
    if (!scene.palette.empty())
        input.setPalette(scene.palette, scene.trns);
    else if (!scene.trns.empty())
        input.setTrns(scene.trns);
}

// The result owns no pixel or colour data: input must outlive it, and its vectors must not be
// resized meanwhile.
EncodeInput encodeInputOf(Input& input) {
    EncodeInput in;
    in.canvases = input.canvases.data();
    in.delays = input.delays.data();
    in.width = input.width;
    in.height = input.height;
    in.colour_type = input.colour_type;
    in.first_slot = input.first_slot;
    in.num_frames = input.num_frames;
    in.num_plays = input.num_plays;
    in.palette.palette = input.palette;
    in.palette.palette_count = input.palette_count;
    in.palette.trns = input.trns;
    in.palette.trns_length = input.trns_length;
    return in;
}

// The byte buffer in the sink keeps the result in memory. A stats pointer set by the caller is
// overridden, and decoded is filled only on success.
Encoded encode(const Input& input, ProgressSink* progress, EncodeOptions options) {
    Encoded out;
    Input copy = input;
    NullProgress null_progress;
    options.stats = &out.stats;
    EncodeInput in = encodeInputOf(copy);
    out.status = writeOptimized(in, OutputSink{"unused.png", &out.bytes},
                                progress != nullptr ? *progress : null_progress, options);
    if (out.status == 0) out.decoded = decodePng(out.bytes);
    return out;
}

// Returns the first difference found, or an empty string when the output shows what the input
// describes.
std::string displayMismatch(const Input& input, const Encoded& encoded) {
    if (encoded.status != 0) return "encoder returned " + std::to_string(encoded.status);
    const Decoded& d = encoded.decoded;
    if (!d.error.empty()) return "output: " + d.error;
    if (d.width != input.width || d.height != input.height) return "canvas size";
    // A still output has no acTL to hold a play count, so 0 is expected whatever the input asks
    // for.
    if (d.num_plays != (d.animated ? input.num_plays : 0)) return "num_plays";

    std::vector<ShownFrame> want;
    if (input.num_frames == 0) {
        want.push_back({input.rgba(0), 0, 0});
    } else {
        for (std::uint32_t k = 1; k <= input.num_frames; ++k)
            want.push_back({input.rgba(k), input.delays[k].delay_num, input.delays[k].delay_den});
    }
    // Comparing moments instead of frames lets merged frames pass: seven input frames can equal
    // three whose delays were added up.
    std::vector<Moment> want_time = timeline(want), got_time = timeline(d.frames);
    if (!d.animated) {
        // A still image: its one picture is all that shows.
        if (want_time.size() != 1) return "still output for " + std::to_string(want_time.size()) + " moments";
        if (got_time.size() != 1 || got_time[0].rgba != want_time[0].rgba) return "still image differs";
    } else {
        std::string why;
        if (!sameTimeline(want_time, got_time, &why)) return why;
    }
    if (input.first_slot == 0 && input.num_frames > 0) {
        if (!d.hidden_default) return "hidden default image missing";
        if (d.default_rgba != input.rgba(0)) return "default image differs";
    } else if (d.hidden_default) {
        return "unexpected hidden default image";
    }
    return {};
}

}  // namespace kinetrim::testing
