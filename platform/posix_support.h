#pragma once

// What the POSIX files of the platform layer share: a system call that an
// interrupt (EINTR) or a resource briefly unavailable (EAGAIN) makes fail is
// made again, a bounded number of times, by this rule and no other; and
// streams whose every read and write follows it, as the C library's own do
// not (a write it was interrupted in loses what its buffer held).

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace platform {

// How often a call is made before its failure stands.
constexpr int kSystemCallAttempts = 100;

// Whether a call that failed with `code` on its `attempt`-th try (counted
// from 1, and counted up here) is worth another: only for EINTR and EAGAIN,
// and only until the bound. After EAGAIN it waits a millisecond first. errno
// is `code` again when it returns.
bool TryAgain(int code, int& attempt);

// Makes `call` until it succeeds or fails for good; `failed(result)` tells a
// failure, whose reason is then in errno.
template <typename Call, typename Failed>
auto Retried(Call&& call, Failed&& failed) {
    int attempt = 0;
    for (;;) {
        auto result = call();
        if (!failed(result) || !TryAgain(errno, attempt)) {
            return result;
        }
    }
}

// The same for the calls that say failure with -1.
template <typename Call>
auto Retried(Call&& call) {
    return Retried(call, [](auto result) { return result == -1; });
}

// Writes all `n` bytes to `fd`, retried as above; false with errno set when
// a write failed for good.
bool WriteAll(int fd, const void* data, size_t n);

// A stream over the open descriptor `fd` ("rb" or "wb"), whose reads and
// writes are retried as above and whose close counts an interrupted close as
// done (the system has let go of the descriptor by then). Null with errno set
// when the C library cannot make one; `fd` is then still open.
FILE* RetryingStream(int fd, const char* mode);

// The descriptor under a stream that RetryingStream made, or that the C
// library made from a descriptor; -1 for any other.
int DescriptorOf(FILE* stream);

struct FileIdentity;
// The identity of the file the system described in `info`.
FileIdentity IdentityOf(const struct stat& info);

// OpenRegularFile, with the stream made from the descriptor by `makeStream`
// (fdopen, or RetryingStream), which sets errno when it makes none.
struct InputFile;
InputFile OpenRegularFileWith(const char* path, FILE* (*makeStream)(int fd));

}  // namespace platform
