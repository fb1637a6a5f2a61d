#pragma once

// The run's pending files as an interrupt handler finds them: names in the
// system's own form, in storage made before any handler can run, written and
// read without allocating, so that a signal handler (POSIX) or a console
// control handler (Windows) may remove them. The same for every backend;
// what is pending when is the replacement's guard's to say (PendingFiles).

#include <cassert>
#include <cstddef>

#include "backend.h"

namespace platform {

template <typename Char, size_t kLongest>
class PendingNames {
public:
    // Records the `length` characters at `name` for `slot`; null forgets the
    // slot. A name too long to be held is not recorded: an interrupt then
    // leaves that one file.
    void Set(PendingSlot slot, const Char* name, size_t length) noexcept {
        assert(slot < kPendingSlots && "a pending file is one of the replacement's own");
        Char* held = names[slot];
        if (name == nullptr || length >= kLongest) {
            held[0] = Char();
            return;
        }
        for (size_t k = 0; k < length; ++k) {
            held[k] = name[k];
        }
        held[length] = Char();
    }

    void Clear() noexcept {
        for (Char* held : names) {
            held[0] = Char();
        }
    }

    // Calls `remove` with each name recorded and forgets it; whether there
    // was any.
    template <typename Remove>
    bool RemoveEach(Remove&& remove) noexcept {
        bool any = false;
        for (Char* held : names) {
            if (held[0] != Char()) {
                remove(static_cast<const Char*>(held));
                held[0] = Char();
                any = true;
            }
        }
        return any;
    }

private:
    Char names[kPendingSlots][kLongest] = {};
};

}  // namespace platform
