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

void Touch(unsigned char* from, unsigned char* to, size_t page) noexcept {
    for (volatile unsigned char* p = from; p < to; p += page) {
        *p = 0;
    }
}

}  // namespace

void ReadyPagesForWriting(void* at, size_t bytes) noexcept {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(at);
    // Only whole pages inside the range: a page it shares with memory in use
    // is that memory's, and faults in with it.
    const uintptr_t first = (start + page - 1) & ~(uintptr_t{page} - 1);
    const uintptr_t last = (start + bytes) & ~(uintptr_t{page} - 1);
    if (bytes == 0 || first >= last) {
        return;
    }
    unsigned char* from = reinterpret_cast<unsigned char*>(first);
    unsigned char* to = reinterpret_cast<unsigned char*>(last);
#if defined(MADV_POPULATE_WRITE)
    if (!cannotPopulate.load(std::memory_order_relaxed)) {
        if (Retried([&] { return madvise(from, last - first, MADV_POPULATE_WRITE); }) == 0) {
            return;
        }
        if (errno != EINVAL) {
            return;  // no memory for them now: each faults in when written, as without
        }
        cannotPopulate.store(true, std::memory_order_relaxed);  // a kernel without it
    }
#endif
    Touch(from, to, page);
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
