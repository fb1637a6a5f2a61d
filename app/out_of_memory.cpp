#include "out_of_memory.h"

#include <new>

#include "folder/folder_scan.h"
#include "folder/sentences.h"
#include "platform/console.h"

namespace {

// Made before main, for the name the folder most likely holds; `madeFor`
// is the spelling it names.
platform::ReadyLine line(platform::LineStream::Error);
std::string madeFor;
[[maybe_unused]] const bool lineMade = [] {
    ReadyOutOfMemoryLine(FolderScan::kDefaultName);
    return true;
}();

// The C++ run-time builds its table for unwinding the stack at the first
// exception thrown, and keeps it for good. Made now, it lies low in the heap;
// made by the first out-of-memory exception of a run, it would land at the
// heap's top and keep all the heap below it from going back to the system,
// which the run on one thread that follows helpers running out needs.
[[maybe_unused]] const bool unwindingReady = [] {
    try {
        throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
    }
    return true;
}();

}  // namespace

void ReadyOutOfMemoryLine(const std::string& defaultOnDisk) noexcept {
    if (line.Ready() && defaultOnDisk == madeFor) {
        return;
    }
    try {
        line.Prepare(sentences::OutOfMemory(defaultOnDisk));
        madeFor = defaultOnDisk;
    } catch (const std::bad_alloc&) {
    }
}

void SayOutOfMemory() noexcept { line.Write(); }
