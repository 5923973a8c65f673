// Writing an optimized PNG or APNG from composed canvases.
//
// writeOptimized prepares the frames (transparent colours cleared, identical
// frames merged), reduces the colour type, and writes every frame as the
// smallest of its candidate encodings, to the sink: a file or memory. It
// rewrites the input's `canvases` and `delays` in place; nothing should read
// them afterwards.
// The chunks the input kept are written right after IHDR, the colour chunks
// first, each group in the order read; with an iCCP or cICP among them the
// output colour type stays in the family of the input's own colour type
// (gray: 0 and 4; colour: 2, 3 and 6), as a profile describes only one.
//
// Returns 0 when the output was written completely, 1 otherwise: working
// memory could not be had, the output could not be created, or a write or
// the final close failed. On failure no output file is left behind and a file
// that already stood at the output path is untouched.
//
// Thread safety: independent runs may proceed at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/animation.h"
#include "core/colour_type_set.h"
#include "core/failure.h"
#include "core/limits.h"
#include "core/native_rgba.h"
#include "core/progress.h"
#include "core/rect.h"
#include "encoder/colour_reduction.h"

namespace kinetrim {

struct EncodeStats {
    std::uint64_t output_bytes = 0;
    std::uint32_t frames_written = 0;  // fcTL chunks written (0 for a still image)
    std::uint8_t colour_type = 0;      // output colour type
    std::uint8_t bit_depth = 8;        // output bit depth: below 8 only for small palettes under max_compression
    std::uint64_t default_bytes = 0;   // what the file would be without max_compression
};

struct StrongCache;  // encoder/max_compress.h

struct EncodeOptions {
    // Threads for the candidate compressions (0 or 1: all on the caller, in
    // the sequential order). The bytes written do not depend on it.
    unsigned threads = 1;
    bool max_compression = false;  // recompress each winner with a stronger deflate
    // With max_compression: results of the stronger encoders to reuse for
    // repeated images, shared with other runs (e.g. writeInputStructure);
    // the run keeps its own when null. The bytes do not depend on it.
    StrongCache* strong_cache = nullptr;
    EncodeStats* stats = nullptr;  // filled on success when set
    // Filled on failure when set: OutOfMemory, CannotWrite with the system's
    // reason, or Internal.
    Failure* failure = nullptr;
    // When set, its deadline is checked between frames: once it has passed
    // the run fails (Blame::OverLimits, Limit::Deadline).
    const Limits* deadline = nullptr;

