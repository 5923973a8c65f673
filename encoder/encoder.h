// Writing an optimized PNG or APNG from composed canvases.
//
// writeOptimized prepares the frames (transparent colours cleared, identical
// frames merged), reduces the colour type, and writes every frame as the
// smallest of its candidate encodings. It rewrites `canvases` and `delays` in
// place; nothing should read them afterwards. The palette and transparency
// are read from `source` (its palette, palette_count, trns, trns_length).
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
#include "core/progress.h"

namespace kinetrim {

struct EncodeStats {
    std::uint64_t output_bytes = 0;
    std::uint32_t frames_written = 0;  // fcTL chunks written (0 for a still image)
    std::uint8_t colour_type = 0;      // output colour type
    std::uint64_t default_bytes = 0;   // what the file would be without max_compression
};

struct EncodeOptions {
    // Threads for the candidate compressions (0 or 1: all on the caller, in
    // the sequential order). The bytes written do not depend on it.
    unsigned threads = 1;
    bool max_compression = false;  // recompress each winner with a stronger deflate
    // When set, the file's bytes are appended here and no file is written.
    std::vector<std::uint8_t>* memory_output = nullptr;
    EncodeStats* stats = nullptr;  // filled on success when set
    // Filled on failure when set: OutOfMemory, CannotWrite with the system's
    // reason, or Internal.
    Failure* failure = nullptr;

    // Rules of where the file goes (a platform's upload rules); the defaults
    // constrain nothing. The output colour type is one of
    // `allowed_colour_types` or the type of `canvases` (see reduceColourType),
    // and merging identical frames leaves at least `min_frames` frames.
    ColourTypeSet allowed_colour_types = kAnyColourType;
    std::uint32_t min_frames = 0;
};

int writeOptimized(const std::filesystem::path& output_path, std::uint8_t* canvases, FrameDelay* delays,
                   std::uint32_t width, std::uint32_t height, std::uint32_t first_slot, std::uint32_t num_frames,
                   std::uint32_t num_plays, std::uint8_t colour_type, const Animation& source, ProgressSink& progress,
                   const EncodeOptions& options = {});

}  // namespace kinetrim
