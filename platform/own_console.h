#pragma once

// Whether the program should ask for a key before it ends, so that the user
// can read what it printed.

namespace platform {

struct ConsoleState {
    unsigned long processesOnConsole = 0;  // processes attached to the console, this one included
    bool inputIsConsole = false;
    bool outputIsConsole = false;
    bool errorIsConsole = false;
    // The console has a window and it is shown. A console made for a process
    // started with CREATE_NO_WINDOW has no window at all (GetConsoleWindow
    // gives none, on Windows and under Wine), one started hidden has a
    // window that is not visible.
    bool windowVisible = false;
};

// Only when the console was opened for this process alone (a double click
// in Explorer, say), so that it closes as the program ends, input and output
// are that console, and a person can see its window: never when started from
// a console window, a script, with anything redirected, detached from any
// console or without a visible window (CREATE_NO_WINDOW, as GUI launchers
// start console programs), where nobody could press the key.
bool ShouldAskForKeyBeforeClosing(const ConsoleState& state);

}  // namespace platform
