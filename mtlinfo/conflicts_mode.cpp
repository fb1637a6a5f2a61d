#include <algorithm>
#include <cstdint>
#include <tuple>

#include "exit_status.h"
#include "folder/sentences.h"
#include "judged_folder.h"
#include "modes.h"

namespace {

// One entry of a library the merge reads: `library` counts the folder's
// libraries in read order, `entry` the library's entries from 1.
struct Definition {
    uint64_t id;
    uint32_t library;
    uint32_t entry;
};

// What one library does to the merge, counted in entries.
struct LibraryEffect {
    size_t entries = 0;
    size_t fresh = 0;          // the first definition of their id
    size_t replacing = 0;      // an id read before, here or in an earlier library
    size_t replacedLater = 0;  // this library's last definition of an id, which a later library replaces
};

}  // namespace

int ShowConflicts() {
    FolderScan scan = ScanFolder();
    if (!scan.listingError.empty()) {
        return CannotListFolder(scan);
    }
    std::vector<FolderLibrary> libraries = JudgeFolder(scan);
    std::vector<Definition> definitions;
    bool anyLeftOut = false;
    for (uint32_t k = 0; k < libraries.size(); ++k) {
        const FolderLibrary& listed = libraries[k];
        anyLeftOut = anyLeftOut || listed.LeftOut();
        if (listed.library.Accepted()) {
            const std::vector<EntryLocation>& entries = listed.library.entries;
            for (uint32_t e = 0; e < entries.size(); ++e) {
                definitions.push_back({entries[e].id, k, e + 1});
            }
        }
    }
    // By id as an unsigned number, each id's definitions in read order.
    std::sort(definitions.begin(), definitions.end(), [](const Definition& a, const Definition& b) {
        return std::tie(a.id, a.library, a.entry) < std::tie(b.id, b.library, b.entry);
    });

    std::vector<LibraryEffect> effects(libraries.size());
    std::string conflicts;
    for (size_t begin = 0, end = 0; begin < definitions.size(); begin = end) {
        end = begin + 1;
        while (end < definitions.size() && definitions[end].id == definitions[begin].id) {
            ++end;
        }
        ++effects[definitions[begin].library].fresh;
        for (size_t k = begin; k < end; ++k) {
            const Definition& definition = definitions[k];
            LibraryEffect& effect = effects[definition.library];
            ++effect.entries;
            effect.replacing += k > begin ? 1 : 0;
            bool lastOfItsLibrary = k + 1 == end || definitions[k + 1].library != definition.library;
            effect.replacedLater += lastOfItsLibrary && k + 1 < end ? 1 : 0;
        }
        if (end - begin < 2) {
            continue;
        }
        std::vector<sentences::Definition> shown;
        for (size_t k = begin; k < end; ++k) {
            shown.push_back({libraries[definitions[k].library].shownName, definitions[k].entry});
        }
        conflicts += sentences::ConflictLine(definitions[begin].id, shown);
    }

    std::string summary;
    for (size_t k = 0; k < libraries.size(); ++k) {
        const FolderLibrary& listed = libraries[k];
        if (listed.skipped) {
            continue;
        }
        if (!listed.library.Accepted()) {
            summary += VerdictLine(listed.shownName, listed.library);
            continue;
        }
        const LibraryEffect& effect = effects[k];
        summary += sentences::EffectLine(listed.shownName, effect.entries, effect.fresh, effect.replacing,
                                         effect.replacedLater);
    }

    if (summary.empty()) {
        platform::WriteOutput(sentences::NoLibraryWouldBeRead());
    } else {
        platform::WriteOutput((conflicts.empty() ? sentences::NoIdDefinedTwice() : conflicts) + "\n" + summary);
    }
    return anyLeftOut ? kLibraryLeftOut : kEveryLibraryRead;
}
