// POSIX: opening and reading files, console output, helper threads, the
// command line and the working folder. The backend's primitives
// (backend.h) are in backend_posix.cpp. Names are the bytes the file system
// holds, taken as UTF-8.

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
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

#include "command_line.h"
#include "console.h"
#include "names.h"
#include "posix_support.h"
#include "threads.h"

namespace platform {

bool WorthAnotherCall(int code) {
    if (code != EINTR && code != EAGAIN && code != EWOULDBLOCK) {
        return false;
    }
    if (code != EINTR) {
        timespec pause = {0, policy::kBusyCallPauseMilliseconds * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    errno = code;
    return true;
}

FileIdentity IdentityOf(const struct stat& info) {
    FileIdentity identity;
    identity.exists = true;
    identity.volume = static_cast<uint64_t>(info.st_dev);
    identity.file = static_cast<uint64_t>(info.st_ino);
    identity.size = static_cast<uint64_t>(info.st_size);
    identity.modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return identity;
}

bool WriteAll(int fd, const void* data, size_t n) {
    const char* from = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t written = Retried([&] { return write(fd, from, n); });
        if (written < 0) {
            return false;
        }
        from += written;
        n -= static_cast<size_t>(written);
    }
    return true;
}

namespace {

// The streams RetryingStream made, with their descriptors: a few at once at
// most (the new file, the file a copy reads and the one it writes, the file
// compared with).
struct RetryingFile {
    FILE* stream = nullptr;
    int fd = -1;
};
RetryingFile retryingFiles[8];
std::mutex retryingFilesLock;

ssize_t ReadCookie(void* cookie, char* into, size_t most) {
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(cookie));
    return Retried([&] { return read(fd, into, most); });
}

ssize_t WriteCookie(void* cookie, const char* data, size_t n) {
    // All of it, or nothing: the C library takes any short count for a
    // failure (and errno says why), while -1 would make its stream count one
    // byte more than it was given and read past the caller's bytes.
    return WriteAll(static_cast<int>(reinterpret_cast<intptr_t>(cookie)), data, n) ? static_cast<ssize_t>(n) : 0;
}

int SeekCookie(void* cookie, off64_t* offset, int whence) {
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(cookie));
    off_t at = lseek(fd, static_cast<off_t>(*offset), whence);
    if (at < 0) {
        return -1;
    }
    *offset = at;
    return 0;
}

int CloseCookie(void* cookie) {
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(cookie));
    {
        std::lock_guard<std::mutex> held(retryingFilesLock);
        for (RetryingFile& file : retryingFiles) {
            if (file.fd == fd && file.stream != nullptr) {
                file = RetryingFile();
                break;
            }
        }
    }
    // Interrupted, the descriptor is closed all the same: trying again could
    // close one that another thread has opened meanwhile. (No close ever
    // asks to be tried again, whatever it answers.)
    return close(fd) == 0 || errno == EINTR || errno == EAGAIN ? 0 : -1;
}

}  // namespace

FILE* RetryingStream(int fd, const char* mode) {
    std::lock_guard<std::mutex> held(retryingFilesLock);
    RetryingFile* free = nullptr;
    for (RetryingFile& file : retryingFiles) {
        if (file.stream == nullptr) {
            free = &file;
            break;
        }
    }
    if (free == nullptr) {
        errno = EMFILE;
        return nullptr;
    }
    cookie_io_functions_t functions = {ReadCookie, WriteCookie, SeekCookie, CloseCookie};
    FILE* stream = fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), mode, functions);
    if (stream != nullptr) {
        *free = {stream, fd};
    }
    return stream;
}

int DescriptorOf(FILE* stream) {
    {
        std::lock_guard<std::mutex> held(retryingFilesLock);
        for (const RetryingFile& file : retryingFiles) {
            if (file.stream == stream) {
                return file.fd;
            }
        }
    }
    return fileno(stream);
}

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

