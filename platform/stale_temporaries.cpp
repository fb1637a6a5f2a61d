// What runs killed mid-replacement (a SIGKILL, a power cut) left behind,
// finished or cleared by later runs, so that no kill loses the file a
// replacement kept and temporary files do not pile up. Written once over the
// backend.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "backend.h"
#include "file_replacement.h"
#include "platform_policy.h"

namespace platform {

namespace {

// Whether two names lead to one file, or to two files of the same bytes (a
// copy of the other).
bool SameFileOrBytes(Backend& backend, const std::string& a, const std::string& b) {
    PathStatus first, second;
    std::string why;
    if (!backend.Identify(a, first, why) || !backend.Identify(b, second, why)) {
        return false;
    }
    if (first.identity.SameFileAs(second.identity)) {
        return true;
    }
    if (!first.identity.exists || !second.identity.exists || first.identity.size != second.identity.size) {
        return false;
    }
    FileIdentity opened;
    OwnedStream one(backend.OpenForReading(a, opened, why)), other(backend.OpenForReading(b, opened, why));
    if (!one || !other) {
        return false;
    }
    std::vector<unsigned char> left(policy::kCopyChunkBytes), right(policy::kCopyChunkBytes);
    for (;;) {
        std::string failed;
        size_t got = backend.Read(one.Get(), left.data(), left.size(), failed);
        size_t gotToo = backend.Read(other.Get(), right.data(), right.size(), failed);
        if (!failed.empty() || got != gotToo || !std::equal(left.begin(), left.begin() + got, right.begin())) {
            return false;
        }
        if (got == 0) {
            return true;
        }
    }
}

}  // namespace

void FinishKilledReplacements(const std::string& target, const std::string& backupPath,
                              const std::string& originalPath) noexcept {
    try {
        Backend& backend = SystemBackend();
        // A file named as the replacement names its new file, the second name
        // of the file it keeps, or the original being made (which is given
        // its name before the new file takes the target's place: one left
        // without it had replaced nothing); only of processes gone.
        enum class Made { None, New, Kept, Original };
        struct Left {
            std::string name;
            Made made;
            unsigned long processId;
        };
        std::vector<Left> left;
        std::string why;
        auto classify = [&](const std::string& name, Made& made, unsigned long& processId) {
            made = IsTemporaryName(name, target, processId)         ? Made::New
                   : IsTemporaryName(name, backupPath, processId)   ? Made::Kept
                   : IsTemporaryName(name, originalPath, processId) ? Made::Original
                                                                    : Made::None;
            return made != Made::None;
        };
        std::vector<DirectoryEntry> listed;
        Made made;
        unsigned long processId = 0;
        backend.ListFolder([&](const std::string& name) { return classify(name, made, processId); }, listed, why);
        for (DirectoryEntry& entry : listed) {
            if (classify(entry.name, made, processId) && entry.kind == EntryKind::RegularFile &&
                !backend.ProcessMayExist(processId)) {
                left.push_back({std::move(entry.name), made, processId});
            }
        }
        std::set<std::string> handled;
        // The old file a run kept under a second name, which it died before
        // it could rename over the backup: the one step left undone, unless
        // the run died before its new file took the target's place. Its new
        // file's name is still there then, leading to the new file; after the
        // exchange that puts the new file in place, and until the run removes
        // it, that name leads to the old file, the one kept.
        for (const Left& kept : left) {
            if (kept.made != Made::Kept) {
                continue;
            }
            const Left* fresh = nullptr;
            for (const Left& other : left) {
                if (other.made == Made::New && other.processId == kept.processId) {
                    fresh = &other;
                }
            }
            if (fresh != nullptr && !SameFileOrBytes(backend, fresh->name, kept.name)) {
                continue;  // it had replaced nothing
            }
            if (fresh != nullptr) {
                backend.Remove(fresh->name, why);
                handled.insert(fresh->name);
            }
            // A second name of the target itself would only take it from the
            // backup.
            PathStatus keptFile, now;
            if (backend.Identify(kept.name, keptFile, why) && backend.Identify(target, now, why) &&
                keptFile.identity.SameFileAs(now.identity)) {
                backend.Remove(kept.name, why);
            } else {
                backend.RenameOver(kept.name, backupPath, why);
            }
            handled.insert(kept.name);
        }
        // Everything else once nobody has modified it for an hour: only
        // regular files, never a link.
        for (const Left& stale : left) {
            PathStatus status;
            if (handled.count(stale.name) == 0 && backend.Identify(stale.name, status, why) && !status.isLink &&
                status.kind == EntryKind::RegularFile &&
                backend.SecondsSince(status.identity.modified) >= policy::kStaleSeconds) {
                backend.Remove(stale.name, why);
            }
        }
    } catch (...) {
        // Out of memory: the files stay for another run to finish or clear.
    }
}

}  // namespace platform
