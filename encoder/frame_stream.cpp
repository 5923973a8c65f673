/*
 * Takes an animation's slots through two passes, each keeping one canvas between calls. Gathering
 * compares each slot with the one before, decides which slots begin written frames and feeds their
 * pixels to the colour counts; the plan it finishes with opens the mapping, which converts the
 * written frames. Slots must be gathered in order, and both passes clear transparent pixels first,
 * so the colours mapped are those gathered. In both, pending unites the change rectangles of slots
 * until a frame is written.
 */
#include "encoder/frame_stream.h"

#include <algorithm>
#include <cstring>

#include "encoder/frame_prep.h"

namespace kinetrim {

namespace {

SlotChange wholeCanvas(std::uint32_t width, std::uint32_t height) noexcept {
    return {0, 0, width, height};
}

// The part of `r` inside the canvas; empty rectangles stay empty.
SlotChange clipped(SlotChange r, std::uint32_t width, std::uint32_t height) noexcept {
    r.x1 = std::min(r.x1, width);
    r.y1 = std::min(r.y1, height);
    // Only the far edges move, so x 12..15 on a canvas 10 wide is 12..10 by now; an empty result
    // goes back as {} rather than with such coordinates.
    if (r.empty()) return {};
    return r;
}

}  // namespace

int beginFrameGathering(FrameGathering& g, std::uint32_t width, std::uint32_t height, std::uint8_t colour_type,
                        std::uint32_t first_slot, std::uint32_t num_frames, const std::uint8_t palette[256][3],
                        std::uint32_t palette_count, const std::uint8_t trns[256], std::uint32_t trns_length,
                        std::uint32_t min_frames) noexcept {
    g.colour_type = colour_type;
    g.first_slot = first_slot;
    g.num_frames = num_frames;
    g.frames = 0;
    g.next_slot = first_slot;
    g.merges_left = mergeBudget(num_frames, min_frames);
    // Slots and written frames are indexed up to num_frames itself, hence one entry more; widening
    // before the addition keeps the largest count from wrapping to 0.
    if (makeCanvasLayout(width, height, nativeBytesPerPixel(colour_type), 1, g.canvas) != 0 ||
        allocateArray(g.last, g.canvas.frame_size) != 0 || allocateArray(g.row, g.canvas.stride) != 0 ||
        allocateArray(g.starts, std::uint64_t{num_frames} + 1) != 0 ||
        allocateArray(g.delays, std::uint64_t{num_frames} + 1) != 0 ||
        allocateArray(g.changes, std::uint64_t{num_frames} + 1) != 0)
        return 1;
    g.pending = {};
    beginColourGathering(g.colours, colour_type, palette, palette_count, trns, trns_length);
    return 0;
}

SlotChange gatheredRectangle(std::uint32_t width, std::uint32_t height, std::uint32_t slot,
                             const SlotChange& changed) noexcept {
    // Slot 0 and slot 1 are always written frames: slot 0 never merges.
    return slot <= 1 ? wholeCanvas(width, height) : clipped(changed, width, height);
}

void gatherFrame(FrameGathering& g, std::uint32_t slot, const std::uint8_t* canvas, const SlotChange& changed,
                 const FrameDelay& delay) noexcept {
    const SlotChange r = gatheredRectangle(g.canvas.width, g.canvas.height, slot, changed);
    gatherFrameRows(g, slot, canvas + g.canvas.offset(r.x0, r.y0), g.canvas.stride, changed, delay);
}

void gatherFrameRows(FrameGathering& g, std::uint32_t slot, const std::uint8_t* rows, std::size_t row_stride,
                     const SlotChange& changed, const FrameDelay& delay) noexcept {
    // A slot out of turn is dropped and next_slot stays, so later slots are dropped too until the
    // awaited one comes.
    if (slot != g.next_slot || slot > g.num_frames) return;
    ++g.next_slot;
    const SlotChange r = gatheredRectangle(g.canvas.width, g.canvas.height, slot, changed);
    const std::size_t span = std::size_t{r.width()} * g.canvas.bytes_per_pixel;
    unite(g.pending, r);
    bool differs = slot <= 1;
    // While the colours are counted, the counts follow the pixels that change.
    const bool counted = slot > 1 && colourCountsNeeded(g.colours);
    // Stays at r.y1 when no row differs, so a frame written only because no merges are left
    // recounts nothing.
    std::uint32_t first_changed = r.y1;
    for (std::uint32_t y = r.y0; y < r.y1; ++y) {
        std::uint8_t* const to = g.last.data() + g.canvas.offset(r.x0, y);
        std::memcpy(g.row.data(), rows + (y - r.y0) * row_stride, span);
        // Clearing comes before the comparison, so a change of colour under full transparency does
        // not keep a slot from merging.
        clearTransparentRow(g.row.data(), r.x1 - r.x0, g.colour_type);
        if (!differs && std::memcmp(g.row.data(), to, span) == 0) continue;
        if (!differs) first_changed = y;
        differs = true;
        // Must read the old pixels before the copy below overwrites them. From the first differing
        // row on, every row is forgotten, equal or not, which matches the rows counted again from
        // first_changed.
        if (counted) forgetColours(g.colours, to, r.x1 - r.x0);
        std::memcpy(to, g.row.data(), span);
    }
    // A merged slot leaves pending as it is, so its rectangle passes to the next written frame.
    // With slots 1 to 3 and slot 2 equal to slot 1, delays[1] holds both delays, slot 3 becomes
    // frame 2, and changes[2] unites the rectangles of slots 2 and 3.
    if (!differs && g.merges_left > 0) {
        addDelays(g.delays[g.frames], delay);
        --g.merges_left;
        return;
    }
    // Slots 0 and 1 are written frames 0 and 1; later ones follow the last.
    g.frames = slot <= 1 ? slot : g.frames + 1;
    g.starts[slot] = 1;
    g.delays[g.frames] = delay;
    g.changes[g.frames] = g.pending;
    g.pending = {};
    // The counts need every pixel of every written frame, but the frame is
    // the one gathered before but for the rows from first_changed; the flags
    // need only what differs from a frame gathered before.
    if (slot <= 1) {
        gatherWholeFrame(g.colours, g.last.data(), std::uint64_t{g.canvas.width} * g.canvas.height);
    } else if (counted) {
        beginChangedFrame(g.colours);
        for (std::uint32_t y = first_changed; y < r.y1; ++y)
            gatherColours(g.colours, g.last.data() + g.canvas.offset(r.x0, y), r.x1 - r.x0);
        endChangedFrame(g.colours);
    } else {
        for (std::uint32_t y = r.y0; y < r.y1; ++y)
            gatherColours(g.colours, g.last.data() + g.canvas.offset(r.x0, y), r.x1 - r.x0);
    }
}

// When all slots from first_slot 1 merge into one frame, g.frames is still 1 and palette_keeps_key
// is overridden.
ColourPlan finishFrameGathering(FrameGathering& g, ColourTypeSet allowed, bool palette_keeps_key) noexcept {
    // A still image paints no key, as in reduceColourType.
    return finishColourGathering(g.colours, allowed, palette_keeps_key && g.frames > g.first_slot);
}

int beginFrameMapping(FrameMapping& m, std::uint32_t width, std::uint32_t height, std::uint8_t colour_type,
                      const ColourPlan& plan) noexcept {
    m.colour_type = colour_type;
    m.plan = plan;
    m.any = false;
    m.pending = {};
    if (makeCanvasLayout(width, height, nativeBytesPerPixel(colour_type), 1, m.canvas) != 0 ||
        makeCanvasLayout(width, height, plan.reduction.bytes_per_pixel, 1, m.reduced) != 0 ||
        allocateArray(m.mapped, m.reduced.frame_size) != 0 || allocateArray(m.row, m.canvas.stride) != 0)
        return 1;
    return 0;
}

void mapFrame(FrameMapping& m, const std::uint8_t* canvas, const SlotChange& changed, bool starts) noexcept {
    const std::uint32_t width = m.canvas.width, height = m.canvas.height;
    unite(m.pending, m.any ? clipped(changed, width, height) : wholeCanvas(width, height));
    if (!starts) return;
    // The first written frame fills all of m.mapped; later ones overwrite only what changed since
    // the last written frame and rely on the rest still being there.
    const SlotChange r = m.any ? m.pending : wholeCanvas(width, height);
    m.any = true;
    m.pending = {};
    for (std::uint32_t y = r.y0; y < r.y1; ++y) {
        std::memcpy(m.row.data(), canvas + m.canvas.offset(r.x0, y), std::size_t{r.width()} * m.canvas.bytes_per_pixel);
        clearTransparentRow(m.row.data(), r.x1 - r.x0, m.colour_type);
        mapColours(m.plan, m.row.data(), m.mapped.data() + m.reduced.offset(r.x0, y), r.x1 - r.x0);
    }
}

}  // namespace kinetrim
