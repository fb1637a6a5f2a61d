// The POSIX backend (backend.h): listing the folder, what names lead to, the
// primitives of the safe replacement, the signal handling that guards it and
// the folder's lock. Every call goes through Retried (posix_support.h).

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "backend.h"
#include "pending_names.h"
#include "posix_support.h"
#include "threads.h"

namespace platform {

// The folder itself is locked, so that no file is made for it: a lock
// that the system drops with the last descriptor, when the process ends.
struct FolderLock::Held {
    int fd;
};

namespace {

const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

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
    return Retried([&] { return stat(listed.d_name, &info); }) == 0 ? KindOfMode(info.st_mode) : EntryKind::Unknown;
}

// What `path` leads to: `info` of the name itself, and of what a link leads
// to. Missing: nothing has the name, or it is a link that leads nowhere.
// False with errno when it cannot be examined; `isLink` is set even then.
enum class Looked { Found, Missing, Failed };
Looked LookAt(const std::string& path, struct stat& info, bool& isLink) {
    isLink = false;
    if (Retried([&] { return lstat(path.c_str(), &info); }) != 0) {
        return errno == ENOENT ? Looked::Missing : Looked::Failed;
    }
    isLink = S_ISLNK(info.st_mode);
    if (isLink && Retried([&] { return stat(path.c_str(), &info); }) != 0) {
        return errno == ENOENT ? Looked::Missing : Looked::Failed;
    }
    return Looked::Found;
}

// The pending temporary files and the line printed when they are removed,
// in storage made beforehand: the handler may only call async-signal-safe
// functions.
PendingNames<char, 4096> pendingNames;
char interruptedNotice[4096 + 64];
size_t interruptedNoticeLength = 0;

struct sigaction previousActions[std::size(kCleanupSignals)];
struct sigaction previousFileSizeAction;
sigset_t maskBeforeHold;
int holdDepth = 0;  // only the main thread holds them

// Removes the pending files, says that the target was left as it was, and
// dies by the same signal, so that the caller still sees an interrupted run.
void RemovePendingAndDie(int signalNumber) {
    bool anyPending = pendingNames.RemoveEach([](const char* name) { Retried([name] { return unlink(name); }); });
    if (anyPending) {
        ssize_t ignored = write(STDERR_FILENO, interruptedNotice, interruptedNoticeLength);
        (void)ignored;
    }
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

sigset_t CleanupSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int signalNumber : kCleanupSignals) {
        sigaddset(&signals, signalNumber);
    }
    return signals;
}

class PosixBackend final : public Backend {
public:
    bool ListFolder(const std::function<bool(const std::string&)>& keep, std::vector<DirectoryEntry>& entries,
                    std::string& why) override {
        entries.clear();
        // Opening the folder, examining it and reading its first entries:
        // any of them may fail, and a listing cut short is no listing.
        OwnedListing folder(Retried([] { return opendir("."); }, [](DIR* opened) { return opened == nullptr; }));
        if (!folder) {
            if (errno == ENOMEM) {
                throw std::bad_alloc();
            }
            why = std::strerror(errno);
            return false;
        }
        for (;;) {
            // A failed read leaves the stream where it was: the next one
            // reads the same entries again.
            const dirent* listed = Retried(
                [&folder] {
                    errno = 0;
                    return readdir(folder.Get());
                },
                [](const dirent* read) { return read == nullptr && errno != 0; });
            if (listed == nullptr) {
                if (errno == 0) {
                    return true;
                }
                if (errno == ENOMEM) {
                    throw std::bad_alloc();
                }
                why = std::strerror(errno);
                entries.clear();
                return false;
            }
            std::string name = listed->d_name;
            if (keep(name)) {
                entries.push_back({std::move(name), KindOfListed(*listed)});
            }
        }
    }

    unsigned long ProcessId() override { return static_cast<unsigned long>(getpid()); }

    bool ProcessMayExist(unsigned long processId) override {
        // Ids the system never gives a process, or that kill would take for
        // a group, are taken to exist: nothing named after them is cleared.
        if (processId == 0 || processId > static_cast<unsigned long>(INT_MAX)) {
            return true;
        }
        return kill(static_cast<pid_t>(processId), 0) == 0 || errno != ESRCH;
    }

