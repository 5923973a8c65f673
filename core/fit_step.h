// The steps that fit an animation to a platform's rules, by name, and what
// one of them changed: plain records that the transform floor fills and
// the front ends print.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kinetrim {

// The steps in the order they run.
enum class FitStep : std::uint8_t { Plays, Pad, Timing, Frames, Resize, Colours };
inline constexpr unsigned kFitStepCount = 6;
using FitSteps = std::uint32_t;  // bit i: FitStep i
constexpr FitSteps fitStepBit(FitStep step) noexcept {
    return FitSteps{1} << static_cast<unsigned>(step);
}
inline constexpr FitSteps kAllFitSteps = (FitSteps{1} << kFitStepCount) - 1;

// "plays", "pad", "timing", "frames", "resize", "colours".
const char* fitStepName(FitStep step) noexcept;

// "plays,pad,timing" (any order; "colors" for colours) into `steps`.
// Returns 0, or 1 when a name is not a step or the list is empty (`steps`
// is then unchanged).
int parseFitSteps(std::string_view text, FitSteps& steps);

// What a step changed, for the result line and --json: "plays forever -> 4".
struct FitChange {
    FitStep step = FitStep::Plays;
    std::string text;
};

}  // namespace kinetrim

namespace kinetrim {

// What the size rule asks of the fit beyond the target's other rules, found
// by encoding: at most `max_frames` animation frames; among a target's exact
// canvas sizes, none with a side over `max_side`; the picture's longer side
// at most `max_picture_side`, on the canvas the rules want. Zero: no bound.
struct FitBounds {
    std::uint32_t max_frames = 0;
    std::uint32_t max_side = 0;
    std::uint32_t max_picture_side = 0;
    bool operator==(const FitBounds&) const = default;
};

}  // namespace kinetrim
