// The wait for the folder's lock, the same on every system: the backend
// tries the lock, this file decides how long to wait for it.

#include <chrono>
#include <thread>

#include "backend.h"
#include "platform.h"

namespace platform {

namespace {

// Short enough that a run waiting for another starts soon after it ends.
constexpr int kLockPauseMilliseconds = 50;

}  // namespace

FolderLock::~FolderLock() {
    if (held != nullptr) {
        ReleaseFolderLock(held);
    }
}

LockOutcome FolderLock::Take(const std::string& defaultName, std::string& why) {
    if (held != nullptr) {
        return LockOutcome::Locked;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFolderLockWaitMilliseconds);
    for (;;) {
        switch (TryFolderLock(defaultName, held, why)) {
            case LockAttempt::Held:
            case LockAttempt::NotPossible: return LockOutcome::Locked;
            case LockAttempt::Failed: return LockOutcome::Failed;
            case LockAttempt::Busy: break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return LockOutcome::Busy;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kLockPauseMilliseconds));
    }
}

}  // namespace platform
