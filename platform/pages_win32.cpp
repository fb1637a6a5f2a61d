#include "pages.h"

#include <cstdint>

#include "win32_support.h"

namespace platform {

// Windows has no call that makes a range's pages ready in one go.
void ReadyPagesForWriting(void* at, size_t bytes) noexcept {
    static const uintptr_t page = [] {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        return static_cast<uintptr_t>(system.dwPageSize);
    }();
    TouchPages(reinterpret_cast<uintptr_t>(at), bytes, page);
}

// Windows has no call that starts a range's writeback without waiting for
// it: the flush to disk at the end does all of it.
void StartWriteback(FILE*, uint64_t, uint64_t) noexcept {}

}  // namespace platform