InputFile OpenRegularFileWith(const char* path, FILE* (*makeStream)(int fd)) {
    InputFile result;
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    int fd = Retried([path] { return open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
    if (fd < 0) {
        // A folder that may not be read is a folder all the same.
        int code = errno;
        struct stat info;
        if (code == EACCES && Retried([&] { return stat(path, &info); }) == 0 && S_ISDIR(info.st_mode)) {
            result.notRegular = EntryKind::Folder;
            return result;
        }
        errno = code;
        result.missing = errno == ENOENT;
        result.lackOfMemory = errno == ENOMEM;
        result.error = std::strerror(errno);
        return result;
    }
    struct stat info;
    // O_NONBLOCK stays set: it changes nothing for a regular file.
    if (Retried([&] { return fstat(fd, &info); }) != 0) {
        result.lackOfMemory = errno == ENOMEM;
        result.error = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        result.notRegular = KindOfMode(info.st_mode);
    } else if ((result.stream = makeStream(fd)) == nullptr) {
        result.lackOfMemory = errno == ENOMEM;
        result.error = std::strerror(errno);
    } else {
        result.size = static_cast<uint64_t>(info.st_size);
        result.identity = IdentityOf(info);
        return result;
    }
    close(fd);
    return result;
}

InputFile OpenRegularFile(const char* path) {
    return OpenRegularFileWith(path, [](int fd) { return fdopen(fd, "rb"); });
}

size_t ReadFromFile(FILE* stream, unsigned char* into, size_t most, std::string& failure) {
    // A read that fails takes nothing from the file, and the stream is
    // where it was: after an interruption it goes on from there.
    size_t got = 0;
    int code = Retry(
        policy::kSystemCallAttempts,
        [&] {
            errno = 0;
            got += std::fread(into + got, 1, most - got, stream);
            return got == most || !std::ferror(stream) ? 0 : errno != 0 ? errno : EIO;
        },
        [stream](int failed, int) {
            if (failed == 0 || !WorthAnotherCall(failed)) {
                return false;
            }
            std::clearerr(stream);
            return true;
        });
    if (code == ENOMEM) {
        throw std::bad_alloc();
    }
    if (code != 0) {
        failure = std::strerror(code);
    }
    return got;
}

size_t ReadOnce(FILE* stream, unsigned char* into, size_t most, std::string& failure) {
    const int fd = DescriptorOf(stream);
    ssize_t got = Retried([&] { return read(fd, into, most); });
    if (got < 0 && errno == ENOMEM) {
        throw std::bad_alloc();
    }
    if (got < 0) {
        failure = std::strerror(errno);
        return 0;
    }
    return static_cast<size_t>(got);
}

size_t ReadFileAt(FILE* stream, uint64_t offset, void* into, size_t n, std::string& failure) {
    int fd = DescriptorOf(stream);
    size_t got = 0;
    while (got < n) {
        ssize_t read = Retried(
            [&] { return pread(fd, static_cast<char*>(into) + got, n - got, static_cast<off_t>(offset + got)); });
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

std::vector<std::string> CommandArguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

bool OptionsMayStartWithASlash() { return false; }

std::vector<std::string> FilesNamedBy(const std::string& argument) { return {argument}; }

namespace {

// Standard output, held here rather than by the C library, whose stream
// drops what it holds when a write is interrupted. Only the main thread
// writes to the console.
char heldOutput[8192];
size_t heldOutputBytes = 0;

// The first failure to write standard output, as an errno value; 0 while
// everything went out. Noted without allocating: a line said when memory
// has run out goes through here too.
int outputFailure = 0;

void NoteOutputFailure(int code) {
    if (outputFailure == 0) {
        outputFailure = code != 0 ? code : EIO;
    }
}

void WriteToOutput(const void* data, size_t n) noexcept {
    if (!WriteAll(STDOUT_FILENO, data, n)) {
        NoteOutputFailure(errno);
    }
}

// What is held goes out when the process ends normally, whatever path led
// there.
struct FlushedAtExit {
    ~FlushedAtExit() { FlushOutput(); }
} flushedAtExit;

}  // namespace

void WriteOutput(const std::string& text) {
    if (heldOutputBytes + text.size() > sizeof heldOutput) {
        FlushOutput();
    }
    if (text.size() > sizeof heldOutput) {
        WriteToOutput(text.data(), text.size());
        return;
    }
    std::memcpy(heldOutput + heldOutputBytes, text.data(), text.size());
    heldOutputBytes += text.size();
}

void FlushOutput() noexcept {
    size_t bytes = heldOutputBytes;
    heldOutputBytes = 0;
    WriteToOutput(heldOutput, bytes);
}

void WriteError(const std::string& text) {
    FlushOutput();
    WriteAll(STDERR_FILENO, text.data(), text.size());
}

// Names are bytes here, and so is the console's text.
void WriteUtf8Output(const std::string& text) { WriteOutput(text); }

std::u16string NameUnits(const std::string& name) { return Utf16FromBytes(name); }

void PrepareStandardStreams() {
    // A reader that went away fails the write with EPIPE, which is said
    // like any other failed write, instead of killing the run mid-merge.
    signal(SIGPIPE, SIG_IGN);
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

// Neither stream allocates to write.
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

bool Limited(int resource) {
    rlimit limit;
    return getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

}  // namespace

void PrepareForThreads() {
#if defined(__GLIBC__)
    // Large blocks (read buffers) are mapped and unmapped on their own, so
    // that a thread's heap does not keep one that another thread freed.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(policy::kMappedBlockBytes));
    // A thread's own heap reserves 64 MiB of address space at once, which
    // stays reserved after the thread has gone. Under a limit that could
    // make a run with the helper fail where one without it succeeds; there
    // every thread allocates from the one heap of the process instead.
    if (MemoryIsLimited()) {
        mallopt(M_ARENA_MAX, 1);
    }
#endif
}

bool MemoryIsLimited() { return Limited(RLIMIT_AS) || Limited(RLIMIT_DATA); }

bool EnterFolder(const std::string& path, std::string& why) {
    if (Retried([&] { return chdir(path.c_str()); }) != 0) {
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
    auto* made = new (std::nothrow) State{body, argument, pthread_t(), nullptr, guard + policy::kHelperStackBytes};
    if (made == nullptr) {
        return false;
    }
    void* stack =
        mmap(nullptr, made->stackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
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
        started =
            pthread_attr_setstack(&attributes, static_cast<char*>(stack) + guard, policy::kHelperStackBytes) == 0 &&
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

void FinishConsole(const std::string&) { FlushOutput(); }

}  // namespace platform
