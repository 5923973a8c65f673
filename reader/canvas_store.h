// The canvas slots one load composes into, and the blocks that hold them.
//
// A load keeps up to two blocks in the Animation: the native one (the
// input's own layout, 8 bits per sample) and the RGBA one. Slots are filled
// strictly in order, each written only after the previous one is complete,
// so a slot not reached yet is still all zero; the store remembers where the
// current slot and the prepared next slot may differ from zero (their dirty
// rectangles), and copies and conversions cover only that.
//
// In the encoder's load of gray, RGB or palette input the store starts with
// the native block alone, exact. Before a step that would end its exactness
// the caller asks guardExactness: the slots so far become RGBA and the step
// and every later one draw on RGBA alone. When the colours change after
// drawing began (keepBoth), both blocks are drawn on from then on, and
// settle drops the native block once it is no longer exact.
//
// Failures return 1 with `failure` set (OutOfMemory, or Internal when the
// store's own invariant broke); afterwards the store is not used again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/animation.h"
#include "core/canvas_layout.h"
#include "core/failure.h"
#include "core/native_rgba.h"
#include "core/rect.h"
#include "reader/compose.h"

namespace kinetrim {

// Where a slot may differ from zero: a few rectangles, which may overlap.
// Frames that touch small places far apart (opposite corners) keep small
// rectangles, so copies between slots cost what the frames touched, not
// the canvas between them.
struct DirtyRegion {
    static constexpr int kMaxRects = 4;
    PixelRect rects[kMaxRects];
    int count = 0;
};

// Adds r: merged with each rectangle it meets; beside the others while there
// is room, else into the rectangle whose growth is least.
void addDirty(DirtyRegion& region, const PixelRect& r) noexcept;

// How a rectangle is cleared to transparent in the native layout: with
// `pixel` (its first bytes_per_pixel bytes) when has_pixel, else not at
// all; `exact` is false when the cleared pixels would not read as
// transparent.
struct NativeClear {
    bool has_pixel = false;
    std::uint8_t pixel[4] = {};
    bool exact = true;
};

struct CanvasStore {
    Animation* animation = nullptr;  // owns the blocks
    std::uint8_t colour_type = 0;
    bool encoder_blocks = false;  // keep only the block the encoder reads
    CanvasLayout native, rgba;    // the slots' geometry in each block
    // The blocks drawn on.
    bool keep_native = false, keep_rgba = false;

    std::uint32_t current_slot = 0;
    bool next_prepared = false;  // the slot after the current one holds its base
    DirtyRegion dirty_current, dirty_next;

    // The blocks, with the `fixed_bytes` the load holds besides, may take
    // `budget_bytes`; an allocation beyond fails before it is made, blaming
    // OverLimits in animation->failure.
    std::uint64_t budget_bytes = UINT64_MAX;
    std::uint64_t fixed_bytes = 0;

    // The frame-by-frame decode keeps two slots per block, used in turn:
    // slot k lives where slot k - 2 did. Where a slot may differ from the
    // slot before it is tracked, so that preparing the next slot copies only
    // that (its place holds the slot before the current one); slots 0 and 1
    // count as different everywhere. `drawn` is what the frame being
    // composed changed in the current slot.
    bool ring = false;
    PixelRect changed_current, changed_next, drawn;
};

// Sets the geometry of a width x height canvas of `colour_type` and which
// blocks are kept. Returns 1 when a canvas does not fit in memory.
int startStore(CanvasStore& store, Animation& animation, std::uint32_t width, std::uint32_t height,
               std::uint8_t colour_type, bool encoder_blocks, Failure& failure) noexcept;

// Replaces the blocks with `slots` zero-filled slots each (and as many
// delays); the current slot becomes slot 0. Fails over the memory budget.
int allocateSlots(CanvasStore& store, std::uint64_t slots, Failure& failure) noexcept;

// Where pixel (x, y) of a slot is in each block drawn on; a window of a
// block not drawn on is empty.
CanvasWindow nativeWindow(CanvasStore& store, std::uint32_t slot, std::uint32_t x, std::uint32_t y) noexcept;
CanvasWindow rgbaWindow(CanvasStore& store, std::uint32_t slot, std::uint32_t x, std::uint32_t y) noexcept;

// The next slot starts as a copy of the current one.
void prepareNextSlot(CanvasStore& store) noexcept;

// The current slot becomes the one after it, whose base is prepared (or
// blank when not prepared).
void advanceSlot(CanvasStore& store) noexcept;

// The next slot starts blank: it is not prepared from the current one.
void blankNext(CanvasStore& store) noexcept;

// A rectangle of the current slot was drawn on.
void markDrawn(CanvasStore& store, const PixelRect& r) noexcept;

// Clears rectangle r of the current slot (whose untouched pixels are still
// zero) or of the prepared next slot to transparent. Clears
// colour.native_exact when the native block cannot say transparent there.
void clearCurrentOnZeros(CanvasStore& store, const PixelRect& r, const NativeClear& clear,
                         ColourState& colour) noexcept;
void clearNext(CanvasStore& store, const PixelRect& r, const NativeClear& clear, ColourState& colour) noexcept;

// Whether only the native block of gray, RGB or palette input is drawn on.
bool nativeAlone(const CanvasStore& store) noexcept;

// Before a step that keeps the native block exact only when `keeps`: when
// it does not and the native block is drawn on alone, the slots so far
// become RGBA by `colour` and the native block is dropped.
int guardExactness(CanvasStore& store, bool keeps, ColourState& colour, Failure& failure) noexcept;

// The colours of native pixels changed from `before`: the slots so far
// become RGBA by them and both blocks are drawn on from here on.
int keepBoth(CanvasStore& store, const NativeToRgba& before, Failure& failure) noexcept;

// After a step: of two blocks, an inexact native one is dropped. The native
// block alone must still be exact.
int settle(CanvasStore& store, const ColourState& colour, Failure& failure) noexcept;

// At the end of a successful load of two blocks, the encoder reads the
// exact native one: the RGBA block goes.
void finishStore(CanvasStore& store) noexcept;

}  // namespace kinetrim
