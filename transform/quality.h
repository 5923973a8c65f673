// How close a changed animation looks to the original, frame by frame.
//
// Each frame gets a quality from 0 to 100 from two measures, the lower of
// which counts:
// - structure: SSIM over 8 x 8 windows (every 4 pixels) of luma and
//   chroma (YCbCr, luma weighing 6 to each chroma plane's 1), the frame
//   composited once on black and once on white so that alpha errors count:
//   the mean over the windows, on the background where it is lower;
// - colour: the largest distance in Oklab between the mean colours of an
//   8 x 8 block in the two frames (on black and on white). A flat area
//   that changes hue keeps a high SSIM (its structure stays, and its
//   brightness moves little), and a small area is lost in a mean; this
//   catches both.
// An animation's quality is its worst frame's; the mean is over the frames.
//
// Thread safety: the functions share no state; calls may run at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/block.h"
#include "core/canvas_layout.h"
#include "core/failure.h"

namespace kinetrim {

struct FrameQuality {
    double ssim = 1;          // mean over the windows and planes, on the worse background
    double colour_error = 0;  // the worst block's distance in Oklab
    double quality = 100;     // 0..100: the lower of the two measures' scores
};

// The scores of the two measures, 0..100. SSIM 0.98 and a block mean
// off by 0.04 in Oklab (about two steps a viewer can just tell apart) score 90.
double qualityOfSsim(double ssim) noexcept;
double qualityOfColourError(double error) noexcept;

// Compares two RGBA frames of width x height pixels, rows `stride` bytes
// apart. Returns 0, or 1 when the memory for a row of sums cannot be had
// (failure then says so).
int measureFrame(const std::uint8_t* original, const std::uint8_t* result, std::uint32_t width, std::uint32_t height,
                 std::size_t stride, FrameQuality& quality, Failure& failure) noexcept;

struct QualityReport {
    double worst = 100;  // the worst frame's quality
    double mean = 100;   // over the frames measured
    double worst_ssim = 1;
    double worst_colour_error = 0;
    std::uint32_t worst_slot = 0;
    std::uint32_t frames = 0;  // measured
};

// Frames one at a time into a report, for a step that makes them in turn.
struct QualityTally {
    QualityReport report;
    double sum = 0;
    void add(const FrameQuality& frame, std::uint32_t slot) noexcept;
};

// What measuring a frame leaves for the frame after: where neither of the
// two frames changed, a window or block gives the same again.
struct QualityReuse {
    Array<double> windows;  // per window, band by band
    Array<double> blocks;   // the colour error per block, row by row
};

// measureFrame for frames measured in turn: `before_original` and
// `before_result` are the frame before, measured last with `reuse`, or both
// null for the first frame. The quality is measureFrame's.
int measureNextFrame(const std::uint8_t* original, const std::uint8_t* result, const std::uint8_t* before_original,
                     const std::uint8_t* before_result, std::uint32_t width, std::uint32_t height, std::size_t stride,
                     QualityReuse& reuse, FrameQuality& quality, Failure& failure) noexcept;

// Compares slots first .. last of two RGBA canvas blocks in `layout`
// (4 bytes per pixel). A slot equal to the one before in both blocks
// counts again with the score it had. With `slot_quality` (an entry per
// slot), each measured slot's quality is also written there. Returns 0, or
// 1 as measureFrame.
int measureAnimation(const std::uint8_t* original, const std::uint8_t* result, const CanvasLayout& layout,
                     std::uint32_t first, std::uint32_t last, QualityReport& report, Failure& failure,
                     double* slot_quality = nullptr) noexcept;

}  // namespace kinetrim
