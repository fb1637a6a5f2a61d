// POSIX backend: folder listing, opening and examining files, console
// output. Names are the bytes the file system holds, taken as UTF-8.

#include <dirent.h>
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/resource.h>
#endif
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <new>

#include "backend.h"
#include "names.h"
#include "platform.h"

namespace platform {

namespace {

EntryKind KindOfMode(mode_t mode) {
    if (S_ISREG(mode)) {
        return EntryKind::RegularFile;
    }
    if (S_ISDIR(mode)) {
        return EntryKind::Folder;
    }
    if (S_ISFIFO(mode)) {
        return EntryKind::Fifo;
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return EntryKind::Device;
    }
    if (S_ISSOCK(mode)) {
        return EntryKind::Socket;
    }
    return EntryKind::Unknown;
}

// The listing's word is taken where it names the kind; links and unknown
// kinds are examined, following links as opening them would.
EntryKind KindOfListed(const dirent& listed) {
    switch (listed.d_type) {
        case DT_REG: return EntryKind::RegularFile;
        case DT_DIR: return EntryKind::Folder;
        case DT_FIFO: return EntryKind::Fifo;
        case DT_CHR:
        case DT_BLK: return EntryKind::Device;
        case DT_SOCK: return EntryKind::Socket;
        default: break;
    }
    struct stat info;
    return stat(listed.d_name, &info) == 0 ? KindOfMode(info.st_mode) : EntryKind::Unknown;
}

}  // namespace

std::vector<ListedEntry> ListCurrentFolder(const std::function<bool(const std::string&)>& keep) {
    std::vector<ListedEntry> entries;
    DIR* folder = opendir(".");
    if (folder == nullptr) {
        if (errno == ENOMEM) {
            throw std::bad_alloc();
        }
        return entries;
    }
    // Closed however the listing ends, out of memory too.
    struct Closer {
        DIR* folder;
        ~Closer() { closedir(folder); }
    } closer{folder};
    for (;;) {
        errno = 0;
        const dirent* listed = readdir(folder);
        if (listed == nullptr) {
            // The end, or an error: only lack of memory makes the listing
            // worthless, as it would make the folder look emptier than it is.
            if (errno == ENOMEM) {
                throw std::bad_alloc();
            }
            break;
        }
        std::string name = listed->d_name;
        if (keep(name)) {
            entries.push_back({std::move(name), KindOfListed(*listed)});
        }
    }
    return entries;
}

InputFile OpenRegularFile(const char* path) {
    InputFile result;
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        result.missing = errno == ENOENT;
        result.lackOfMemory = errno == ENOMEM;
        result.error = std::strerror(errno);
        return result;
    }
    struct stat info;
    // O_NONBLOCK stays set: it changes nothing for a regular file.
    if (fstat(fd, &info) != 0) {
        result.lackOfMemory = errno == ENOMEM;
        result.error = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        result.notRegular = KindOfMode(info.st_mode);
    } else if ((result.stream = fdopen(fd, "rb")) == nullptr) {
        result.lackOfMemory = errno == ENOMEM;
        result.error = std::strerror(errno);
    } else {
        result.size = static_cast<uint64_t>(info.st_size);
        return result;
    }
    close(fd);
    return result;
}

size_t ReadFromFile(FILE* stream, unsigned char* into, size_t most, std::string& failure) {
    errno = 0;
    size_t got = std::fread(into, 1, most, stream);
    if (got < most && std::ferror(stream)) {
        if (errno == ENOMEM) {
            throw std::bad_alloc();
        }
        failure = std::strerror(errno != 0 ? errno : EIO);
    }
    return got;
}

size_t ReadFileAt(FILE* stream, uint64_t offset, void* into, size_t n, std::string& failure) {
    int fd = fileno(stream);
    size_t got = 0;
    while (got < n) {
        ssize_t read = pread(fd, static_cast<char*>(into) + got, n - got, static_cast<off_t>(offset + got));
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read < 0 && errno == ENOMEM) {
            throw std::bad_alloc();
        }
        if (read < 0) {
            failure = std::strerror(errno);
            break;
        }
        if (read == 0) {
            break;
        }
        got += static_cast<size_t>(read);
    }
    return got;
}

bool ProcessMayExist(unsigned long processId) {
    // Ids the system never gives a process, or that kill would take for a
    // group, are taken to exist: nothing named after them is cleared.
    if (processId == 0 || processId > static_cast<unsigned long>(INT_MAX)) {
        return true;
    }
    return kill(static_cast<pid_t>(processId), 0) == 0 || errno != ESRCH;
}

bool SecondsSinceModified(const std::string& name, double& seconds) {
    struct stat info;
    if (lstat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
        return false;
    }
    seconds = static_cast<double>(now.tv_sec - info.st_mtim.tv_sec) +
              static_cast<double>(now.tv_nsec - info.st_mtim.tv_nsec) / 1e9;
    return true;
}

bool RemoveFile(const std::string& name) { return unlink(name.c_str()) == 0; }

PathInfo InspectPath(const char* path) {
    PathInfo result;
    struct stat info;
    if (stat(path, &info) != 0) {
        result.kind = errno == ENOENT ? PathKind::Missing : PathKind::Other;
        return result;
    }
    result.kind = S_ISREG(info.st_mode) ? PathKind::RegularFile : PathKind::Other;
    result.size = static_cast<uint64_t>(info.st_size);
    return result;
}

std::vector<std::string> CommandArguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

