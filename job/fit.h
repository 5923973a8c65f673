// Fitting a loaded animation to a target: which steps its failed rules need,
// with what parameters, in which order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/animation.h"
#include "core/failure.h"
#include "core/fit_step.h"
#include "core/limits.h"
#include "job/job.h"
#include "job/targets.h"

namespace kinetrim {

// The facts the target's rules see in a loaded animation, as its output
// would state them before the encoder merges anything: its canvas, frames,
// delays and plays. The size is not known yet (0) and the colour type and
// default image are the encoder's to keep to (given as passing).
FileFacts factsOf(const Animation& animation, const Target& target);

// The frame rates the size rule may bring an animation down to: first to
// what the eye takes as motion, and only when colours cannot then meet the
// size with their floor, to the least that still shows the steps.
inline constexpr double kFitFramesPerSecond = 15;
inline constexpr double kFitLeastFramesPerSecond = 5;

// The bounds to fit again with, for an output of `facts` over the target's
// size limit (made within `bounds`): with the frames step, fewer frames,
// first those faster than a display shows (50 a second), then down to
// `fewest_per_second` (never under the target's minimum); with resize, among
// the target's exact sizes, the largest smaller canvas whose pixels the
// bytes say are few enough, else the smallest. Each goes as far as the
// bytes, taken to fall as the frames and the pixels do, say it must to
// reach 90 % of the limit. Unchanged `bounds`: nothing more may be taken.
FitBounds boundsForSize(const FileFacts& facts, const Target& target, FitSteps steps, FitBounds bounds,
                        double fewest_per_second = kFitFramesPerSecond);

// The bounds to fit again with when even colours cannot bring an output of
// `facts` (lossless, over the limit) within the size limit with their
// floor: with resize, the picture smaller on the same canvas, by as much as
// the bytes say it must for colours to halve the rest (at least a fifth of
// the pixels fewer; never a side under 32 pixels). Unchanged `bounds`: nothing more.
FitBounds smallerPicture(const FileFacts& facts, const Target& target, FitSteps steps, FitBounds bounds);

// Runs, in the order of FitStep, each step in `steps` that a rule of
// `target` failed by the animation needs: plays for the loops and the time
// of all loops, pad or resize for the canvas, timing for the duration of a
// loop (and of all loops, when fewer plays cannot do it), frames for the
// frame count; within `bounds` as well (frames for the frame count, resize
// for the canvas). Steps that change pixels first widen `input` to the RGBA
// block; on return `input` is the block the encoder reads. A still image
// becomes an animation (by the frames step) only where the target's frame or
// duration rule needs one; otherwise only its canvas is fitted. The size
// rule's step (colours) is not made here. Returns 0
// with `changes` appended to, or 1 with `failure` saying why (the animation
// is then not to be used).
// With `canvas_later`, for frames not held at once, only what the animation
// says of its frames is read and changed (their count, delays and plays):
// the canvas step is left in `canvas_later` for each frame as it comes (its
// change is appended as made; width 0: none), and a fit that needs the
// frames themselves (the frames step, a still image animated) returns 2
// with nothing changed.
struct CanvasPlan;  // transform/fit.h

int fitToTarget(Animation& animation, EncoderInput& input, const Target& target, FitSteps steps,
                std::vector<FitChange>& changes, Failure& failure, const FitBounds& bounds = {},
                CanvasPlan* canvas_later = nullptr);

// Checks an output made with --fit: the `size` bytes at `produced` must
// load and display what the input (`input_size` bytes at `input`) displays
// once loaded again and fitted the same way, within `bounds` (the steps are
// deterministic).
// Otherwise as verifyOutput. Returns 0, or 1 with `why` set.
int verifyFittedOutput(const std::uint8_t* input, std::size_t input_size, const std::uint8_t* produced,
                       std::size_t size, const Target& target, FitSteps steps, std::string& why,
                       const Limits& limits = {}, ChunkTypeSet keep = kColourChunks,
                       const std::uint64_t* input_digest = nullptr, FitBounds bounds = {}) noexcept;

}  // namespace kinetrim
