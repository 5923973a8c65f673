// The face an input format's reader presents to the loads above it: the
// header (read as the source opens, into the Animation), then the composed
// frames one slot at a time, each with the rectangle where it may differ
// from the slot before, and a failure with its blame and reason. The block
// load (loadAnimation) and the slot decoder (openSlotDecoder) reach a
// format only through this face, so a reader of another format implements
// it and nothing above the reader floor changes.
//
// A source composes into the canvas store it was opened with: the whole
// canvas block of a load, or the ring of two slots of the slot decoder. How
// a format builds each composed canvas (for PNG, the APNG dispose and blend
// rules) stays inside its source; a format whose decoder gives whole
// composed canvases writes each into its slot and names the changed part.
#pragma once

#include <cstdint>

namespace kinetrim {

struct DecodedSlot {
    std::uint32_t slot = 0;
    const std::uint8_t* native = nullptr;  // null when the layout is not kept
    const std::uint8_t* rgba = nullptr;
    // Where the slot may differ from the slot before it, half-open; the
    // whole canvas for slots 0 and 1.
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool native_exact = true;  // so far
    // The counts of the palette and tRNS bytes read so far (the bytes are
    // in the Animation's palette and trns).
    std::uint32_t palette_count = 0, trns_length = 0;
};

enum class SlotStatus { Ready, End, Failed };

class FrameSource {
public:
    virtual ~FrameSource() = default;

    // Ready: `out` describes the next slot, composed; its canvases stay
    // readable until the next call. End: the input ended with every frame
    // in place (the Animation then has its final palette, transparency and
    // native_canvas_exact). Failed: animation.failure says why; slots handed
    // out before do not make a valid animation.
    virtual SlotStatus next(DecodedSlot& out) noexcept = 0;

    // Stops composing the native layout (once it is no longer exact,
    // nothing needs it); a no-op where it is the input's only layout.
    virtual void dropNativeLayout() noexcept = 0;
};

}  // namespace kinetrim
