// Fitting an animation to a platform's rules: steps from composed frames to
// composed frames, each a visible change that is asked for and says what it
// did, from the least visible to the most.
//
// The steps work on an Animation as a load leaves it. The ones that touch
// pixels (pad, frames, resize) need its canvases in the RGBA block
// (rgba_canvases, 4 bytes per pixel, num_frames + 1 slots; see
// widenToRgba in the job) and leave them there. Each replaces what it
// changes and leaves everything else as it was; on failure (no memory, or
// input they do not take) the animation is unchanged. A step never reads a
// file and keeps no state between calls, so calls on different animations
// may run at once.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/animation.h"
#include "core/fit_step.h"

namespace kinetrim {

// ---- plays ----

// The play count nearest to `plays` (0: forever) that the rule allows: at
// least min_loops, at most max_loops (0: no bound), with plays x
// loop_seconds at most max_total_seconds (0: no bound). Forever becomes the
// largest such count. When no count meets every bound, min_loops (at least 1).
std::uint32_t fittedPlays(std::uint32_t plays, double loop_seconds, std::uint32_t min_loops, std::uint32_t max_loops,
                          double max_total_seconds) noexcept;

// Sets num_plays. Returns true when it changed, with `change` saying how.
bool fitPlays(Animation& animation, std::uint32_t plays, FitChange& change);

// ---- timing ----

// One loop's duration: the delays of slots 1 .. num_frames, in seconds.
double loopSeconds(const Animation& animation) noexcept;

// The duration nearest to `seconds` that the rule allows, in milliseconds:
// from min_seconds to max_seconds (0: no bound), in whole seconds when
// `whole`.
std::uint64_t fittedLoopMillis(double seconds, double min_seconds, double max_seconds, bool whole) noexcept;

// Scales every delay of slots 1 .. num_frames by one factor so that one loop
// lasts exactly `millis` milliseconds: each frame ends at its old end scaled
// and rounded to a millisecond (a loop without duration is shared out
// evenly). Delays stay fractions, reduced where they can be. Returns 0, or 1
// for a still image or a frame longer than 65.535 s after scaling.
int scaleDelays(Animation& animation, std::uint64_t millis, FitChange& change);

// ---- frames ----

struct FramesRule {
    std::uint32_t min_frames = 0;  // 0: none
    std::uint32_t max_frames = 0;  // 0: none
    // Neighbours whose largest change of one sample (alpha included; fully
    // transparent pixels are all alike) is at most this count as nearly
    // identical.
    std::uint8_t near_threshold = 8;
};

// Brings the animation frames (slots 1 .. num_frames) into the rule's range:
// over the maximum, identical neighbours merge first (all of them, as the
// encoder would), then nearly identical ones while over the maximum (each
// frame compared with the one shown before it), then frames are dropped
// evenly; a merged or dropped frame's delay is added to the frame
// before it, so one loop lasts as long as before, exactly where the sums fit
// the delay fields. Frame 1 always stays, and merging stops at the minimum.
// Under the minimum the longest frames are shown twice, each half as long:
// nothing visible changes. Needs the RGBA block. Returns 0 (with `changed`
// telling whether anything did), or 1 for a still image or canvases not in
// the RGBA block.
int fitFrames(Animation& animation, const FramesRule& rule, bool& changed, FitChange& change);

// Makes a still image (no animation frames) an animation of one frame that
// shows it for `millis` milliseconds, played once: the default image is that
// frame, so as displayed nothing changes. Needs the RGBA block (one slot).
// Returns 0, or 1 for an animation, a block not there, a zero duration or
// short memory.
int animateStill(Animation& animation, std::uint64_t millis) noexcept;

// The largest change of one sample between two RGBA canvases of `pixels`
// pixels; pixels with alpha 0 in both count as equal.
std::uint8_t largestChange(const std::uint8_t* a, const std::uint8_t* b, std::size_t pixels) noexcept;

// ---- pad and resize ----

struct CanvasRule {
    // At most max_width x max_height (0: no bound), the longer side at least
    // min_longer_side; or, when `sizes` is not empty, exactly one of them.
    std::uint32_t max_width = 0, max_height = 0, min_longer_side = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
};

// How a canvas becomes one the rule allows: the picture scaled to
// scaled_width x scaled_height (the same as the canvas when not resized),
// then centred on a transparent canvas of width x height.
struct CanvasPlan {
    std::uint32_t scaled_width = 0, scaled_height = 0;
    std::uint32_t width = 0, height = 0;
    bool resized() const noexcept { return scaled_width != 0; }
};

// The least visible way to `rule` for a width x height canvas: nothing when
// it passes; padding alone when `pad` allows it and the picture fits the
// allowed canvas as it is; else, when `resize` allows, scaling that keeps the
// aspect ratio (down to fit, up only to reach a minimum side), then padding
// to an exact size. Returns 0 with `plan` filled (width 0: nothing to do), or
// 1 when the allowed steps cannot reach the rule.
int planCanvas(std::uint32_t width, std::uint32_t height, const CanvasRule& rule, bool pad, bool resize,
               CanvasPlan& plan) noexcept;

// What carrying out `plan` on a w x h canvas changes, as a fit change.
FitChange canvasChange(std::uint32_t w, std::uint32_t h, const CanvasPlan& plan);

// Carries out a plan: the resize (resizeCanvases) and then the padding
// (padCanvases). Returns 0, or 1 as they do.
int applyCanvasPlan(Animation& animation, const CanvasPlan& plan, std::vector<FitChange>& changes);

// Centres every slot on a transparent canvas of width x height, which is at
// least as large both ways; no pixel changes. Needs the RGBA block. Returns
// 0, or 1 when it is not there, the canvas is smaller or memory is short.
int padCanvases(Animation& animation, std::uint32_t width, std::uint32_t height) noexcept;

// Resamples every slot to width x height (both at least 1): in linear light
// on premultiplied alpha, so edges against transparency get no dark fringe
// and fully transparent pixels give no colour; by area averaging when
// shrinking and a cubic filter when growing. Needs the RGBA block. Returns
// 0, or 1 when it is not there or memory is short.
int resizeCanvases(Animation& animation, std::uint32_t width, std::uint32_t height) noexcept;

}  // namespace kinetrim
