#pragma once

// Every number the platform layer goes by, in one place, each with what it
// was chosen or measured on. Nothing else in platform/ holds such a number.

#include <cstddef>

namespace platform::policy {

// ---- System calls (POSIX)

// A call that fails with EINTR or EAGAIN is made this often before its
// failure stands; after EAGAIN it waits this long first. Every call of the
// backend failing once with either, at each of its calls in turn, ends the
// run as a run without faults (the system-call sweep under strace); one that
// fails for good costs at most a tenth of a second before the run says so.
constexpr int kSystemCallAttempts = 100;
constexpr int kBusyCallPauseMilliseconds = 1;

// ---- Files another program holds (Windows)

// A file that another program has open for a moment, which Windows renames
// over nor away (a second run reading default.mtl, a virus scanner looking
// at a new file, a game), is tried this often, this long apart: about a
// second, the same for default.mtl, its backup and the run's own temporary
// files, before the run gives up and says which file was held. Two runs side
// by side under Wine held each other's default.mtl for well under that
// while one read it; a scanner that holds a new file longer makes the run
// refuse, and name the file.
constexpr int kHeldAttempts = 40;
constexpr int kHeldPauseMilliseconds = 25;

// ---- Temporary names

// Names "<target>.<pid>-<n>.tmp" tried, n from 0, before the run says that
// every temporary name is taken: only names a killed run of the same process
// id left (at most a few) are ever taken.
constexpr unsigned kTemporaryNameAttempts = 1000;

// What a killed run left, of a process gone from this machine, is removed
// once nobody has modified it for this long: a run still going on another
// machine that shares the folder (whose process this one cannot see) writes
// its temporary file within a second or two of making it.
constexpr double kStaleSeconds = 60 * 60;

// The old file is copied, where it may not be linked, this much at a time.
constexpr size_t kCopyChunkBytes = size_t{64} << 10;

// ---- The folder's lock

// A run that finds the folder's lock held tries again this often, for up to
// this long, and says once that it waits after the first second. The longest
// merge measured (500 MB of libraries, bench/run-benchmarks.sh) takes well
// under ten seconds; a second is about when a wait without a word starts to
// look like a hang, in a console window too.
constexpr int kLockPauseMilliseconds = 50;
constexpr int kLockWaitMilliseconds = 10000;
constexpr int kLockWaitNoticeMilliseconds = 1000;

// ---- Threads and memory

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A helper thread's stack: its work has no recursion and small frames, and
// this is many times what it uses; a sanitizer's frames are many times
// larger. The address-space sweep (4 MiB to 1 GiB) passes with it.
constexpr size_t kHelperStackBytes = kSanitized ? size_t{8} << 20 : size_t{512} << 10;

// Blocks from this size up (read buffers) are mapped and unmapped on their
// own by the C library, so that a thread's heap does not keep one that
// another thread freed.
constexpr size_t kMappedBlockBytes = size_t{256} << 10;

}  // namespace platform::policy
