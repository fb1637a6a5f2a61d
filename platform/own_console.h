#pragma once

// Whether the program should ask for a key before it ends, so that the user
// can read what it printed.

namespace platform {

struct ConsoleState {
    unsigned long processesOnConsole = 0;  // processes attached to the console, this one included
    bool inputIsConsole = false;
    bool outputIsConsole = false;
    bool errorIsConsole = false;
};

// Only when the console was opened for this process alone (a double click
// in Explorer, say), so that it closes as the program ends, and input and
// output are that console: never when started from a console window, a
// script, or with anything redirected.
bool ShouldAskForKeyBeforeClosing(const ConsoleState& state);

}  // namespace platform
