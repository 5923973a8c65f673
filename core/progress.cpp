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

}  // namespace kinetrim
