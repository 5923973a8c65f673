// The progress contract between the core and a front end.
//
// The core moves a bar through setRange/setPosition and sets the short text
// beside it ("2 %", "Done", "Error" or empty). Every call happens on the
// thread that runs the job; an implementation need not be thread-safe.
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

}  // namespace kinetrim
