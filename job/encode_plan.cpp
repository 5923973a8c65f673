/*
 * Decides which pixel layout the encoder reads and with which options, and converts the canvases
 * to RGBA where the input's own layout may not be written. chooseEncoderInput and planEncoding
 * both rest on ownLayoutExact, so the chosen block and the plan agree. When the plan says widen,
 * widenToRgba must run before encoding; it replaces the native block and redirects the input to
 * the new one.
 */
#include "job/encode_plan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/canvas_layout.h"
#include "core/limits.h"
#include "core/native_rgba.h"

namespace kinetrim {

bool ownLayoutExact(const Animation& animation) noexcept {
    return animation.colour_type == 4 || (animation.colour_type != 6 && animation.native_canvas_exact);
}

std::uint32_t firstWrittenSlot(std::uint32_t num_frames, std::uint32_t first_slot,
                               bool drop_hidden_default_image) noexcept {
    // Slot 1 exists only when there are frames; without them first_slot stands even if dropping is
    // asked for.
    return drop_hidden_default_image && num_frames > 0 ? 1 : first_slot;
}

EncodePlan planEncoding(const Animation& animation, const JobOptions& options, EncodeStats& stats,
                        Failure& failure) noexcept {
    EncodePlan plan;
    const bool exact = ownLayoutExact(animation);
    const bool allowed = allowsColourType(options.allowed_colour_types, animation.colour_type);
    plan.native = exact && allowed;
    // An exact palette input where only RGBA is allowed gives native false, widen true and colour
    // type 6. An inexact one gives false for both, as its canvases are RGBA already.
    plan.widen = exact && !allowed;
    plan.colour_type = plan.native ? animation.colour_type : 6;
    plan.first_slot = firstWrittenSlot(animation.num_frames, animation.first_slot, options.drop_hidden_default_image);
    EncodeOptions& encode = plan.encode;
    encode.threads = options.threads;
    encode.max_compression = options.max_compression;
    // The plan keeps pointers to stats, failure and options.limits, so all three must outlive its
    // use.
    encode.stats = &stats;
    encode.failure = &failure;
    encode.allowed_colour_types = options.allowed_colour_types;
    encode.min_frames = options.min_frames;
    // The file's share of the budget bounds the steps built ahead.
    encode.memory_budget = memoryBudgetBytes(options.limits) / std::max(1u, options.files_at_once);
    encode.deadline = &options.limits;
    return plan;
}

EncoderInput chooseEncoderInput(Animation& animation) noexcept {
    if (ownLayoutExact(animation)) return {animation.native_canvases.data(), animation.colour_type};
    return {animation.rgba_canvases.data(), 6};
}

int widenToRgba(Animation& animation, EncoderInput& input) noexcept {
    if (input.colour_type == 6 || input.canvases != animation.native_canvases.data()) return 0;
    const std::uint64_t slots = std::uint64_t{animation.num_frames} + 1;
    const std::uint32_t bpp = nativeBytesPerPixel(input.colour_type);
    CanvasLayout native, rgba;
    if (makeCanvasLayout(animation.width, animation.height, bpp, slots, native) != 0 ||
        makeCanvasLayout(animation.width, animation.height, 4, slots, rgba) != 0)
        return 1;
    // The block grows in place where the allocator can, so that long
    // recordings do not hold both layouts at once.
    if (rgba.block_size >= (std::uint64_t{64} << 20) && beyondCommitLimit(rgba.block_size)) return 1;
    // The native pixels stay at the front of the grown block. On failure the old block is
    // untouched and still owned by native_canvases.
    void* grown = std::realloc(animation.native_canvases.data(), rgba.block_size);
    if (grown == nullptr) return 1;
    // realloc has already taken over the old block, so ownership is dropped without freeing; a
    // reset here would free it a second time.
    static_cast<void>(animation.native_canvases.storage.release());
    animation.native_canvases.count = 0;
    animation.rgba_canvases.storage.reset(static_cast<std::uint8_t*>(grown));
    animation.rgba_canvases.count = rgba.block_size;
    std::uint8_t* block = animation.rgba_canvases.data();

    PaletteView colour;
    colour.palette = animation.palette;
    colour.palette_count = animation.palette_count;
    colour.trns = animation.trns;
    colour.trns_length = animation.trns_length;
    NativeToRgba colours;
    // Gray+alpha carries its own alpha and needs no table.
    if (input.colour_type != 4) nativeToRgbaTable(input.colour_type, colour, colours);
    // Back to front: pixel i is read at bpp * i before its four bytes are
    // written at 4 * i, and what those overwrite was read before.
    for (std::size_t i = rgba.block_size / 4; i-- > 0;) {
        const std::uint8_t* n = block + i * bpp;
        // Built apart from the block because source and target can overlap: with 3 bytes per
        // pixel, pixel 1 is read at bytes 3 to 5 and written at 4 to 7.
        std::uint8_t p[4];
        if (input.colour_type == 4) {
            p[0] = p[1] = p[2] = n[0];
            p[3] = n[1];
        } else if (input.colour_type == 2) {
            // A pixel matching the transparent key in all three channels gets alpha 0 but keeps
            // its colour.
            const bool keyed =
                colours.keyed && n[0] == colours.key[0] && n[1] == colours.key[1] && n[2] == colours.key[2];
            p[0] = n[0], p[1] = n[1], p[2] = n[2], p[3] = keyed ? 0 : 255;
        } else {
            // Gray and palette pixels are one byte, which indexes a table of ready RGBA values.
            std::memcpy(p, colours.table[n[0]], 4);
        }
        std::memcpy(block + 4 * i, p, 4);
    }
    // The caller's old pointer may be dangling after realloc, so it is replaced together with the
    // colour type.
    input = {block, 6};
    return 0;
}

}  // namespace kinetrim
