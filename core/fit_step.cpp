/*
 * Names the fit steps and parses a comma-separated list of those names into a bit set, matching
 * against the same names, so the two directions agree.
 */
#include "core/fit_step.h"

namespace kinetrim {

const char* fitStepName(FitStep step) noexcept {
    switch (step) {
        case FitStep::Plays:
            return "plays";
        case FitStep::Pad:
            return "pad";
        case FitStep::Timing:
            return "timing";
        case FitStep::Frames:
            return "frames";
        case FitStep::Resize:
            return "resize";
        case FitStep::Colours:
            return "colours";
    }
    return "";
}

int parseFitSteps(std::string_view text, FitSteps& steps) {
    FitSteps out = 0;
    std::size_t pos = 0;
    // With <=, an empty text or a trailing comma still yields an empty name, which matches no
    // step: "plays," fails.
    while (pos <= text.size()) {
        std::size_t end = text.find(',', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view name = text.substr(pos, end - pos);
        bool known = false;
        for (unsigned i = 0; i < kFitStepCount; ++i) {
            const FitStep step = static_cast<FitStep>(i);
            if (name == fitStepName(step) || (step == FitStep::Colours && name == "colors")) {
                out |= fitStepBit(step);
                known = true;
            }
        }
        if (!known) return 1;
        pos = end + 1;
    }
    // Assigned only after every name matched; "pad,colors" gives 2 | 32 = 34.
    steps = out;
    return 0;
}

}  // namespace kinetrim
