// What runs killed mid-replacement (a SIGKILL, a power cut) left behind,
// finished or cleared by later runs, so that no kill loses the file a
// replacement kept and temporary files do not pile up. Written once over the
// backend's listing and a few primitives of its own.

#include <exception>
#include <set>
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

void FinishKilledReplacements(const std::string& target, const std::string& backupPath) noexcept {
    try {
        unsigned long processId = 0;
        auto isNew = [&target, &processId](const std::string& name) {
            return IsTemporaryName(name, target, processId);
        };
        auto isKept = [&backupPath, &processId](const std::string& name) {
            return IsTemporaryName(name, backupPath, processId);
        };
        std::vector<ListedEntry> candidates;
        std::string whyNotListed;
        ListCurrentFolder([&](const std::string& name) { return isNew(name) || isKept(name); }, candidates,
                          whyNotListed);
        // A run renames its new file over the target first: one whose new
        // file is still there died before it replaced anything.
        std::set<unsigned long> diedBeforeReplacing;
        for (const ListedEntry& candidate : candidates) {
            if (candidate.kind == EntryKind::RegularFile && isNew(candidate.name)) {
                diedBeforeReplacing.insert(processId);
            }
        }
        for (const ListedEntry& candidate : candidates) {
            bool kept = isKept(candidate.name);
            if (candidate.kind != EntryKind::RegularFile || (!kept && !isNew(candidate.name)) ||
                ProcessMayExist(processId)) {
                continue;
            }
            if (kept && diedBeforeReplacing.count(processId) == 0) {
                // The file its run replaced, which it died before it could
                // rename into place as the backup: the one step left undone.
                // Unless it is the target itself, which a second name of it
                // would only take from the backup.
                if (SameFile(candidate.name, target)) {
                    RemoveFile(candidate.name);
                } else {
                    RenameFile(candidate.name, backupPath);
                }
                continue;
            }
            double age = 0;
            if (SecondsSinceModified(candidate.name, age) && age >= kStaleSeconds) {
                RemoveFile(candidate.name);
            }
        }
    } catch (...) {
        // Out of memory: the files stay for another run to finish or clear.
    }
}

}  // namespace platform
