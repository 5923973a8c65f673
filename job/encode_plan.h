// What the encoder is asked to do with a loaded input, decided in one place
// for the block path and the streaming path alike: which layout it reads
// (the input's own, or RGBA, widened where the own one is not allowed), the
// first slot written, and the encoder's options.
#pragma once

#include <cstdint>

#include "core/animation.h"
#include "core/failure.h"
#include "encoder/encoder.h"
#include "job/job.h"

namespace kinetrim {

struct EncodePlan {
    bool native = false;           // the encoder reads the input's own layout
    std::uint8_t colour_type = 6;  // of the layout the encoder reads
    // The own layout shows every frame exactly but is not allowed: its
    // pixels are read as RGBA.
    bool widen = false;
    std::uint32_t first_slot = 0;  // the first slot written
    EncodeOptions encode;
};

// Whether the input's own layout shows every composed frame exactly, so the
// encoder may read it: always for gray+alpha, for gray, RGB and palette
// while native_canvas_exact holds, never for RGBA (whose own layout is RGBA).
bool ownLayoutExact(const Animation& animation) noexcept;

// The first slot written: without its hidden default image frame 1 is
// shown first, by every viewer.
std::uint32_t firstWrittenSlot(std::uint32_t num_frames, std::uint32_t first_slot,
                               bool drop_hidden_default_image) noexcept;

// The plan for `animation` once its frames are known (loaded, or gathered
// by the first pass of the streaming path); options.threads is resolved
// (resolveThreads). The encoder fills `stats` and
// records its failures in `failure`.
EncodePlan planEncoding(const Animation& animation, const JobOptions& options, EncodeStats& stats,
                        Failure& failure) noexcept;

}  // namespace kinetrim
