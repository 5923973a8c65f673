/*
 * Works out the memory budget and keeps the run's time limit. setDeadline stores a point on the
 * steady clock, which checkDeadline later compares with the current time, along with the cancel
 * flag; either one ends up as a Limit::Deadline failure.
 */
#include "core/limits.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kinetrim {

namespace {

std::uint64_t physicalMemoryBytes() noexcept {
#ifdef _WIN32
    MEMORYSTATUSEX status = {};
    // The call fails unless the structure's size is set first.
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
#else
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    // sysconf gives -1 for an unknown value, which the casts would turn into a huge size.
    if (pages <= 0 || page_size <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
#endif
}

}  // namespace

std::uint64_t memoryBudgetBytes(const Limits& limits) noexcept {
    if (limits.memory_budget != 0) return limits.memory_budget;
    const std::uint64_t physical = physicalMemoryBytes();
    return physical != 0 ? physical / 2 : std::uint64_t{1} << 30;
}

void setDeadline(Limits& limits, double seconds) noexcept {
    limits.deadline_seconds = seconds;
    limits.deadline = std::chrono::steady_clock::time_point::max();
    // Written as a negation so that NaN also means no deadline.
    if (!(seconds > 0)) return;
    const auto now = std::chrono::steady_clock::now();
    // A deadline past the clock's range is none.
    const double room = std::chrono::duration<double>(std::chrono::steady_clock::time_point::max() - now).count();
    // Staying under half the room keeps the conversion to integer ticks and the sum from
    // overflowing.
    if (seconds < room / 2)
        limits.deadline = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(seconds));
}

int checkDeadline(const Limits& limits, Failure& failure) noexcept {
    // Tested before the deadline, so cancelling works without one; relaxed suffices as only the
    // flag itself is read.
    if (limits.cancel != nullptr && limits.cancel->load(std::memory_order_relaxed)) {
        setLimitFailure(failure, Limit::Deadline, "cancelled before the output was complete");
        return 1;
    }
    if (limits.deadline == std::chrono::steady_clock::time_point::max()) return 0;
    if (std::chrono::steady_clock::now() < limits.deadline) return 0;
    setLimitFailure(failure, Limit::Deadline, "the deadline of %.3g s passed before the output was complete",
                    limits.deadline_seconds);
    return 1;
}

}  // namespace kinetrim
