#include "core/block.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kinetrim {

bool beyondCommitLimit(std::uint64_t bytes) noexcept {
#ifdef _WIN32
    // Windows charges every byte of a block against the commit limit; a
    // larger request fails, or at best makes the system grow its page file
    // for a block it would thrash on. Asking anyway is not free under wine,
    // which keeps a page-table byte per 4 KB of every failed reservation:
    // the damaged sizes of a long run add up to gigabytes.
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) != 0 && bytes > status.ullTotalPageFile;
#else
    (void)bytes;
    return false;
#endif
}

}  // namespace kinetrim
