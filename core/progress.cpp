/*
 * Turns a job's position into a bar position and a percentage text. A plan fixes the scale from
 * the frame count, and each later step uses it for both outputs.
 */
#include "core/progress.h"

namespace kinetrim {

std::string percentText(std::uint64_t position, std::uint64_t maximum) {
    // position <= 48 * 2^32, so 100 * position cannot overflow 64 bits.
    const std::uint64_t number = maximum == 0 ? 0 : position * 100 / maximum;
    return std::to_string(number) + " %";
}

void reportPercent(ProgressSink& progress, std::uint32_t position, std::uint32_t maximum) {
    progress.setPosition(position);
    progress.setText(percentText(position, maximum));
}

ProgressScale progressScale(std::uint32_t num_frames) noexcept {
    ProgressScale scale;
    scale.maximum = 48 * (static_cast<std::uint64_t>(num_frames) + 1);
    // Adding 1 keeps the quotient within 32 bits and the divisor above zero: 99 frames give
    // maximum 4800 and divisor 1, while 89478485 frames give 4294967328 and divisor 2.
    scale.divisor = scale.maximum / UINT32_MAX + 1;
    return scale;
}

void setScaledPosition(ProgressSink& progress, const ProgressScale& scale, std::uint64_t position) noexcept {
    progress.setPosition(static_cast<std::uint32_t>(position / scale.divisor));
}

ProgressPlan progressPlan(std::uint32_t frames) noexcept {
    ProgressPlan plan;
    plan.frames = frames;
    plan.scale = progressScale(frames);
    return plan;
}

void reportStep(ProgressSink& progress, const ProgressPlan& plan, std::uint64_t position) {
    // Only the bar position is divided; the text uses the unscaled one.
    setScaledPosition(progress, plan.scale, position);
    progress.setText(percentText(position, plan.scale.maximum));
}

}  // namespace kinetrim
