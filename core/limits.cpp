/*
 * Works out how much memory a run may plan for, from the caller's limit or else the machine's
 * physical memory.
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
    // GlobalMemoryStatusEx fails unless the structure's size is filled in first.
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
#else
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return 0;
    // Widened before multiplying, since the product can exceed a 32-bit long.
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
#endif
}

}  // namespace

std::uint64_t memoryBudgetBytes(const Limits& limits) noexcept {
    if (limits.memory_budget != 0) return limits.memory_budget;
    const std::uint64_t physical = physicalMemoryBytes();
    return physical != 0 ? physical / 2 : std::uint64_t{1} << 30;
}

}  // namespace kinetrim
