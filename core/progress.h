// The progress contract between the core and a front end.
//
// The core moves a bar through setRange/setPosition and sets the short text
// beside it ("2 %", "Done", "Error" or empty). Calls come from the thread
// that runs the job and from threads the job starts (the streaming path's
// decoding ahead), so a sink must be safe to call from any thread; one that
// owns a window's controls passes the values to the window's own thread
// without waiting for it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kinetrim {

class ProgressSink {
public:
    virtual void setRange(std::uint32_t maximum) = 0;
    virtual void setPosition(std::uint32_t position) = 0;
    virtual void setText(std::string_view text) = 0;  // ASCII

protected:
    ~ProgressSink() = default;
};

// A sink that shows nothing.
class NullProgress final : public ProgressSink {
public:
    void setRange(std::uint32_t) override {}
    void setPosition(std::uint32_t) override {}
    void setText(std::string_view) override {}
};

// "97 %": the whole-number part of 100 * position / maximum, a blank and "%".
// Computed in 64 bits; a maximum of 0 shows "0 %".
std::string percentText(std::uint64_t position, std::uint64_t maximum);

// Sets the position and its percentage text in one step.
void reportPercent(ProgressSink& progress, std::uint32_t position, std::uint32_t maximum);

// Once the frames are prepared, positions are counted in units of 48 per
// slot; for animations so long that the range would not fit the sink's 32
// bits, the bar moves in coarser steps while the texts keep the exact
// percentages.
struct ProgressScale {
    std::uint64_t maximum = 48;  // 48 * (N + 1)
    std::uint64_t divisor = 1;
};

ProgressScale progressScale(std::uint32_t num_frames) noexcept;
void setScaledPosition(ProgressSink& progress, const ProgressScale& scale, std::uint64_t position) noexcept;

// Where the bar stands at each step of one job. Until the frames are
// prepared the range is kLoadRange (the job and the front ends set it): the
// reader moves to kAnimationControl on acTL and to kLoaded at the end of its
// load. Frame preparation then sets the range of the N frames it kept, and
// the positions that follow are this plan's.
struct ProgressPlan {
    static constexpr std::uint32_t kLoadRange = 48;
    static constexpr std::uint32_t kAnimationControl = 1;  // "2 %"
    static constexpr std::uint32_t kLoaded = 2;            // "4 %"

    std::uint64_t frames = 0;  // N, the frames kept
    ProgressScale scale;

    std::uint64_t prepared() const noexcept { return 2 * (frames + 1); }
    std::uint64_t defaultImage() const noexcept { return 2 * frames + 47; }
    std::uint64_t firstFrame() const noexcept { return 2 * frames + 92; }
    // Step j (1 .. N-1) has chosen frame j+1.
    std::uint64_t step(std::uint64_t j) const noexcept { return 2 * frames + 137 + 45 * (j - 1); }
    std::uint64_t done() const noexcept { return scale.maximum; }  // "100 %"
};

ProgressPlan progressPlan(std::uint32_t frames) noexcept;

// Moves to `position` of the plan, with its percentage text.
void reportStep(ProgressSink& progress, const ProgressPlan& plan, std::uint64_t position);

}  // namespace kinetrim
