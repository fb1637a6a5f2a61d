// Faults planted into a test build of mtlmerge (mtlmerge_with_faults), which
// is the shipped program linked with this file and with the linker told to
// route some calls here (--wrap, see tests/CMakeLists.txt): every call of
// the program, of the C++ run-time and, in a static Linux build, of the C
// library itself to malloc and friends, to pthread_create and to a few
// system calls. The environment says what fails:
//
//   MTLMERGE_FAULT_ALLOCATION=N          the N-th allocation counted returns
//                                        null (ENOMEM), once
//   MTLMERGE_FAULT_ALLOCATION_ON=main|helpers|all
//                                        which threads' allocations count
//                                        (all by default)
//   MTLMERGE_FAULT_ALLOCATION_REPEATS=K  after that, every K-th allocation
//                                        of any thread fails too (1: all)
//   MTLMERGE_FAULT_THREAD=K              the K-th thread creation fails, and
//                                        with MTLMERGE_FAULT_THREAD_ERROR=E
//                                        (a number) with that error instead
//                                        of EAGAIN
//   MTLMERGE_FAULT_LACK_OF_MEMORY=listing | open:NAME | read:NAME | create:START
//                                        opening the folder for its listing,
//                                        opening the file NAME or reading it,
//                                        or creating a file whose name starts
//                                        with START, fails with ENOMEM (POSIX
//                                        only), and with
//                                        MTLMERGE_FAULT_SYSTEM_ERROR=E (a
//                                        number) with that error instead
//   MTLMERGE_FAULT_KILL_AT=N             the process kills itself (SIGKILL,
//                                        which nothing can catch) as it makes
//                                        the N-th of its calls that open,
//                                        link, rename or exchange, sync or
//                                        remove a file (POSIX only)
//   MTLMERGE_FAULT_REPORT=PATH           at exit, PATH gets the allocations
//                                        counted on the main thread and on
//                                        the others, the thread creations,
//                                        the file steps (the calls
//                                        MTLMERGE_FAULT_KILL_AT counts), and
//                                        whether the planted fault struck
//
// The global operator new and delete are replaced here by ones that go
// through malloc and free, so that every C++ allocation counts once, also
// in builds that use the shared C++ run-time (those of the sanitizers),
// where the run-time's own allocations reach them by name.
//
// Counting starts at main: what the C and C++ run-times allocate before it
// they cannot do without, and no program could help it failing.
//
// Nothing here allocates: it runs inside the allocator's callers.

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <pthread.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

extern "C" {
int __real_main(int argc, char** argv);
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*), void* argument);
#ifndef _WIN32
void* __real_aligned_alloc(size_t alignment, size_t size);
int __real_posix_memalign(void** block, size_t alignment, size_t size);
DIR* __real_opendir(const char* name);
int __real_open(const char* path, int flags, ...);
size_t __real_fread(void* into, size_t size, size_t count, FILE* stream);
ssize_t __real_read(int fd, void* into, size_t count);
ssize_t __real_pread(int fd, void* into, size_t count, off_t offset);
int __real_link(const char* existing, const char* name);
int __real_rename(const char* from, const char* to);
int __real_renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags);
int __real_fsync(int fd);
int __real_unlink(const char* name);
#endif
}

// Called whenever a planted fault strikes: a place for a debugger's
// breakpoint ("break mtlmerge_fault_struck").
extern "C" __attribute__((noinline)) void mtlmerge_fault_struck() { __asm__ volatile(""); }

