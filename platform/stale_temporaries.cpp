// Temporary files that runs killed mid-replacement left behind (a SIGKILL,
// a power cut), cleared by later runs so that they do not pile up. Written
// once over the backend's listing and a few primitives of its own.

#include <exception>
#include <string>
#include <vector>

#include "backend.h"
#include "file_replacement.h"
#include "platform.h"

namespace platform {

namespace {

// Long enough that a file still being written, by a run on another machine
// whose process this one cannot see, has surely been touched since.
constexpr double kStaleSeconds = 60 * 60;

}  // namespace

void RemoveStaleTemporaries(const std::string& target) noexcept {
    try {
        unsigned long processId = 0;
        std::vector<ListedEntry> candidates = ListCurrentFolder(
            [&target, &processId](const std::string& name) { return IsTemporaryName(name, target, processId); });
        for (const ListedEntry& candidate : candidates) {
            double age = 0;
            if (candidate.kind != EntryKind::RegularFile || !IsTemporaryName(candidate.name, target, processId) ||
                ProcessMayExist(processId) || !SecondsSinceModified(candidate.name, age) || age < kStaleSeconds) {
                continue;
            }
            RemoveFile(candidate.name);
        }
    } catch (...) {
        // Out of memory: the files stay for another run to clear.
    }
}

}  // namespace platform
