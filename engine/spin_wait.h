#pragma once

// Looks at a condition for a few microseconds before the caller goes to
// sleep on it. Between threads that hand each other small pieces of work, a
// sleep and a wake-up cost far more than the work (tens of microseconds on
// a virtual machine), while the next piece is usually a moment away.

namespace spin_wait {

inline void Relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// True as soon as `ready()` is; false when it still is not after `polls`
// looks.
template <typename Ready>
bool Briefly(int polls, Ready ready) {
    for (int k = 0; k < polls; ++k) {
        if (ready()) {
            return true;
        }
        Relax();
    }
    return ready();
}

}  // namespace spin_wait