namespace {

enum class Counted { All, Main, Helpers };
enum class SystemFault { None, Listing, Open, Read, Create };

struct Settings {
    long long failingAllocation = 0;  // 0: none
    Counted counted = Counted::All;
    long long repeats = 0;  // 0: once
    long long failingThread = 0;
    int threadError = EAGAIN;
    SystemFault systemFault = SystemFault::None;
    const char* faultyName = "";
    int systemError = ENOMEM;
    long long killAt = 0;  // 0: never
    const char* reportPath = nullptr;
};

long long Number(const char* text) { return text != nullptr ? std::strtoll(text, nullptr, 10) : 0; }

bool Starts(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

Settings Read() {
    Settings settings;
    settings.failingAllocation = Number(std::getenv("MTLMERGE_FAULT_ALLOCATION"));
    if (const char* on = std::getenv("MTLMERGE_FAULT_ALLOCATION_ON")) {
        settings.counted = std::strcmp(on, "main") == 0      ? Counted::Main
                           : std::strcmp(on, "helpers") == 0 ? Counted::Helpers
                                                             : Counted::All;
    }
    settings.repeats = Number(std::getenv("MTLMERGE_FAULT_ALLOCATION_REPEATS"));
    settings.failingThread = Number(std::getenv("MTLMERGE_FAULT_THREAD"));
    if (const char* error = std::getenv("MTLMERGE_FAULT_THREAD_ERROR")) {
        settings.threadError = static_cast<int>(Number(error));
    }
    if (const char* fault = std::getenv("MTLMERGE_FAULT_LACK_OF_MEMORY")) {
        if (std::strcmp(fault, "listing") == 0) {
            settings.systemFault = SystemFault::Listing;
        } else if (Starts(fault, "open:")) {
            settings.systemFault = SystemFault::Open;
            settings.faultyName = fault + 5;
        } else if (Starts(fault, "read:")) {
            settings.systemFault = SystemFault::Read;
            settings.faultyName = fault + 5;
        } else if (Starts(fault, "create:")) {
            settings.systemFault = SystemFault::Create;
            settings.faultyName = fault + 7;
        }
    }
    settings.killAt = Number(std::getenv("MTLMERGE_FAULT_KILL_AT"));
    if (const char* error = std::getenv("MTLMERGE_FAULT_SYSTEM_ERROR")) {
        settings.systemError = static_cast<int>(Number(error));
    }
    settings.reportPath = std::getenv("MTLMERGE_FAULT_REPORT");
    return settings;
}

// Read at the first call, which comes before main and before any thread.
const Settings& Configured() {
    static const Settings settings = Read();
    return settings;
}

std::atomic<bool> counting{false};
std::atomic<long long> mainAllocations{0};
std::atomic<long long> helperAllocations{0};
std::atomic<long long> threadsCreated{0};
std::atomic<bool> struck{false};
std::atomic<bool> allocationStruck{false};
std::atomic<long long> sinceStruck{0};
std::atomic<int> faultyDescriptor{-1};
std::atomic<long long> fileSteps{0};

#ifdef _WIN32
// Taken by a static initializer, on the main thread; calls before it come
// from the start-up, on the main thread too.
DWORD mainThread = 0;
struct MainThreadTaken {
    MainThreadTaken() { mainThread = GetCurrentThreadId(); }
} mainThreadTaken;
bool OnMainThread() { return mainThread == 0 || GetCurrentThreadId() == mainThread; }
#else
bool OnMainThread() { return gettid() == getpid(); }
#endif

// Counts an allocation; true when it is the one to fail.
bool AllocationFails() {
    if (!counting.load(std::memory_order_relaxed)) {
        return false;
    }
    const Settings& settings = Configured();
    bool onMain = OnMainThread();
    long long mainCount = onMain ? mainAllocations.fetch_add(1) + 1 : mainAllocations.load();
    long long helperCount = onMain ? helperAllocations.load() : helperAllocations.fetch_add(1) + 1;
    if (settings.failingAllocation == 0) {
        return false;
    }
    if (allocationStruck.load()) {
        if (settings.repeats > 0 && (sinceStruck.fetch_add(1) + 1) % settings.repeats == 0) {
            errno = ENOMEM;
            return true;
        }
        return false;
    }
    long long number = settings.counted == Counted::Main      ? (onMain ? mainCount : 0)
                       : settings.counted == Counted::Helpers ? (onMain ? 0 : helperCount)
                                                              : mainCount + helperCount;
    // In the count of all threads two threads may see the same sum; only one
    // of them fails.
    if (number == settings.failingAllocation && !allocationStruck.exchange(true)) {
        struck.store(true);
        mtlmerge_fault_struck();
        errno = ENOMEM;
        return true;
    }
    return false;
}

void Strike() {
    struck.store(true);
    mtlmerge_fault_struck();
}

// Writes "allocations MAIN HELPERS\nthreads N\nstruck 0|1\n" to the report
// at exit; before that a word alone, "loaded" before the program's own
// static objects are made and "started" at main, so that a report of such
// a word tells how far a run came that ended without going through its exit.
enum class ReportWhen { Loaded, Started, AtExit };
void WriteReport(ReportWhen when = ReportWhen::AtExit) {
    const char* path = Configured().reportPath;
    if (path == nullptr) {
        return;
    }
    char text[160];
    int length = when == ReportWhen::AtExit
                     ? std::snprintf(text, sizeof text, "allocations %lld %lld\nthreads %lld\nsteps %lld\nstruck %d\n",
                                     mainAllocations.load(), helperAllocations.load(), threadsCreated.load(),
                                     fileSteps.load(), struck.load() ? 1 : 0)
                     : std::snprintf(text, sizeof text, when == ReportWhen::Loaded ? "loaded\n" : "started\n");
#ifdef _WIN32
    int fd = _open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0666);
    if (fd >= 0) {
        _write(fd, text, static_cast<unsigned>(length));
        _close(fd);
    }
#else
    int fd = __real_open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ssize_t ignored = write(fd, text, static_cast<size_t>(length));
        (void)ignored;
        close(fd);
    }
#endif
}

struct ReportAtExit {
    ~ReportAtExit() { WriteReport(); }
} reportAtExit;

// Before every static object of default priority, the program's among them.
__attribute__((constructor(101))) void ReportLoaded() { WriteReport(ReportWhen::Loaded); }

}  // namespace

