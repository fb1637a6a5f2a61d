/*
 * Makes FIFOs and hands entries to another owner through direct POSIX calls, throwing
 * std::runtime_error when one fails.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/temp_folder.h"

// The parts of the fixture that only POSIX systems have.

void TempFolder::MakeFifo(const std::string& name) const {
    if (mkfifo(PathOf(name).c_str(), 0644) != 0) {
        throw std::runtime_error("cannot make FIFO " + PathOf(name));
    }
}

void TempFolder::GiveToNobody(const std::string& name) const {
    // An empty name skips the second chown, so only the folder changes hands.
    if (chown(path.c_str(), kNobody, kNobody) != 0 ||
        (!name.empty() && chown(PathOf(name).c_str(), kNobody, kNobody) != 0)) {
        throw std::runtime_error("cannot chown in " + path);
    }
}
