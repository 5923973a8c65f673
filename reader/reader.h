// Loading a PNG or APNG into an Animation of composed canvases.
//
// loadAnimation walks the file's chunks once, front to back, and composes
// every frame onto full canvases by the APNG dispose and blend rules, in the
// input's own layout (native) and as RGBA; RGBA input keeps no native block
// and gray+alpha input no RGBA block. Every slot starts zero-filled.
// Returns 0 when the walk reached IEND and the number of fcTL chunks equals
// acTL num_frames (0 without acTL); 1 otherwise, with animation.failure
// giving the reason in words for users and its blame: CannotRead when the
// input cannot be opened; BadFile for a file cut short ("file ends before
// IEND"), a structural fault (IHDR values, acTL or fcTL misplaced or of the
// wrong size, a frame outside the canvas or without image data, a chunk type
// that is not four letters, a PLTE or tRNS after image data or a second one,
// a chunk type that begins with an upper-case letter and is not handled
// here: an unknown critical chunk or a second IHDR) or image data that
// inflates to fewer bytes than its frame needs; OverLimits for a canvas over
// Limits::max_pixels or canvas blocks over the memory budget; OutOfMemory
// when memory cannot be had; Internal when an invariant of the reader itself
// broke. Sequence numbers and data after a frame's rows are not checked;
// wrong CRCs, image streams broken after the rows their frames needed, and
// data after IEND do not make the load fail but are counted in
// animation.damage. On failure the Animation may own buffers; the caller
// releases them. Progress: position 1 and "2 %" at acTL, position 2 and
// "4 %" at the end of every load that opened its input.
//
// By default both canvas blocks are filled as described above. The
// encoder's load (CanvasBlocks::EncoderInput) keeps only the block
// chooseEncoderInput picks: gray, RGB and palette input compose into the
// native block alone while native_canvas_exact holds; when a frame or a
// BACKGROUND disposal is about to end exactness, the slots composed so far
// are turned into RGBA, the native block is dropped, and that frame and
// every later one are composed as RGBA. The file is still read once, front
// to back. The RGBA pixels equal those of the default load except for the
// colour of fully transparent pixels. The block that is not kept is empty.
//
// Thread safety: independent loads may run at once on different Animations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "core/animation.h"
#include "core/chunk_stream.h"
#include "core/frame_files.h"
#include "core/limits.h"
#include "core/progress.h"
#include "reader/frame_source.h"