std::vector<std::string> FilesNamedBy(const std::string& argument) { return {argument}; }

namespace {

// The first failure to write standard output, as an errno value; 0 while
// everything went out. Noted without allocating: a line said when memory
// has run out goes through here too.
int outputFailure = 0;

void NoteOutputFailure(int code) {
    if (outputFailure == 0) {
        outputFailure = code != 0 ? code : EIO;
    }
}

}  // namespace

void WriteOutput(const std::string& text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        NoteOutputFailure(errno);
    }
}

void FlushOutput() noexcept {
    errno = 0;
    if (std::fflush(stdout) != 0) {
        NoteOutputFailure(errno);
    }
}

void WriteError(const std::string& text) {
    FlushOutput();
    std::fwrite(text.data(), 1, text.size(), stderr);
}

// Names are bytes here, and so is the console's text.
void WriteUtf8Output(const std::string& text) { WriteOutput(text); }

std::u16string NameUnits(const std::string& name) { return Utf16FromBytes(name); }

void PrepareStandardStreams() {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            // The lowest free descriptor is this one.
            int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != fd) {
                close(null);
            }
            if (fd == STDOUT_FILENO) {
                NoteOutputFailure(EBADF);
            }
        }
    }
}

bool OutputFailed() noexcept {
    FlushOutput();
    if (std::ferror(stdout)) {
        NoteOutputFailure(EIO);
    }
    return outputFailure != 0;
}

std::string OutputFailureWords() { return outputFailure != 0 ? std::strerror(outputFailure) : ""; }

struct ReadyLine::Line {
    std::string text;
};

ReadyLine::ReadyLine(LineStream stream) : stream(stream) {}

ReadyLine::~ReadyLine() { delete line; }

void ReadyLine::Prepare(const std::string& text) {
    auto made = new Line{text};
    delete line;
    line = made;
}

bool ReadyLine::Ready() const { return line != nullptr; }

// Standard error is unbuffered, and standard output has its buffer: neither
// write allocates.
void ReadyLine::Write() const noexcept {
    if (line != nullptr) {
        if (stream == LineStream::Output) {
            WriteOutput(line->text);
        } else {
            WriteError(line->text);
        }
    }
}

namespace {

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

// What a helper's work needs (no recursion, small frames) with a wide
// margin; a sanitizer's frames are many times larger.
constexpr size_t kHelperStackBytes = kSanitized ? size_t{8} << 20 : size_t{512} << 10;

bool Limited(int resource) {
    rlimit limit;
    return getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

}  // namespace

void PrepareForThreads() {
#if defined(__GLIBC__)
    // Large blocks (read buffers) are mapped and unmapped on their own, so
    // that a thread's heap does not keep one that another thread freed.
    mallopt(M_MMAP_THRESHOLD, 256 << 10);
    // A thread's own heap reserves 64 MiB of address space at once, which
    // stays reserved after the thread has gone. Under a limit that would
    // make helpers fail where one thread succeeds; there every thread
    // allocates from the one heap of the process instead.
    if (MemoryIsLimited()) {
        mallopt(M_ARENA_MAX, 1);
    }
#endif
}

bool MemoryIsLimited() { return Limited(RLIMIT_AS) || Limited(RLIMIT_DATA); }

bool EnterFolder(const std::string& path, std::string& why) {
    if (chdir(path.c_str()) != 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

std::string CurrentFolder() {
    std::string folder(256, '\0');
    while (getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE) {
            return "";
        }
        folder.resize(folder.size() * 2);
    }
    folder.resize(std::strlen(folder.c_str()));
    return folder;
}

// A terminal outlives the program, and a script reads what it printed.
bool ConsoleClosesWithProgram() { return false; }

// Neither allocates at its first use in the C library of these systems.
void ReadyForUse(std::mutex&) {}
void ReadyForUse(std::condition_variable&) {}

struct SystemThread::State {
    void (*body)(void*);
    void* argument;
    pthread_t thread;
    void* stack;  // a guard page, then the stack
    size_t stackBytes;
};

namespace {

void* Enter(void* state) {
    auto* started = static_cast<SystemThread::State*>(state);
    started->body(started->argument);
    return nullptr;
}

}  // namespace

SystemThread::~SystemThread() { Join(); }

bool SystemThread::Start(void (*body)(void*), void* argument) noexcept {
    if (state != nullptr) {
        return false;
    }
    const size_t guard = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    auto* made = new (std::nothrow) State{body, argument, pthread_t(), nullptr, guard + kHelperStackBytes};
    if (made == nullptr) {
        return false;
    }
    void* stack = mmap(nullptr, made->stackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        delete made;
        return false;
    }
    made->stack = stack;
    // Stacks grow down: an overflow runs into the guard page and faults.
    mprotect(stack, guard, PROT_NONE);
    pthread_attr_t attributes;
    bool started = pthread_attr_init(&attributes) == 0;
    if (started) {
        started = pthread_attr_setstack(&attributes, static_cast<char*>(stack) + guard, kHelperStackBytes) == 0 &&
                  pthread_create(&made->thread, &attributes, Enter, made) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (!started) {
        munmap(stack, made->stackBytes);
        delete made;
        return false;
    }
    state = made;
    return true;
}

void SystemThread::Join() noexcept {
    if (state == nullptr) {
        return;
    }
    pthread_join(state->thread, nullptr);
    munmap(state->stack, state->stackBytes);
    delete state;
    state = nullptr;
}

void FinishConsole(const std::string&) { std::fflush(stdout); }

}  // namespace platform
