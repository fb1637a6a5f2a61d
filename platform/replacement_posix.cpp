// POSIX primitives of the safe replacement (file_replacement.cpp) and the
// signal handling that guards it.

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <new>

#include "file_replacement.h"
#include "platform.h"
#include "posix_support.h"

namespace platform {

namespace {

const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

bool Examine(const std::string& path, ReplacementTarget& target, std::string& why) {
    struct stat info;
    if (Retried([&] { return stat(path.c_str(), &info); }) != 0) {
        if (errno == ENOENT) {
            return true;
        }
        why = std::strerror(errno);
        return false;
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

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

CreateOutcome CreateExclusive(const std::string& name, const ReplacementTarget& target, FILE*& stream,
                              std::string& why) {
    // A new library gets what the umask allows any new file; a replacement
    // gets the mode of the file it replaces, set below, and stays private
    // until then.
    int fd = Retried(
        [&] { return open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, target.exists ? 0600 : 0666); });
    if (fd < 0) {
        int code = errno;
        why = std::strerror(code);
        return code == EEXIST ? CreateOutcome::NameTaken
               : code == ENOMEM ? CreateOutcome::LackOfMemory
                                : CreateOutcome::Failed;
    }
    if (target.exists) {
        // The owner first: changing it may clear set-id bits, which the
        // mode then sets again. An ordinary user simply cannot keep another
        // owner, and the file is then theirs.
        if (target.owner != geteuid() || target.group != getegid()) {
            (void)Retried([&] { return fchown(fd, target.owner, target.group); });
        }
        if (Retried([&] { return fchmod(fd, static_cast<mode_t>(target.keptAttributes)); }) != 0) {
            why = std::strerror(errno);
            close(fd);
            Retried([&] { return unlink(name.c_str()); });
            return CreateOutcome::PermissionsNotSet;
        }
    }
    stream = RetryingStream(fd, "wb");
    if (stream == nullptr) {
        int code = errno;
        close(fd);
        Retried([&] { return unlink(name.c_str()); });
        why = std::strerror(code);
        return code == ENOMEM ? CreateOutcome::LackOfMemory : CreateOutcome::Failed;
    }
    return CreateOutcome::Created;
}

void ClearStreamError() { errno = 0; }

std::string StreamError() { return std::strerror(errno != 0 ? errno : EIO); }

bool FlushToDisk(FILE* stream, std::string& why) {
    int fd = DescriptorOf(stream);
    if (Retried([fd] { return fsync(fd); }) != 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

bool CloseStream(FILE* stream, std::string& why) {
    if (std::fclose(stream) != 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

RenameOutcome RenameOver(const std::string& from, const std::string& to, std::string& why) {
    if (Retried([&] { return rename(from.c_str(), to.c_str()); }) != 0) {
        why = std::strerror(errno);
        return RenameOutcome::Failed;
    }
    // Two names of one file (a second run kept the same old default.mtl as
    // its backup): rename leaves both. The name renamed must go all the
    // same; it is this run's own temporary name.
    struct stat info;
    if (Retried([&] { return lstat(from.c_str(), &info); }) == 0) {
        Retried([&] { return unlink(from.c_str()); });
    }
    return RenameOutcome::Renamed;
}

// Nothing but the folder's permissions, which the rename itself finds out,
// keeps a file from being renamed over.
RenameOutcome ProbeRename(const std::string&, std::string&) { return RenameOutcome::Renamed; }

LinkOutcome LinkAs(const std::string& existing, const std::string& name, std::string& why) {
    if (Retried([&] { return link(existing.c_str(), name.c_str()); }) == 0) {
        return LinkOutcome::Linked;
    }
    int code = errno;
    why = std::strerror(code);
    switch (code) {
        case EEXIST: return LinkOutcome::NameTaken;
        // No links on this file system (FAT, some shares), too many of them,
        // or not for this user (protected_hardlinks): a copy serves.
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

PlaceOutcome PlaceAs(const std::string& from, const std::string& to, std::string& why) {
    // The system's rename that replaces nothing, where the file system has
    // one; otherwise a second name that is made only where none is, and the
    // first removed; where links are not allowed either, a rename once the
    // name is seen to be free (the folder's lock keeps the tool's own runs
    // from taking it meanwhile).
    if (Retried([&] { return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE); }) == 0) {
        return PlaceOutcome::Placed;
    }
    int code = errno;
    if (code == EINVAL || code == ENOSYS || code == ENOTSUP) {
        std::string linkWhy;
        switch (LinkAs(from, to, linkWhy)) {
            case LinkOutcome::Linked: Retried([&] { return unlink(from.c_str()); }); return PlaceOutcome::Placed;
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

FILE* OpenForReading(const std::string& path, FileIdentity& opened, std::string& why) {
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

bool Identify(const std::string& path, FileIdentity& identity, std::string& why) {
    struct stat info;
    if (Retried([&] { return stat(path.c_str(), &info); }) != 0) {
        why = std::strerror(errno);
        return false;
    }
    identity = IdentityOf(info);
    return true;
}

void Remove(const std::string& name) {
    Retried([&] { return unlink(name.c_str()); });
}

// Opening the folder counts as much as syncing it: either failing leaves the
// renames perhaps not on the disk.
bool SyncFolder(const std::string& folder, std::string& why) {
    int fd = Retried([&] { return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    bool synced = Retried([fd] { return fsync(fd); }) == 0;
    if (!synced) {
        why = std::strerror(errno);
    }
    close(fd);
    return synced;
}

void Pause() {}

// The pending temporary files and the line printed when they are removed,
// kept in plain arrays made beforehand: the handler may only call
// async-signal-safe functions.
char pendingTemporary[kPendingSlots][4096];
char interruptedNotice[4096 + 64];
size_t interruptedNoticeLength = 0;

struct sigaction previousActions[std::size(kCleanupSignals)];
struct sigaction previousFileSizeAction;
sigset_t maskBeforeHold;

// Removes the temporary file, says that the target was left as it was, and
// dies by the same signal, so that the caller still sees an interrupted run.
void RemovePendingAndDie(int signalNumber) {
    bool anyPending = false;
    for (char* pending : pendingTemporary) {
        if (pending[0] != '\0') {
            Retried([pending] { return unlink(pending); });
            anyPending = true;
        }
    }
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

void ArmInterrupts(const std::string& notice) {
    for (char* pending : pendingTemporary) {
        pending[0] = '\0';
    }
    interruptedNoticeLength = std::min(notice.size(), sizeof interruptedNotice);
    std::memcpy(interruptedNotice, notice.data(), interruptedNoticeLength);
    struct sigaction action = {};
    action.sa_handler = RemovePendingAndDie;
    sigemptyset(&action.sa_mask);
    for (size_t k = 0; k < std::size(kCleanupSignals); ++k) {
        sigaction(kCleanupSignals[k], &action, &previousActions[k]);
    }
    // A file size limit then fails the write with EFBIG, which is handled,
    // instead of killing the process with the temporary file left behind.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &previousFileSizeAction);
}

void DisarmInterrupts() {
    for (size_t k = 0; k < std::size(kCleanupSignals); ++k) {
        sigaction(kCleanupSignals[k], &previousActions[k], nullptr);
    }
    sigaction(SIGXFSZ, &previousFileSizeAction, nullptr);
    for (char* pending : pendingTemporary) {
        pending[0] = '\0';
    }
}

// errno survives both, so that a failure inside the held scope can still
// be told.
void HoldInterrupts() {
    int code = errno;
    sigset_t signals = CleanupSignals();
    pthread_sigmask(SIG_BLOCK, &signals, &maskBeforeHold);
    errno = code;
}

void ReleaseInterrupts() {
    int code = errno;
    pthread_sigmask(SIG_SETMASK, &maskBeforeHold, nullptr);
    errno = code;
}

void SetPending(unsigned slot, const std::string* name) {
    assert(slot < kPendingSlots && "a pending file is one of the replacement's own");
    char* pending = pendingTemporary[slot];
    if (name == nullptr || name->size() >= sizeof pendingTemporary[slot]) {
        pending[0] = '\0';
        return;
    }
    std::memcpy(pending, name->c_str(), name->size() + 1);
}

// A handled signal ends the process inside the handler.
bool Interrupted() { return false; }

const ReplacementSystem kPosixReplacement = {
    Examine,    ProcessId,   CreateExclusive, ClearStreamError, StreamError,      FlushToDisk,    CloseStream,
    RenameOver, ProbeRename, LinkAs,          PlaceAs,          OpenForReading,   Identify,       ReadFromFile,
    Remove,     SyncFolder,  Pause,           ArmInterrupts,    DisarmInterrupts, HoldInterrupts, ReleaseInterrupts,
    SetPending, Interrupted,
};

}  // namespace

const ReplacementSystem& SystemReplacement() { return kPosixReplacement; }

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
