#include "pending_files.h"

#include <utility>

#include "retry.h"

namespace platform {

PendingFiles::PendingFiles(Backend& backend, const std::string& interruptNotice, std::vector<LeftBehind>& leftBehind)
    : backend(backend), leftBehind(leftBehind) {
    // Room for a note of every file, so that noting one allocates nothing:
    // a slot's file is removed once, and once more its temporary name where
    // that stayed beside the name it was given (Backend::Place, RenameOver).
    leftBehind.reserve(leftBehind.size() + 2 * kPendingSlots);
    backend.ArmInterrupts(interruptNotice);
}

PendingFiles::~PendingFiles() {
    for (unsigned slot = 0; slot < kPendingSlots; ++slot) {
        Remove(static_cast<PendingSlot>(slot));
    }
    backend.DisarmInterrupts();
}

void PendingFiles::Renamed(PendingSlot slot, std::string name) {
    names[slot].swap(name);
    backend.SetPending(slot, &names[slot]);
}

std::string PendingFiles::Keep(PendingSlot slot) noexcept {
    std::string kept;
    if (!names[slot].empty()) {
        backend.SetPending(slot, nullptr);
        kept.swap(names[slot]);
    }
    return kept;
}

void PendingFiles::Remove(PendingSlot slot) noexcept {
    if (names[slot].empty()) {
        return;
    }
    std::string why;
    HeldInterrupts held(backend);
    // Removed and forgotten in one step as far as an interrupt can tell; a
    // file held by another program is waited for with interrupts let go.
    RemoveOutcome removed = RemoveOutcome::Failed;
    try {
        removed = Retry(
            policy::kHeldAttempts,
            [&] {
                held.Hold();
                RemoveOutcome outcome = backend.Remove(names[slot], why);
                if (outcome == RemoveOutcome::Removed) {
                    backend.SetPending(slot, nullptr);
                }
                return outcome;
            },
            [&](RemoveOutcome outcome, int) {
                if (outcome != RemoveOutcome::Busy) {
                    return false;
                }
                held.Release();
                backend.Pause();
                return true;
            });
    } catch (...) {
        // Out of memory for the system's words: the file stays, said without them.
        why.clear();
    }
    if (removed != RemoveOutcome::Removed) {
        backend.SetPending(slot, nullptr);
        if (leftBehind.size() < leftBehind.capacity()) {
            leftBehind.push_back({std::move(names[slot]), std::move(why), removed == RemoveOutcome::Busy});
        }
    }
    names[slot].clear();
}

}  // namespace platform
