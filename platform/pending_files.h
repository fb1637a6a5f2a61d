#pragma once

// The one guard of a replacement's pending files: the files it has made and
// not yet given their final names (the new file, the second name of the file
// it keeps, the original it makes). Each is removed on every way out of the
// replacement, a failure, out of memory or a return, unless it was kept; an
// interrupt meanwhile finds them through the backend (SetPending) and
// removes them too. A file that another program holds is tried again for a
// while before it is given up; one that cannot be removed is named in the
// replacement's failure, never left in silence.

#include <string>
#include <vector>

#include "backend.h"
#include "file_replacement.h"
#include "platform_policy.h"
#include "replacement.h"

namespace platform {

// Holds interrupts from Hold to Release, and releases them however its scope
// ends.
class HeldInterrupts {
public:
    explicit HeldInterrupts(Backend& backend) : backend(backend) {}
    ~HeldInterrupts() { Release(); }
    HeldInterrupts(const HeldInterrupts&) = delete;
    HeldInterrupts& operator=(const HeldInterrupts&) = delete;

    void Hold() {
        if (!held) {
            backend.HoldInterrupts();
            held = true;
        }
    }
    void Release() noexcept {
        if (held) {
            held = false;
            backend.ReleaseInterrupts();
        }
    }

private:
    Backend& backend;
    bool held = false;
};

class PendingFiles {
public:
    // Arms the interrupt guard with `interruptNotice`; what cannot be removed
    // is noted in `leftBehind`. Throws std::bad_alloc before anything is
    // armed.
    PendingFiles(Backend& backend, const std::string& interruptNotice, std::vector<LeftBehind>& leftBehind);
    // Removes every file still pending, then disarms the guard.
    ~PendingFiles();
    PendingFiles(const PendingFiles&) = delete;
    PendingFiles& operator=(const PendingFiles&) = delete;

    // Makes a file with `make(name)` under the first temporary name beside
    // `path` that is not taken (TemporaryName, the attempts counted over
    // every file of the replacement), pending in `slot`; `make` gives
    // `nameTaken` for a name taken and `made` for a file made. With
    // interrupts held, so that no interrupt finds the file made but not yet
    // known; should memory run out in between, a file made goes again
    // (`undo` first lets go of it). Returns the last outcome of `make`.
    template <typename Outcome, typename Maker, typename Undo>
    Outcome Make(PendingSlot slot, const std::string& path, Outcome failed, Outcome nameTaken, Outcome made,
                 Maker&& make, Undo&& undo) {
        Outcome outcome = failed;
        HeldInterrupts held(backend);
        held.Hold();
        std::string& name = names[slot];
        try {
            for (; attempt < policy::kTemporaryNameAttempts && !backend.Interrupted(); ++attempt) {
                name = TemporaryName(path, backend.ProcessId(), attempt);
                outcome = make(name);
                if (outcome != nameTaken) {
                    break;
                }
            }
            if (outcome == made) {
                backend.SetPending(slot, &name);
                ++attempt;
            } else {
                name.clear();
            }
        } catch (...) {
            if (outcome == made) {
                undo();
                std::string ignored;
                backend.Remove(name, ignored);
                backend.SetPending(slot, nullptr);
            }
            name.clear();
            throw;
        }
        return outcome;
    }

    const std::string& Name(PendingSlot slot) const { return names[slot]; }

    // The file of `slot` now has the name `name` (given with interrupts
    // held), and stays pending under it. Allocates nothing but where the
    // backend records the name, and should that fail the file goes under
    // its new name.
    void Renamed(PendingSlot slot, std::string name);
    // The file of `slot` is no longer the replacement's to remove: it has
    // its final name, or it is another program's. Interrupts are held.
    // Returns the name it had as pending.
    std::string Keep(PendingSlot slot) noexcept;
    // Removes the file of `slot` now, trying again while another program
    // holds it; what cannot be removed is noted. Allocates nothing.
    void Remove(PendingSlot slot) noexcept;

private:
    Backend& backend;
    std::vector<LeftBehind>& leftBehind;
    std::string names[kPendingSlots];
    unsigned attempt = 0;  // of the temporary names, shared by every file
};

}  // namespace platform
