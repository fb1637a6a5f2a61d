#pragma once

// Every number the platform layer goes by, in one place, each with what it
// was chosen or measured on. Nothing else in platform/ holds such a number;
// what the system tells (a page's size) is asked of it, and the sizes of
// the backends' own fixed tables and buffers (the files open at once, a
// path's longest, the held standard output) stay beside them.

#include <cstddef>

namespace platform::policy {

// ---- System calls (POSIX)

// A call that fails with EINTR or EAGAIN is made this often before its
// failure stands; after EAGAIN it waits this long first. Every call of the
// backend failing once with either, at each of its calls in turn, ends the
// run as a run without faults (the system-call sweep under strace); one that
// keeps failing costs at most a tenth of a second (100 tries, a millisecond
// apart) before the run says so.
constexpr int kSystemCallAttempts = 100;
constexpr int kBusyCallPauseMilliseconds = 1;

// ---- Files another program holds (Windows)

// A file that another program has open, which Windows neither renames over
// nor away (a second run reading default.mtl, a virus scanner looking at a
// new file, a game), is tried this often, this long apart: about a second,
// for default.mtl, its backup and the run's own temporary files alike, before
// the run gives up and says which file is held. A second run holds
// default.mtl for as long as it reads it: 8 ms for the 14 MB default.mtl of
// the "wide" bench folder (strace -tt of a merge, Linux); a second is over a
// hundred times that. A scanner holds a file as long as it scans it; one
// that holds it longer makes the run refuse, and name the file.
constexpr int kHeldAttempts = 40;
constexpr int kHeldPauseMilliseconds = 25;

// ---- Temporary names

// Names "<target>.<pid>-<n>.tmp" tried, n from 0, before the run says that
// every temporary name is taken: only names that killed runs of the same
// process id left are ever taken, a few at most.
constexpr unsigned kTemporaryNameAttempts = 1000;

// What a killed run left, of a process gone from this machine, is removed
// once nobody has modified it for this long: a run still going on another
// machine that shares the folder (whose process this one cannot see) writes
// its temporary file, and its whole merge, within seconds.
constexpr double kStaleSeconds = 60 * 60;

// The old file is copied, where it may not be linked, this much at a time,
// each chunk one write of the system with the disk told to start on it: the
// 14 MB default.mtl of the "wide" bench folder in 27 writes. The clearing of
// killed runs compares two files by two such chunks. No other size was
// measured against it: a copy is made only where no link may be.
constexpr size_t kCopyChunkBytes = size_t{512} << 10;

// ---- The folder's lock

// A run that finds the folder's lock held tries again this often, for up to
// this long, and says once that it waits after the first second. A whole
// first merge of the bench folders takes 43 to 52 ms on Linux and 0.7 s
// ("wide", 41 libraries, 67 MB) to 1.6 s ("many", 5,000 libraries) under Wine,
// so a run that waits ten seconds waits for one that is stuck, and one that
// says nothing for more than a second looks stuck itself.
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

// The stack of the one helper thread, which gives a large merge's memory
// back while the new file goes to the disk: it only frees blocks, with no
// recursion and a few small frames, far below this, 32 times the least stack
// the system takes (16 KiB). A sanitizer's frames are many times larger. The
// address-space sweep (4 MiB to 1 GiB), which runs merges with the thread and
// without it under each limit, passes with it.
constexpr size_t kHelperStackBytes = kSanitized ? size_t{8} << 20 : size_t{512} << 10;

// Blocks from this size up (read buffers, the merge's copies of winners)
// are mapped and unmapped on their own by the C library, so that a thread's
// heap does not keep one that another thread freed, and a thread that gives
// one back asks no heap of its own for it.
constexpr size_t kMappedBlockBytes = size_t{256} << 10;

}  // namespace platform::policy