    // Rules of where the file goes (a platform's upload rules); the defaults
    // constrain nothing. The output colour type is one of
    // `allowed_colour_types` or the type of `canvases` (see reduceColourType),
    // and merging identical frames leaves at least `min_frames` frames.
    ColourTypeSet allowed_colour_types = kAnyColourType;
    std::uint32_t min_frames = 0;
    // A palette of an animation keeps an entry for the key (see
    // reduceColourType): for frames whose colours were chosen to fit one,
    // such as lossy output. Exact frames of 256 opaque colours stay a full
    // palette without it.
    bool palette_keeps_key = false;
    // The memory the run may plan for (0: no bound but its own): the steps
    // built ahead on the workers take at most a quarter of it, at least one
    // step. The bytes written do not depend on it.
    std::uint64_t memory_budget = 0;
};

// What one run encodes: the composed canvases of an animation, in the
// layout of `colour_type` (see core/animation.h for the slots).
struct EncodeInput {
    std::uint8_t* canvases = nullptr;  // num_frames + 1 slots; rewritten in place
    FrameDelay* delays = nullptr;      // num_frames + 1 entries; rewritten in place
    // When set, num_frames + 1 entries, rewritten in place: slot k (from 2)
    // differs from slot k-1 only within changed[k]. Any rectangle holding
    // every change will do; the bytes written do not depend on it, only the
    // work does.
    PixelRect* changed = nullptr;
    std::uint32_t width = 0, height = 0;
    std::uint8_t colour_type = 6;  // of the canvases' layout: 0, 2, 3, 4 or 6
    std::uint32_t first_slot = 0;  // 0 or 1
    std::uint32_t num_frames = 0;
    std::uint32_t num_plays = 0;
    PaletteView palette;  // the input's palette and transparency
    // The input's chunks that the output keeps as they are, and the input
    // file's own colour type (from IHDR), whose family they may bind.
    const KeptChunks* kept = nullptr;
    std::uint8_t input_colour_type = 6;
};

// Where the file goes.
struct OutputSink {
    std::filesystem::path path;  // written through a temporary file beside it
    // When set, the file's bytes are appended here and no file is written.
    std::vector<std::uint8_t>* memory = nullptr;
};

// The input of a loaded animation whose canvases in `canvases` have the
// layout of `colour_type` (see chooseEncoderInput).
EncodeInput encodeInputOf(Animation& animation, std::uint8_t* canvases, std::uint8_t colour_type) noexcept;

struct ChunkWriter;

// The output colour types the kept chunks allow: with an iCCP or cICP the
// family of `input_colour_type` (gray 0 and 4, colour 2, 3 and 6), all
// otherwise.
ColourTypeSet keptChunkFamily(const KeptChunks* kept, std::uint8_t input_colour_type) noexcept;

// Writes the kept chunks with fresh CRCs: the colour chunks first, then the
// metadata chunks, each group in the order read. Nothing when `kept` is null.
void writeKeptChunks(ChunkWriter& writer, const KeptChunks* kept) noexcept;

int writeOptimized(EncodeInput& input, const OutputSink& sink, ProgressSink& progress,
                   const EncodeOptions& options = {});

// The encoding of frames that are not held at once. They have been prepared
// and reduced as writeOptimized prepares and reduces a block (transparent
// colours cleared, identical frames merged, pixels in the reduced layout),
// and come one at a time from a feed. The run holds only the slots its steps
// read (a few more than the steps it builds ahead) and writes the bytes
// writeOptimized writes for the same frames.
// Slots are asked for a few before the run reads them, so that a feed can
// write them on a thread of its own meanwhile.
class FrameFeed {
public:
    // Asks for slot `slot` (packed rows of width * bytes_per_pixel bytes) in
    // `canvas`. Slots are asked for in order, first_slot to num_frames, each
    // once, on the run's thread; the feed may write `canvas` until ready()
    // for that slot returns. Returns 0, or 1 when the frame cannot be had:
    // the run then fails.
    virtual int fill(std::uint32_t slot, std::uint8_t* canvas) noexcept = 0;

    // Returns once every slot asked for through `slot` is in its canvas: 0,
    // or 1 when one of them cannot be had (the run then fails).
    virtual int ready(std::uint32_t slot) noexcept = 0;

    // Called when the run ends, whatever its outcome, before its canvases
    // are released: returns once the feed writes into none of them.
    virtual void finish() noexcept = 0;

protected:
    ~FrameFeed() = default;
};

struct PreparedAnimation {
    std::uint32_t width = 0, height = 0;
    std::uint32_t first_slot = 0;
    std::uint32_t num_frames = 0;  // after merging
    std::uint32_t num_plays = 0;
    const FrameDelay* delays = nullptr;  // num_frames + 1 entries, merged; entry 0 unused
    // When set, num_frames + 1 entries: written frame k (from 2) differs
    // from frame k-1 only within changed[k] (see EncodeInput).
    const PixelRect* changed = nullptr;
    ColourReduction reduction;
    const KeptChunks* kept = nullptr;  // the input's chunks the output keeps
};

// The canvases a run of writeOptimizedFrames over `num_frames` frames holds
// whatever its budget: the fed slots and the difference images of the one
// step it always builds. Steps built ahead come on top, within a quarter of
// EncodeOptions::memory_budget; compressed streams grow with their output.
std::uint64_t fedRunCanvases(std::uint32_t num_frames) noexcept;

// Sets the progress range itself, as frame preparation does in
// writeOptimized; fails as writeOptimized does, and when the feed fails
// (Blame::BadFile, "the input changed while it was read").
int writeOptimizedFrames(const PreparedAnimation& prepared, FrameFeed& feed, const OutputSink& sink,
                         ProgressSink& progress, const EncodeOptions& options = {});

}  // namespace kinetrim
