// What is the same on every system of opening and examining files.

#include "files.h"

#include "backend.h"

namespace platform {

PathInfo InspectPath(const char* path) {
    PathInfo result;
    PathStatus status;
    std::string why;
    if (!SystemBackend().Identify(path, status, why)) {
        result.kind = PathKind::Other;
    } else if (status.identity.exists) {
        result.kind = status.kind == EntryKind::RegularFile ? PathKind::RegularFile
                      : status.kind == EntryKind::Folder    ? PathKind::Folder
                                                            : PathKind::Other;
        result.size = status.kind == EntryKind::RegularFile ? status.identity.size : 0;
    }
    return result;
}

}  // namespace platform
