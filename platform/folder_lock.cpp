// The wait for the folder's lock, the same on every system: the backend
// tries the lock, this file decides how long to wait for it.

#include "folder_lock.h"

#include <chrono>
#include <thread>

#include "backend.h"
#include "platform_policy.h"
#include "retry.h"

namespace platform {

FolderLock::~FolderLock() {
    if (held != nullptr) {
        SystemBackend().ReleaseFolderLock(held);
    }
}

LockOutcome FolderLock::Take(std::string& why, const std::function<void()>& waiting) {
    if (held != nullptr) {
        return LockOutcome::Locked;
    }
    Backend& backend = SystemBackend();
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + std::chrono::milliseconds(policy::kLockWaitMilliseconds);
    bool said = false;
    // Bounded by the deadline; the count of tries only backs it up.
    LockAttempt attempt = Retry(
        policy::kLockWaitMilliseconds, [&] { return backend.TryFolderLock(held, why); },
        [&](LockAttempt tried, int) {
            const auto now = std::chrono::steady_clock::now();
            if (tried != LockAttempt::Busy || now >= deadline) {
                return false;
            }
            if (!said && waiting && now - started >= std::chrono::milliseconds(policy::kLockWaitNoticeMilliseconds)) {
                said = true;
                waiting();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(policy::kLockPauseMilliseconds));
            return true;
        });
    switch (attempt) {
        case LockAttempt::Held:
        case LockAttempt::NotPossible: return LockOutcome::Locked;
        case LockAttempt::Failed: return LockOutcome::Failed;
        case LockAttempt::Busy: break;
    }
    return LockOutcome::Busy;
}

}  // namespace platform
