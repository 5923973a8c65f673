// Policy caps on what one run takes on, apart from the format's own checks.
//
// A file over a cap fails before anything large is allocated, with
// Blame::OverLimits and a reason that names the cap and the option that
// raises it. The dialogs use the defaults; the command line sets them from
// --max-pixels and --memory.
#pragma once

#include <cstdint>

namespace kinetrim {

struct Limits {
    // Largest canvas, in pixels (width * height).
    std::uint64_t max_pixels = std::uint64_t{1} << 27;
    // Memory the run may plan for, in bytes: decides how many files -j starts
    // at once. 0: half of the physical memory.
    std::uint64_t memory_budget = 0;
};

// The memory budget in bytes: memory_budget, or half of the physical
// memory when that is 0 (1 GiB when the system does not say).
std::uint64_t memoryBudgetBytes(const Limits& limits) noexcept;

}  // namespace kinetrim
