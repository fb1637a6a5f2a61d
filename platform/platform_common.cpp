// The parts of the platform layer that are the same on every system.

#include "platform.h"

namespace platform {

const char* DescribeKind(EntryKind kind) {
    switch (kind) {
        case EntryKind::RegularFile: return "a file";
        case EntryKind::Folder: return "a folder";
        case EntryKind::Fifo: return "a FIFO";
        case EntryKind::Device: return "a device";
        case EntryKind::Socket: return "a socket";
        case EntryKind::Unknown: break;
    }
    return "an entry that cannot be examined";
}

}  // namespace platform
