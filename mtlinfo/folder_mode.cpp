#include <algorithm>
#include <cstdint>

#include "exit_status.h"
#include "folder/sentences.h"
#include "judged_folder.h"
#include "modes.h"

int ShowFolder() {
    std::vector<FolderLibrary> libraries = JudgeFolder(ScanFolder());
    std::string out;
    bool anyLeftOut = false;
    long readBesidesDefault = 0;
    std::vector<uint64_t> ids;
    for (const FolderLibrary& listed : libraries) {
        out += listed.skipped ? sentences::SkippedLine(listed.shownName, listed.kind)
                              : VerdictLine(listed.shownName, listed.library);
        anyLeftOut = anyLeftOut || listed.LeftOut();
        readBesidesDefault += listed.CountsAsRead() ? 1 : 0;
        if (listed.library.Accepted()) {
            for (const EntryLocation& entry : listed.library.entries) {
                ids.push_back(entry.id);
            }
        }
    }
    if (!out.empty()) {
        out += "\n";
    }
    if (readBesidesDefault > 0) {
        // The merged library holds one material per distinct id.
        std::sort(ids.begin(), ids.end());
        size_t distinct = static_cast<size_t>(std::unique(ids.begin(), ids.end()) - ids.begin());
        out += sentences::MergeLine(distinct);
    } else {
        out += sentences::NothingWouldBeWritten();
    }
    platform::WriteOutput(out);
    return anyLeftOut ? kLibraryLeftOut : kEveryLibraryRead;
}
