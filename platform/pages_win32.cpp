#include "pages.h"

#include <cstdint>

namespace platform {

void ReadyPagesForWriting(void* at, size_t bytes) noexcept {
    // The page size of every Windows this tool runs on. Only whole pages
    // inside the range are touched: a page it shares with memory in use is
    // that memory's.
    constexpr uintptr_t kPage = 4096;
    const uintptr_t start = reinterpret_cast<uintptr_t>(at);
    const uintptr_t first = (start + kPage - 1) & ~(kPage - 1);
    const uintptr_t last = (start + bytes) & ~(kPage - 1);
    for (uintptr_t p = first; p < last; p += kPage) {
        *reinterpret_cast<volatile unsigned char*>(p) = 0;
    }
}

// Windows has no call that starts a range's writeback without waiting for
// it: the flush to disk at the end does all of it.
void StartWriteback(FILE*, uint64_t, uint64_t) noexcept {}

}  // namespace platform