    bool Examine(const std::string& path, ReplacementTarget& target, std::string& why) override {
        struct stat info;
        switch (LookAt(path, info, target.isLink)) {
            case Looked::Missing: return true;
            case Looked::Failed: why = std::strerror(errno); return false;
            case Looked::Found: break;
        }
        target.exists = true;
        target.regularFile = S_ISREG(info.st_mode);
        target.size = target.regularFile ? static_cast<uint64_t>(info.st_size) : 0;
        target.readOnly = (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
        target.keptAttributes = info.st_mode & 07777;
        target.owner = info.st_uid;
        target.group = info.st_gid;
        target.identity = IdentityOf(info);
        // The system's own answer for this process (its effective ids, the
        // file's mode and ACL, a read-only or immutable file system), without
        // opening the file: watchers see nothing written.
        if (target.regularFile && Retried([&] { return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS); }) != 0) {
            target.writeRefusal = std::strerror(errno);
        }
        return true;
    }

    bool Identify(const std::string& path, PathStatus& status, std::string& why) override {
        status = PathStatus();
        struct stat info;
        switch (LookAt(path, info, status.isLink)) {
            case Looked::Missing: return true;
            case Looked::Failed: why = std::strerror(errno); return false;
            case Looked::Found: break;
        }
        status.kind = KindOfMode(info.st_mode);
        status.identity = IdentityOf(info);
        return true;
    }

