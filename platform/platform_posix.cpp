// POSIX backend. Folder listings are delivered in the order an NTFS volume
// lists them, so a folder merges the same way here as on Windows.

#include <dirent.h>
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform.h"

namespace platform {

namespace {

unsigned char UpperAscii(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c; }

// NTFS order: bytes compared after upper-casing ASCII letters; names equal
// that way are ordered by their raw bytes, so the order is total.
bool ListsBefore(const std::string& a, const std::string& b) {
    size_t common = std::min(a.size(), b.size());
    for (size_t k = 0; k < common; ++k) {
        unsigned char ca = UpperAscii(static_cast<unsigned char>(a[k]));
        unsigned char cb = UpperAscii(static_cast<unsigned char>(b[k]));
        if (ca != cb) {
            return ca < cb;
        }
    }
    if (a.size() != b.size()) {
        return a.size() < b.size();
    }
    return a < b;
}

bool EndsWithIgnoringCase(const std::string& name, const char* suffix) {
    size_t n = std::strlen(suffix);
    return name.size() >= n && CompareNamesIgnoringCase(name.c_str() + name.size() - n, suffix) == 0;
}

// A name of the current folder with what the listing says of its kind.
struct ListedName {
    std::string name;
    unsigned char type;  // a DT_ constant; DT_UNKNOWN where the file system does not say
};

// Names of the current folder that `keep` accepts, in listing order.
template <typename Predicate>
std::vector<ListedName> ListFolder(Predicate keep) {
    std::vector<ListedName> names;
    DIR* folder = opendir(".");
    if (folder == nullptr) {
        return names;
    }
    while (const dirent* entry = readdir(folder)) {
        std::string name = entry->d_name;
        if (keep(name)) {
            names.push_back({std::move(name), entry->d_type});
        }
    }
    closedir(folder);
    std::sort(names.begin(), names.end(),
              [](const ListedName& a, const ListedName& b) { return ListsBefore(a.name, b.name); });
    return names;
}

}  // namespace

class DirectorySearch {
public:
    std::vector<ListedName> names;
    size_t next = 0;
};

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

bool Deliver(DirectorySearch* search, DirectoryEntry& entry) {
    if (search->next >= search->names.size()) {
        return false;
    }
    const ListedName& listed = search->names[search->next++];
    entry.name = listed.name;
    // The listing's word is taken where it names the kind; links and unknown
    // kinds are examined, following links as opening them would.
    switch (listed.type) {
        case DT_REG: entry.kind = EntryKind::RegularFile; return true;
        case DT_DIR: entry.kind = EntryKind::Folder; return true;
        case DT_FIFO: entry.kind = EntryKind::Fifo; return true;
        case DT_CHR:
        case DT_BLK: entry.kind = EntryKind::Device; return true;
        case DT_SOCK: entry.kind = EntryKind::Socket; return true;
        default: break;
    }
    struct stat info;
    entry.kind = stat(entry.name.c_str(), &info) == 0 ? KindOfMode(info.st_mode) : EntryKind::Unknown;
    return true;
}

}  // namespace

DirectorySearch* FindFirstEntry(const char* pattern, DirectoryEntry& entry) {
    // Only the "*suffix" form is needed; the suffix matches in any letter case.
    const char* suffix = pattern[0] == '*' ? pattern + 1 : pattern;
    auto* search = new DirectorySearch;
    search->names = ListFolder([suffix](const std::string& name) { return EndsWithIgnoringCase(name, suffix); });
    if (!Deliver(search, entry)) {
        delete search;
        return nullptr;
    }
    return search;
}

bool FindNextEntry(DirectorySearch* search, DirectoryEntry& entry) { return Deliver(search, entry); }

void CloseSearch(DirectorySearch* search) { delete search; }

int CompareNamesIgnoringCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        int ca = UpperAscii(static_cast<unsigned char>(*a));
        int cb = UpperAscii(static_cast<unsigned char>(*b));
        if (ca != cb || ca == 0) {
            return ca - cb;
        }
    }
}

std::string ExistingNameIgnoringCase(const char* name) {
    struct stat info;
    if (lstat(name, &info) == 0 || errno != ENOENT) {
        return name;
    }
    std::vector<ListedName> variants =
        ListFolder([name](const std::string& candidate) { return CompareNamesIgnoringCase(candidate.c_str(), name) == 0; });
    return variants.empty() ? std::string(name) : variants.front().name;
}

InputFile OpenRegularFile(const char* path) {
    InputFile result;
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        result.error = std::strerror(errno);
        return result;
    }
    struct stat info;
    // O_NONBLOCK stays set: it changes nothing for a regular file.
    if (fstat(fd, &info) != 0) {
        result.error = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        result.error = std::string("not a regular file but ") + DescribeKind(KindOfMode(info.st_mode));
    } else if ((result.stream = fdopen(fd, "rb")) == nullptr) {
        result.error = std::strerror(errno);
    } else {
        result.size = static_cast<uint64_t>(info.st_size);
        return result;
    }
    close(fd);
    return result;
}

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

