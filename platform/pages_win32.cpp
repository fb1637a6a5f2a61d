#include "pages.h"

#include <cstdint>

namespace platform {

void ReadyPagesForWriting(void* at, size_t bytes) noexcept {
    // Each page the range lies in is touched where the range meets it, its
    // byte written back as it was, so that what the memory holds stays.
    // 4096: the page size of every Windows this tool runs on.
    constexpr uintptr_t kPage = 4096;
    const uintptr_t end = reinterpret_cast<uintptr_t>(at) + bytes;
    for (uintptr_t p = reinterpret_cast<uintptr_t>(at); p < end; p = (p | (kPage - 1)) + 1) {
        volatile unsigned char* byte = reinterpret_cast<volatile unsigned char*>(p);
        *byte = *byte;
    }
}

// Windows has no call that starts a range's writeback without waiting for
// it: the flush to disk at the end does all of it.
void StartWriteback(FILE*, uint64_t, uint64_t) noexcept {}

}  // namespace platform
