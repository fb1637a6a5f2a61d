// When the program asks for a key before its console window closes.

#include <gtest/gtest.h>

#include "platform/own_console.h"

namespace {

TEST(OwnConsole, AsksOnlyWhenTheWindowWouldCloseWithTheProgram) {
    struct Case {
        const char* what;
        platform::ConsoleState state;
        bool asks;
    };
    const Case cases[] = {
        {"double-clicked: a console of its own", {1, true, true, true, true}, true},
        {"started from a console window", {2, true, true, true, true}, false},
        {"no console at all: detached, or started by a service", {0, false, false, false, false}, false},
        {"input redirected", {1, false, true, true, true}, false},
        {"output redirected", {1, true, false, true, true}, false},
        {"errors redirected", {1, true, true, false, true}, false},
        // What a launcher's CREATE_NO_WINDOW gives: a console of its own,
        // input and output that console, and no window anyone could see.
        {"a console of its own without a window, or with a hidden one", {1, true, true, true, false}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::ShouldAskForKeyBeforeClosing(c.state), c.asks) << c.what;
    }
}

}  // namespace
