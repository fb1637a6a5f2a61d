#pragma once

// The one way the platform tries something again: a system call that an
// interrupt cut short, a file another program holds for a moment, the
// folder's lock while another run has it. Each caller says whether a result
// is worth another try and waits as long as it needs before it; the bound
// on the tries is always given, so nothing waits for ever.

namespace platform {

// Calls `attempt()` until `again(result, tries)` says it is not worth
// another try, at most `most` times; `tries` counts the calls made so far,
// from 1. Returns the last result. `again` does any waiting before the next
// try itself.
template <typename Attempt, typename Again>
auto Retry(int most, Attempt&& attempt, Again&& again) {
    for (int tries = 1;; ++tries) {
        auto result = attempt();
        if (tries >= most || !again(result, tries)) {
            return result;
        }
    }
}

}  // namespace platform