namespace kinetrim {

enum class CanvasBlocks {
    Both,          // native and RGBA, as far as the colour type has them
    EncoderInput,  // only the block the encoder will read
};

// A file over `limits` fails before its canvases are allocated, with
// animation.failure blaming OverLimits and naming the limit: a canvas of
// more than max_pixels, or canvases (with the rows of one frame) that need
// more than the memory budget.
struct LoadOptions {
    CanvasBlocks blocks = CanvasBlocks::Both;
    // Which ancillary chunks go into animation.kept: of the colour chunks
    // the first of each type before the image data, of the metadata chunks
    // every one before IEND.
    ChunkTypeSet keep = kColourChunks;
    Limits limits;
    // Also keep every image as the file stores it, in *stored (reset first)
    // and look for partly transparent pixels blended OVER partly transparent
    // ones. Costs the stored images' RGBA bytes. Memory that cannot be had for
    // them, or a PLTE or tRNS after image data, only leaves them out.
    StoredImages* stored = nullptr;
    // When set, the animation is these PNG files as its frames, and the
    // data or path handed to the load is not read (see FrameFiles).
    const FrameFiles* frame_files = nullptr;
};

int loadAnimation(const std::filesystem::path& input_path, Animation& animation, ProgressSink& progress,
                  const LoadOptions& options = {});

// The same for a file image in memory.
int loadAnimationFromMemory(const std::uint8_t* data, std::size_t size, Animation& animation, ProgressSink& progress,
                            const LoadOptions& options = {});

// Decoding one slot at a time (a FrameSource over a ring of two slots), for animations whose canvas blocks would not
// fit in memory: only the current slot and the one before it are kept per
// layout. The walk, its checks, its failures (with the same Failure) and
// its progress reports are those of loadAnimationFromMemory, and every slot
// holds what that load's block of both layouts holds there. The Animation
// receives everything but whole canvas blocks: sizes, frame and play
// counts, first_slot, delays (once acTL is read), palette, trns and, at the
// end, palette_count, trns_length and native_canvas_exact.
//
// Slots come in order, from first_slot (a blank slot 0 is not handed out) to
// num_frames; a slot's canvases stay readable until the next call. The data
// must stay in place while the decoder is used.
// Each as far as the colour type has it; the only layout of gray+alpha and
// of RGBA input is always kept.
struct SlotLayouts {
    bool native = true;
    bool rgba = true;
};

struct SlotDecoder {
    std::unique_ptr<FrameSource> source;
};

// Where a source composes: with `ring`, two slots of the `layouts` asked
// for (the slot decoder); else the whole canvas block of `options.blocks`
// (a load).
struct SourceStore {
    bool ring = false;
    SlotLayouts layouts;
};

// Opens the frame source for the format of `input` (its first bytes tell):
// reads the header into `animation`. Returns 0, or 1 with the source ended
// and animation.failure set ("not a PNG file" for a format no reader
// knows). `source` is then set whenever memory could be had for it.
int openFrameSource(std::unique_ptr<FrameSource>& source, ByteSource input, std::uint64_t size, Animation& animation,
                    ProgressSink& progress, const LoadOptions& options, const SourceStore& store) noexcept;

// Reads the signature and IHDR. Returns 0, or 1 with animation.failure
// set (the load has then ended, as a failed load ends).
// `options` as for a load, but for `blocks`: the limits hold, and with
// `stored` the stored images are kept (they grow with the frames).
int openSlotDecoder(SlotDecoder& decoder, const std::uint8_t* data, std::size_t size, Animation& animation,
                    ProgressSink& progress, const SlotLayouts& layouts = {}, const LoadOptions& options = {}) noexcept;

// Ready: `out` describes the next slot. End: the walk reached IEND with
// every frame in place. Failed: animation.failure says why; slots handed
// out before do not make a valid animation.
SlotStatus decodeNextSlot(SlotDecoder& decoder, DecodedSlot& out) noexcept;

// Stops composing the native layout of gray, RGB and palette input (once it
// is no longer exact, nothing needs it).
void dropNativeLayout(SlotDecoder& decoder) noexcept;

// The memory a load of the whole file for the encoder holds at most, from
// IHDR and acTL alone: (acTL num_frames + 1) slots, one without acTL, each a
// canvas of width x height pixels in the widest layout its frames may need
// (2 bytes a pixel for gray+alpha, 4 for every other colour type: gray, RGB
// and palette frames may turn into RGBA), with its delay, and about two
// canvases of rows. Both the choice between the in-memory and the streaming
// path and the command line's memory plan go by it. Reads only the chunks
// up to acTL or the first image data; nothing is decoded or allocated.
// Returns 0 with `bytes` set (saturating at UINT64_MAX), or 1 when the
// header cannot be read (not a PNG, no such file, cut short): the load will
// fail, and `bytes` is 0.
int estimateCanvasBlockBytes(const std::filesystem::path& input_path, std::uint64_t& bytes) noexcept;
int estimateCanvasBlockBytes(const std::uint8_t* data, std::size_t size, std::uint64_t& bytes) noexcept;
// The same for frames from files, from the first file.
int estimateCanvasBlockBytes(const FrameFiles& frames, std::uint64_t& bytes) noexcept;

// The same estimate with its parts: one canvas in that widest layout
// (saturating at UINT64_MAX) and the number of slots.
struct CanvasBlockEstimate {
    std::uint64_t canvas = 0;
    std::uint64_t slots = 0;
    std::uint64_t bytes = 0;  // as estimateCanvasBlockBytes gives it
};
int estimateCanvasBlock(const std::filesystem::path& input_path, CanvasBlockEstimate& estimate) noexcept;
int estimateCanvasBlock(const std::uint8_t* data, std::size_t size, CanvasBlockEstimate& estimate) noexcept;

}  // namespace kinetrim
