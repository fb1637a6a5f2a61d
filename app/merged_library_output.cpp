#include "merged_library_output.h"

#include <cstdio>
#include <string>

#include "library/library_format.h"
#include "library/library_writer.h"
#include "platform/platform.h"

namespace {

int Refuse(const DefaultLibrary& defaultLibrary, const std::string& reason) {
    platform::WriteError("mtlmerge: " + defaultLibrary.pathOnDisk + " left unchanged: " + reason + "\n");
    return 1;
}

// Why default.mtl must stay as it is, or empty when the merged library may
// replace it. A file that the reader could not take may still be someone's
// data; only an empty file or no file at all may be replaced. The reason
// says what happened: the system's words when the file could not be opened,
// "not a valid material library" only for a file that was read and rejected.
std::string ReasonToKeep(const DefaultLibrary& defaultLibrary) {
    if (defaultLibrary.reading.accepted) {
        return "";
    }
    platform::PathInfo info = platform::InspectPath(defaultLibrary.pathOnDisk.c_str());
    if (info.kind == platform::PathKind::Missing) {
        return "";
    }
    if (!defaultLibrary.reading.opened) {
        return "it cannot be read: " + defaultLibrary.reading.openError;
    }
    if (info.kind == platform::PathKind::RegularFile && info.size == 0) {
        return "";
    }
    return "it is not a valid material library, and the merge would destroy it";
}

bool Write(FILE* file, MaterialMap& map, const MergeThreads& threads) {
    if (threads.helpers == nullptr || threads.helpers->Count() == 0) {
        return WriteMaterialLibrary(file, map);
    }
    return WriteMaterialLibrary(file, map, *threads.helpers, threads.rangeStarts);
}

}  // namespace

int WriteMergedLibrary(long loadedCount, MaterialMap& map, const DefaultLibrary& defaultLibrary,
                       const MergeThreads& threads) {
    if (loadedCount <= 0) {
        return 0;
    }
    long materialCount = static_cast<long>(map.size());
    platform::WriteOutput("\nMerging libraries: " + std::to_string(materialCount) + " materials.\n");
    // The line is out before the write starts, also when output goes to a
    // pipe and the write is then interrupted.
    platform::FlushOutput();

    std::string reasonToKeep = ReasonToKeep(defaultLibrary);
    if (!reasonToKeep.empty()) {
        return Refuse(defaultLibrary, reasonToKeep);
    }
    if (materialCount > library_format::kMaxMaterialCount) {
        // The library could not be read back, by the next run either.
        return Refuse(defaultLibrary, std::to_string(materialCount) + " materials are more than a library can hold (" +
                                          std::to_string(library_format::kMaxMaterialCount) + ")");
    }
    std::string error;
    auto write = [&map, &threads](FILE* file) { return Write(file, map, threads); };
    if (!platform::ReplaceFile(defaultLibrary.pathOnDisk.c_str(), write, error)) {
        return Refuse(defaultLibrary, error);
    }
    return 0;
}
