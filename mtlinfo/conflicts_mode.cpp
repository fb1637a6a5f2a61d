#include <algorithm>
#include <cstdint>

#include "exit_status.h"
#include "folder/sentences.h"
#include "judged_folder.h"
#include "library/merge_rule.h"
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
    std::vector<FolderLibrary> libraries = JudgeFolder(ScanFolder());
    std::vector<Definition> definitions;  // in reading order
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
    // What the merge rule says of each definition, offered in reading
    // order: which earlier one it replaces, and so which replaces it.
    LastReadWins rule;
    rule.Reserve(definitions.size());
    std::vector<uint64_t> replacedBy(definitions.size(), LastReadWins::kNew);
    std::vector<bool> replacesOne(definitions.size(), false);
    for (size_t d = 0; d < definitions.size(); ++d) {
        uint64_t replaced = rule.Offer(definitions[d].id, d);
        if (replaced != LastReadWins::kNew) {
            replacedBy[replaced] = d;
            replacesOne[d] = true;
        }
    }
    std::vector<LibraryEffect> effects(libraries.size());
    for (size_t d = 0; d < definitions.size(); ++d) {
        LibraryEffect& effect = effects[definitions[d].library];
        ++effect.entries;
        effect.fresh += replacesOne[d] ? 0 : 1;
        effect.replacing += replacesOne[d] ? 1 : 0;
        // Its library's last definition of the id, which a later one replaces.
        effect.replacedLater += replacedBy[d] != LastReadWins::kNew &&
                                        definitions[replacedBy[d]].library != definitions[d].library
                                    ? 1
                                    : 0;
    }

    // By id as an unsigned number, each id's definitions in reading order.
    std::vector<size_t> byId(definitions.size());
    for (size_t d = 0; d < byId.size(); ++d) {
        byId[d] = d;
    }
    std::stable_sort(byId.begin(), byId.end(),
                     [&](size_t a, size_t b) { return definitions[a].id < definitions[b].id; });
    std::string conflicts;
    for (size_t begin = 0, end = 0; begin < byId.size(); begin = end) {
        end = begin + 1;
        while (end < byId.size() && definitions[byId[end]].id == definitions[byId[begin]].id) {
            ++end;
        }
        if (end - begin < 2) {
            continue;
        }
        std::vector<sentences::Definition> shown;
        for (size_t k = begin; k < end; ++k) {
            const Definition& definition = definitions[byId[k]];
            shown.push_back({libraries[definition.library].shownName, definition.entry,
                             replacedBy[byId[k]] == LastReadWins::kNew});
        }
        conflicts += sentences::ConflictLine(definitions[byId[begin]].id, shown);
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
