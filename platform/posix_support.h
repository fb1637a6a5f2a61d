#pragma once

// What the POSIX files of the platform layer share: a system call that an
// interrupt (EINTR) or a resource briefly unavailable (EAGAIN) makes fail is
// made again, a bounded number of times, by this rule and no other; streams
// whose every read and write follows it, as the C library's own do not (a
// write it was interrupted in loses what its buffer held); and owners of
// descriptors and listings.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "files.h"
#include "owned.h"
#include "platform_policy.h"
#include "retry.h"

namespace platform {

// Whether a call that failed with `code` is worth another: only for EINTR
// and EAGAIN (after a millisecond for EAGAIN). errno is `code` again when it
// returns.
bool WorthAnotherCall(int code);

// Makes `call` until it succeeds or fails for good, at most
// policy::kSystemCallAttempts times; `failed(result)` tells a failure, whose
// reason is then in errno.
template <typename Call, typename Failed>
auto Retried(Call&& call, Failed&& failed) {
    return Retry(policy::kSystemCallAttempts, call,
                 [&failed](const auto& result, int) { return failed(result) && WorthAnotherCall(errno); });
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

// The identity of the file the system described in `info`, and its kind.
FileIdentity IdentityOf(const struct stat& info);
EntryKind KindOfMode(mode_t mode);

// OpenRegularFile, with the stream made from the descriptor by `makeStream`
// (fdopen, or RetryingStream), which sets errno when it makes none.
InputFile OpenRegularFileWith(const char* path, FILE* (*makeStream)(int fd));

// A descriptor, closed once whatever the close answers: the system has let
// go of it either way, and trying again could close one that another thread
// has opened meanwhile.
struct DescriptorTraits {
    using Handle = int;
    static Handle None() { return -1; }
    static void Close(Handle fd) { close(fd); }
};
using OwnedDescriptor = Owned<DescriptorTraits>;

struct ListingTraits {
    using Handle = DIR*;
    static Handle None() { return nullptr; }
    static void Close(Handle folder) { closedir(folder); }
};
using OwnedListing = Owned<ListingTraits>;

}  // namespace platform