    double SecondsSince(int64_t modified) override {
        timespec now;
        if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
            return 0;
        }
        return static_cast<double>(static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec - modified) / 1e9;
    }

    CreateOutcome CreateExclusive(const std::string& name, const ReplacementTarget& target, FILE*& stream,
                                  std::string& why) override {
        // A new library gets what the umask allows any new file; a
        // replacement gets the mode of the file it replaces, set below, and
        // stays private until then.
        OwnedDescriptor fd(Retried(
            [&] { return open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, target.exists ? 0600 : 0666); }));
        if (!fd) {
            int code = errno;
            why = std::strerror(code);
            return code == EEXIST   ? CreateOutcome::NameTaken
                   : code == ENOMEM ? CreateOutcome::LackOfMemory
                                    : CreateOutcome::Failed;
        }
        if (target.exists) {
            // The owner first: changing it may clear set-id bits, which the
            // mode then sets again. An ordinary user simply cannot keep
            // another owner, and the file is then theirs.
            if (target.owner != geteuid() || target.group != getegid()) {
                (void)Retried([&] { return fchown(fd.Get(), target.owner, target.group); });
            }
            if (Retried([&] { return fchmod(fd.Get(), static_cast<mode_t>(target.keptAttributes)); }) != 0) {
                why = std::strerror(errno);
                fd.Reset();
                Retried([&] { return unlink(name.c_str()); });
                return CreateOutcome::PermissionsNotSet;
            }
        }
        stream = RetryingStream(fd.Get(), "wb");
        if (stream == nullptr) {
            int code = errno;
            fd.Reset();
            Retried([&] { return unlink(name.c_str()); });
            why = std::strerror(code);
            return code == ENOMEM ? CreateOutcome::LackOfMemory : CreateOutcome::Failed;
        }
        fd.Release();  // the stream's now
        return CreateOutcome::Created;
    }

    void ClearWriteFailure() override { errno = 0; }

    std::string WriteFailure() override { return std::strerror(errno != 0 ? errno : EIO); }

    bool FlushToDisk(FILE* stream, std::string& why) override {
        int fd = DescriptorOf(stream);
        if (Retried([fd] { return fsync(fd); }) != 0) {
            why = std::strerror(errno);
            return false;
        }
        return true;
    }

    bool CloseFile(FILE* stream, std::string& why) override {
        if (std::fclose(stream) != 0) {
            why = std::strerror(errno);
            return false;
        }
        return true;
    }

    FILE* OpenForReading(const std::string& path, FileIdentity& opened, std::string& why) override {
        // The comparison reads it through the C library's own calls.
        InputFile input = OpenRegularFileWith(path.c_str(), [](int fd) { return RetryingStream(fd, "rb"); });
        if (input.lackOfMemory) {
            throw std::bad_alloc();
        }
        if (input.stream == nullptr) {
            why = input.error.empty() ? std::string(std::strerror(EINVAL)) : input.error;
        }
        opened = input.identity;
        return input.stream;
    }

    size_t Read(FILE* stream, unsigned char* into, size_t most, std::string& why) override {
        return ReadFromFile(stream, into, most, why);
    }

    LinkOutcome Link(const std::string& existing, const std::string& name, std::string& why) override {
        if (Retried([&] { return link(existing.c_str(), name.c_str()); }) == 0) {
            return LinkOutcome::Linked;
        }
        int code = errno;
        why = std::strerror(code);
        switch (code) {
            case EEXIST: return LinkOutcome::NameTaken;
            // No links on this file system (FAT, some shares), too many of
            // them, or not for this user (protected_hardlinks): a copy serves.
            case EPERM:
            case EMLINK:
            case ENOTSUP:
#if EOPNOTSUPP != ENOTSUP
            case EOPNOTSUPP:
#endif
            case ENOSYS: return LinkOutcome::NotAllowed;
            default: return LinkOutcome::Failed;
        }
    }

    RenameOutcome RenameOver(const std::string& from, const std::string& to, std::string& why) override {
        if (Retried([&] { return rename(from.c_str(), to.c_str()); }) != 0) {
            why = std::strerror(errno);
            return RenameOutcome::Failed;
        }
        // Two names of one file (a second run kept the same old default.mtl
        // as its backup): rename leaves both. The name renamed must go all
        // the same; it is this run's own temporary name.
        struct stat info;
        if (Retried([&] { return lstat(from.c_str(), &info); }) == 0 &&
            Retried([&] { return unlink(from.c_str()); }) != 0) {
            why = std::strerror(errno);
        }
        return RenameOutcome::Renamed;
    }

    // Nothing but the folder's permissions, which the rename itself finds
    // out, keeps a file from being renamed over.
    RenameOutcome MayRenameOver(const std::string&, std::string&) override { return RenameOutcome::Renamed; }

    ExchangeOutcome Exchange(const std::string& a, const std::string& b, std::string& why) override {
        if (Retried([&] { return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE); }) == 0) {
            return ExchangeOutcome::Exchanged;
        }
        int code = errno;
        struct stat info;
        if (code == ENOENT && Retried([&] { return lstat(a.c_str(), &info); }) == 0) {
            return ExchangeOutcome::Missing;
        }
        // A file system, or a kernel, that exchanges no names.
        if (code == EINVAL || code == ENOSYS || code == ENOTSUP || code == EOPNOTSUPP) {
            return ExchangeOutcome::NotPossible;
        }
        why = std::strerror(code);
        return ExchangeOutcome::Failed;
    }

    PlaceOutcome Place(const std::string& from, const std::string& to, std::string& why) override {
        // The system's rename that replaces nothing, where the file system
        // has one; otherwise a second name that is made only where none is,
        // and the first removed; where links are not allowed either, a
        // rename once the name is seen to be free (the folder's lock keeps
        // the tool's own runs from taking it meanwhile).
        if (Retried([&] { return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE); }) == 0) {
            return PlaceOutcome::Placed;
        }
        int code = errno;
        if (code == EINVAL || code == ENOSYS || code == ENOTSUP) {
            std::string linkWhy;
            switch (Link(from, to, linkWhy)) {
                case LinkOutcome::Linked:
                    if (Retried([&] { return unlink(from.c_str()); }) != 0) {
                        why = std::strerror(errno);
                    }
                    return PlaceOutcome::Placed;
                case LinkOutcome::NameTaken: return PlaceOutcome::NameTaken;
                case LinkOutcome::Failed: why = linkWhy; return PlaceOutcome::Failed;
                case LinkOutcome::NotAllowed: break;
            }
            struct stat info;
            if (Retried([&] { return lstat(to.c_str(), &info); }) == 0) {
                return PlaceOutcome::NameTaken;
            }
            if (errno != ENOENT) {
                why = std::strerror(errno);
                return PlaceOutcome::Failed;
            }
            if (Retried([&] { return rename(from.c_str(), to.c_str()); }) == 0) {
                return PlaceOutcome::Placed;
            }
            code = errno;
        }
        if (code == EEXIST) {
            return PlaceOutcome::NameTaken;
        }
        why = std::strerror(code);
        return PlaceOutcome::Failed;
    }

    RemoveOutcome Remove(const std::string& name, std::string& why) override {
        if (Retried([&] { return unlink(name.c_str()); }) == 0 || errno == ENOENT) {
            return RemoveOutcome::Removed;
        }
        why = std::strerror(errno);
        return RemoveOutcome::Failed;
    }

    // Opening the folder counts as much as syncing it: either failing leaves
    // the renames perhaps not on the disk.
    bool SyncFolder(const std::string& folder, std::string& why) override {
        OwnedDescriptor fd(Retried([&] { return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
        if (!fd) {
            why = std::strerror(errno);
            return false;
        }
        if (Retried([&fd] { return fsync(fd.Get()); }) != 0) {
            why = std::strerror(errno);
            return false;
        }
        return true;
    }

    // No file is ever held here.
    void Pause() override {}

    void ArmInterrupts(const std::string& notice) override {
        pendingNames.Clear();
        interruptedNoticeLength = std::min(notice.size(), sizeof interruptedNotice);
        std::memcpy(interruptedNotice, notice.data(), interruptedNoticeLength);
        struct sigaction action = {};
        action.sa_handler = RemovePendingAndDie;
        sigemptyset(&action.sa_mask);
        for (size_t k = 0; k < std::size(kCleanupSignals); ++k) {
            sigaction(kCleanupSignals[k], &action, &previousActions[k]);
        }
        // A file size limit then fails the write with EFBIG, which is
        // handled, instead of killing the process with the temporary file
        // left behind.
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGXFSZ, &ignore, &previousFileSizeAction);
    }

    void DisarmInterrupts() override {
        for (size_t k = 0; k < std::size(kCleanupSignals); ++k) {
            sigaction(kCleanupSignals[k], &previousActions[k], nullptr);
        }
        sigaction(SIGXFSZ, &previousFileSizeAction, nullptr);
        pendingNames.Clear();
    }

    void HoldInterrupts() override {
        if (holdDepth++ == 0) {
            int code = errno;
            sigset_t signals = CleanupSignals();
            pthread_sigmask(SIG_BLOCK, &signals, &maskBeforeHold);
            errno = code;
        }
    }

    void ReleaseInterrupts() override {
        if (--holdDepth == 0) {
            int code = errno;
            pthread_sigmask(SIG_SETMASK, &maskBeforeHold, nullptr);
            errno = code;
        }
    }

    void SetPending(PendingSlot slot, const std::string* name) override {
        pendingNames.Set(slot, name != nullptr ? name->c_str() : nullptr, name != nullptr ? name->size() : 0);
    }

    // A handled signal ends the process inside the handler.
    bool Interrupted() override { return false; }

    LockAttempt TryFolderLock(FolderLock::Held*& held, std::string& why) override {
        OwnedDescriptor fd(Retried([] { return open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
        if (!fd) {
            if (errno == ENOMEM) {
                throw std::bad_alloc();
            }
            why = std::strerror(errno);
            return LockAttempt::Failed;
        }
        // 1: held by another; EWOULDBLOCK is no reason to try again at once.
        int locked = Retried([&fd] {
            return flock(fd.Get(), LOCK_EX | LOCK_NB) == 0 ? 0 : errno == EWOULDBLOCK ? 1 : -1;
        });
        if (locked == 0) {
            held = new FolderLock::Held{fd.Get()};
            fd.Release();
            return LockAttempt::Held;
        }
        if (locked == 1) {
            return LockAttempt::Busy;
        }
        switch (errno) {
            // A file system that locks no folder (NFS takes an exclusive lock
            // only on a file open for writing): the run goes unguarded.
            case EBADF:
            case EINVAL:
            case ENOLCK:
            case ENOSYS:
            case EOPNOTSUPP: return LockAttempt::NotPossible;
            case ENOMEM: throw std::bad_alloc();
            default: break;
        }
        why = std::strerror(errno);
        return LockAttempt::Failed;
    }

    void ReleaseFolderLock(FolderLock::Held* held) noexcept override {
        close(held->fd);
        delete held;
    }
};

}  // namespace

Backend& SystemBackend() {
    static PosixBackend backend;
    return backend;
}

CleanupSignalsHeld::CleanupSignalsHeld() {
    static_assert(sizeof(sigset_t) <= sizeof saved, "the saved mask must fit");
    sigset_t signals = CleanupSignals();
    pthread_sigmask(SIG_BLOCK, &signals, reinterpret_cast<sigset_t*>(saved));
}

// errno survives it, so that a failure inside the scope can still be told.
CleanupSignalsHeld::~CleanupSignalsHeld() {
    int code = errno;
    pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(saved), nullptr);
    errno = code;
}

}  // namespace platform
