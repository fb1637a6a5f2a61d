/*
 * Decides on the key prompt purely from the caller's ConsoleState.
 */
#include "own_console.h"

namespace platform {

bool ShouldAskForKeyBeforeClosing(const ConsoleState& state) {
    // A count of 0, the default, also gives false.
    return state.processesOnConsole == 1 && state.inputIsConsole && state.outputIsConsole && state.errorIsConsole &&
           state.windowVisible;
}

}  // namespace platform
