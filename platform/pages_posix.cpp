#include "pages.h"

#include <sys/mman.h>
#include <unistd.h>
#if defined(__linux__)
#include <fcntl.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "posix_support.h"

namespace platform {

namespace {

// Older kernels and C libraries know no MADV_POPULATE_WRITE (Linux 5.14).
#if defined(__linux__) && !defined(MADV_POPULATE_WRITE)
#define MADV_POPULATE_WRITE 23
#endif

std::atomic<bool> cannotPopulate{false};

}  // namespace

void ReadyPagesForWriting(void* at, size_t bytes) noexcept {
    static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    if (bytes == 0) {
        return;
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(at);
#if defined(MADV_POPULATE_WRITE)
    // Every page the range lies in: making a page ready changes nothing it
    // holds.
    if (!cannotPopulate.load(std::memory_order_relaxed)) {
        const uintptr_t first = start & ~(page - 1);
        const uintptr_t last = (start + bytes + page - 1) & ~(page - 1);
        if (Retried([&] { return madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE); }) == 0) {
            return;
        }
        if (errno != EINVAL) {
            return;  // no memory for them now: each faults in when written, as without
        }
        cannotPopulate.store(true, std::memory_order_relaxed);  // a kernel without it
    }
#endif
    TouchPages(start, bytes, page);
}

void StartWriteback(FILE* stream, uint64_t offset, uint64_t bytes) noexcept {
#if defined(__linux__)
    const int fd = DescriptorOf(stream);
    if (fd >= 0) {
        (void)Retried([&] {
            return sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(bytes), SYNC_FILE_RANGE_WRITE);
        });
    }
#else
    (void)stream;
    (void)offset;
    (void)bytes;
#endif
}

}  // namespace platform
