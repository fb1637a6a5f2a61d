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
