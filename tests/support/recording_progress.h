// A progress sink that records every call, for tests of what a stage shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/progress.h"

namespace kinetrim::testing {

// Each call as "range N", "position N" or "text T", in order.
struct RecordingProgress final : ProgressSink {
    std::vector<std::string> events;
    void setRange(std::uint32_t maximum) override { events.push_back("range " + std::to_string(maximum)); }
    void setPosition(std::uint32_t position) override { events.push_back("position " + std::to_string(position)); }
    void setText(std::string_view text) override { events.push_back("text " + std::string(text)); }
};

}  // namespace kinetrim::testing