namespace {

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// Creates a new file beside `path` whose name ends in ".tmp", so that no
// "*.mtl" search ever picks it up.
int CreateTemporary(const std::string& path, std::string& temporary) {
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        temporary = path + "." + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".tmp";
        int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// The temporary file of a replacement in progress, removed by the signal
// handler when the run is interrupted. A plain array: the handler may only
// call async-signal-safe functions.
char pendingTemporary[4096];
// The line the handler prints after removing it, made beforehand for the
// same reason.
char interruptedNote[4096 + 64];
size_t interruptedNoteLength = 0;

const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Removes the temporary file, says that the target was left as it was, and
// dies by the same signal, so that the caller still sees an interrupted run.
void RemoveTemporaryAndDie(int signalNumber) {
    if (pendingTemporary[0] != '\0') {
        unlink(pendingTemporary);
        ssize_t ignored = write(STDERR_FILENO, interruptedNote, interruptedNoteLength);
        (void)ignored;
    }
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

class SignalGuard {
public:
    SignalGuard() {
        pendingTemporary[0] = '\0';
        struct sigaction action = {};
        action.sa_handler = RemoveTemporaryAndDie;
        sigemptyset(&action.sa_mask);
        for (size_t k = 0; k < std::size(kCleanupSignals); ++k) {
            sigaction(kCleanupSignals[k], &action, &previous[k]);
        }
        // A file size limit then fails the write with EFBIG, which is handled,
        // instead of killing the process with the temporary file left behind.
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGXFSZ, &ignore, &previousFileSize);
    }

    ~SignalGuard() {
        for (size_t k = 0; k < std::size(kCleanupSignals); ++k) {
            sigaction(kCleanupSignals[k], &previous[k], nullptr);
        }
        sigaction(SIGXFSZ, &previousFileSize, nullptr);
        pendingTemporary[0] = '\0';
    }

    // Creates the temporary file with the cleanup signals held back, so that
    // no signal can arrive between its creation and its being recorded.
    int CreateTracked(const std::string& path, std::string& temporary) {
        CleanupSignalsHeld held;
        int fd = CreateTemporary(path, temporary);
        if (fd >= 0) {
            std::strncpy(pendingTemporary, temporary.c_str(), sizeof pendingTemporary - 1);
            int n = std::snprintf(interruptedNote, sizeof interruptedNote, "mtlmerge: %s left unchanged: interrupted\n",
                                  path.c_str());
            interruptedNoteLength = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof interruptedNote - 1);
        }
        return fd;
    }

    // Renames the temporary file over `path` and forgets it in one step as
    // far as the handler can tell, so that an interrupt arriving meanwhile
    // never claims that `path` was left unchanged after it was replaced.
    bool RenameTracked(const std::string& temporary, const char* path) {
        CleanupSignalsHeld held;
        if (rename(temporary.c_str(), path) != 0) {
            return false;
        }
        pendingTemporary[0] = '\0';
        return true;
    }

    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

private:
    struct sigaction previous[std::size(kCleanupSignals)];
    struct sigaction previousFileSize;
};

std::string Reason(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

}  // namespace

bool ReplaceFile(const char* path, const std::function<bool(FILE*)>& write, std::string& error) {
    struct stat target;
    bool targetExists = stat(path, &target) == 0;
    mode_t mode;
    if (targetExists) {
        if (!S_ISREG(target.st_mode)) {
            error = "it is not a regular file";
            return false;
        }
        // rename() would replace a read-only file too; opening it for writing,
        // without truncating, asks the permission question honestly.
        int probe = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (probe < 0) {
            error = Reason("it cannot be written", errno);
            return false;
        }
        close(probe);
        mode = target.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }

    std::string temporary;
    SignalGuard guard;
    int fd = guard.CreateTracked(path, temporary);
    if (fd < 0) {
        error = Reason("cannot create a temporary file in its folder", errno);
        return false;
    }

    auto fail = [&](const char* what, int code) {
        unlink(temporary.c_str());
        error = Reason(what, code);
        return false;
    };

    if (fchmod(fd, mode) != 0) {
        int code = errno;
        close(fd);
        return fail("cannot set the permissions of the temporary file", code);
    }
    if (targetExists && (target.st_uid != geteuid() || target.st_gid != getegid())) {
        // Keeps the owner where we may; an ordinary user simply cannot.
        (void)fchown(fd, target.st_uid, target.st_gid);
    }
    FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        int code = errno;
        close(fd);
        return fail("cannot open the temporary file", code);
    }
    errno = 0;
    bool written;
    try {
        written = write(file) && std::fflush(file) == 0 && !std::ferror(file);
    } catch (...) {
        // Out of memory while writing: the temporary file goes all the same.
        std::fclose(file);
        unlink(temporary.c_str());
        throw;
    }
    int code = errno != 0 ? errno : EIO;
    if (written && fsync(fileno(file)) != 0) {
        written = false;
        code = errno;
    }
    if (std::fclose(file) != 0 && written) {
        written = false;
        code = errno;
    }
    if (!written) {
        return fail("write failed", code);
    }
    if (!guard.RenameTracked(temporary, path)) {
        return fail("cannot rename the temporary file over it", errno);
    }
    // Makes the rename itself durable; a folder that cannot be synced changes nothing.
    int folder = open(FolderOf(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return true;
}

void WriteOutput(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void FlushOutput() { std::fflush(stdout); }

void WriteError(const std::string& text) {
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
}

CleanupSignalsHeld::CleanupSignalsHeld() {
    static_assert(sizeof(sigset_t) <= sizeof saved, "the saved mask must fit");
    sigset_t cleanup;
    sigemptyset(&cleanup);
    for (int signalNumber : kCleanupSignals) {
        sigaddset(&cleanup, signalNumber);
    }
    pthread_sigmask(SIG_BLOCK, &cleanup, reinterpret_cast<sigset_t*>(saved));
}

// errno survives it, so that a failure inside the scope can still be told.
CleanupSignalsHeld::~CleanupSignalsHeld() {
    int code = errno;
    pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(saved), nullptr);
    errno = code;
}

void PrepareHeapForThreads() {
#if defined(__GLIBC__)
    // Large blocks (read buffers) are mapped and unmapped on their own, so
    // that a thread's heap does not keep one that another thread freed.
    mallopt(M_MMAP_THRESHOLD, 256 << 10);
#endif
}

void FinishConsole() { std::fflush(stdout); }

}  // namespace platform