extern "C" {

int __wrap_main(int argc, char** argv) {
    Configured();
    WriteReport(ReportWhen::Started);
    counting.store(true);
    return __real_main(argc, argv);
}

void* __wrap_malloc(size_t size) { return AllocationFails() ? nullptr : __real_malloc(size); }

void* __wrap_calloc(size_t count, size_t size) { return AllocationFails() ? nullptr : __real_calloc(count, size); }

void* __wrap_realloc(void* block, size_t size) {
    // Shrinking to nothing frees; that is no allocation.
    if (size == 0 && block != nullptr) {
        return __real_realloc(block, size);
    }
    return AllocationFails() ? nullptr : __real_realloc(block, size);
}

int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*), void* argument) {
    long long number = threadsCreated.fetch_add(1) + 1;
    if (number == Configured().failingThread) {
        Strike();
        return Configured().threadError;
    }
    return __real_pthread_create(thread, attributes, body, argument);
}

#ifndef _WIN32
void* __wrap_aligned_alloc(size_t alignment, size_t size) {
    return AllocationFails() ? nullptr : __real_aligned_alloc(alignment, size);
}

int __wrap_posix_memalign(void** block, size_t alignment, size_t size) {
    return AllocationFails() ? ENOMEM : __real_posix_memalign(block, alignment, size);
}

DIR* __wrap_opendir(const char* name) {
    if (Configured().systemFault == SystemFault::Listing) {
        Strike();
        errno = Configured().systemError;
        return nullptr;
    }
    return __real_opendir(name);
}

// Counts a step on a file; the one to die at does not return.
void FileStep() {
    if (!counting.load()) {
        return;
    }
    long long number = fileSteps.fetch_add(1) + 1;
    if (number == Configured().killAt) {
        Strike();
        raise(SIGKILL);
    }
}

int __wrap_link(const char* existing, const char* name) {
    FileStep();
    return __real_link(existing, name);
}

int __wrap_rename(const char* from, const char* to) {
    FileStep();
    return __real_rename(from, to);
}

int __wrap_renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
    FileStep();
    return __real_renameat2(fromFolder, from, toFolder, to, flags);
}

int __wrap_fsync(int fd) {
    FileStep();
    return __real_fsync(fd);
}

int __wrap_unlink(const char* name) {
    FileStep();
    return __real_unlink(name);
}

int __wrap_open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    FileStep();
    const Settings& settings = Configured();
    if (settings.systemFault == SystemFault::Create && (flags & O_CREAT) != 0 && Starts(path, settings.faultyName)) {
        Strike();
        errno = Configured().systemError;
        return -1;
    }
    bool named = settings.systemFault != SystemFault::None && std::strcmp(path, settings.faultyName) == 0;
    if (named && settings.systemFault == SystemFault::Open) {
        Strike();
        errno = Configured().systemError;
        return -1;
    }
    int fd = __real_open(path, flags, mode);
    if (named && settings.systemFault == SystemFault::Read && fd >= 0) {
        faultyDescriptor.store(fd);
    } else if (fd >= 0 && fd == faultyDescriptor.load()) {
        // The file was closed, and its number is another file's now.
        faultyDescriptor.store(-1);
    }
    return fd;
}

// The merge reads a library by the system's reads, everything else through
// streams.
ssize_t __wrap_read(int fd, void* into, size_t count) {
    int faulty = faultyDescriptor.load();
    if (faulty >= 0 && fd == faulty) {
        Strike();
        errno = Configured().systemError;
        return -1;
    }
    return __real_read(fd, into, count);
}

size_t __wrap_fread(void* into, size_t size, size_t count, FILE* stream) {
    int fd = faultyDescriptor.load();
    if (fd >= 0 && fileno(stream) == fd) {
        Strike();
        // The stream's error indicator, as a failed read sets it (glibc).
        stream->_flags |= _IO_ERR_SEEN;
        errno = Configured().systemError;
        return 0;
    }
    return __real_fread(into, size, count, stream);
}

// mtlinfo reads a library a window at a time, at offsets.
ssize_t __wrap_pread(int fd, void* into, size_t count, off_t offset) {
    int faulty = faultyDescriptor.load();
    if (faulty >= 0 && fd == faulty) {
        Strike();
        errno = Configured().systemError;
        return -1;
    }
    return __real_pread(fd, into, count, offset);
}
#endif

}  // extern "C"

// The C++ allocations, through malloc and free above.
namespace {

void* Allocate(size_t size) {
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void* AllocateAligned(size_t size, std::align_val_t alignment) {
    size_t align = static_cast<size_t>(alignment);
    size = (size + align - 1) / align * align;
#ifdef _WIN32
    if (AllocationFails()) {
        throw std::bad_alloc();
    }
    void* block = _aligned_malloc(size != 0 ? size : align, align);
#else
    void* block = nullptr;
    if (posix_memalign(&block, align < sizeof(void*) ? sizeof(void*) : align, size != 0 ? size : align) != 0) {
        block = nullptr;
    }
#endif
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void FreeAligned(void* block) {
#ifdef _WIN32
    _aligned_free(block);
#else
    std::free(block);
#endif
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
void* operator new[](size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { FreeAligned(block); }
void operator delete[](void* block, std::align_val_t) noexcept { FreeAligned(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { FreeAligned(block); }
void operator delete[](void* block, size_t, std::align_val_t) noexcept { FreeAligned(block); }
