#pragma once

// The lock of a folder, so that runs that may change its default.mtl take
// turns.

#include <functional>
#include <string>

namespace platform {

enum class LockOutcome {
    // Held, or the folder allows no lock (a file system that locks no
    // folder): the run goes on as it would without locks.
    Locked,
    Busy,    // another run held it all the while
    Failed,  // the system's words in `why`
};

// The lock of a folder, which one run that may change its default.mtl holds
// at a time, from before it reads the folder until its last step is done.
// The system lets go of it when the process ends, however it ends: no run
// killed midway leaves it held.
class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock();  // lets go of it
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Takes the lock of the current folder; while another run holds it,
    // tries again for a while (policy::kLockWaitMilliseconds). Once it has
    // waited a second (policy::kLockWaitNoticeMilliseconds), `waiting` is
    // called, once, so that the caller can say why nothing seems to happen.
    LockOutcome Take(std::string& why, const std::function<void()>& waiting = {});

    struct Held;  // the backend's

private:
    Held* held = nullptr;
};

}  // namespace platform
