// Policy caps on what one run takes on, apart from the format's own checks.
//
// A file over a cap fails before anything large is allocated, with
// Blame::OverLimits and a reason that names the cap and the option that
// raises it. The dialogs use the defaults; the command line sets them from
// --max-pixels and --memory; the library also takes a deadline per call.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "core/failure.h"

namespace kinetrim {

struct Limits {
    // Largest canvas, in pixels (width * height).
    std::uint64_t max_pixels = std::uint64_t{1} << 27;
    // Memory the run may plan for, in bytes: decides how many files -j starts
    // at once. 0: half of the physical memory.
    std::uint64_t memory_budget = 0;
    // When the run must be done by, checked between frames (see
    // checkDeadline); the steady clock's largest value: never.
    // `deadline_seconds` is the time that was given, for the reason.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    double deadline_seconds = 0;
    // When set and true, the run stops where the deadline is checked, as
    // though it had passed (a dialog closed while its job runs).
    const std::atomic<bool>* cancel = nullptr;
};

// Limits whose deadline is `seconds` from now (0: none).
void setDeadline(Limits& limits, double seconds) noexcept;

// 0 while the deadline has not passed and the run is not cancelled; else 1
// with `failure` set (Blame::OverLimits, Limit::Deadline) unless it holds a
// failure already.
int checkDeadline(const Limits& limits, Failure& failure) noexcept;

// The memory budget in bytes: memory_budget, or half of the physical
// memory when that is 0 (1 GiB when the system does not say).
std::uint64_t memoryBudgetBytes(const Limits& limits) noexcept;

}  // namespace kinetrim
