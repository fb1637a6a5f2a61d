#include <algorithm>
#include <cstdint>

#include "exit_status.h"
#include "folder_in_merge_order.h"
#include "modes.h"
#include "verdict_line.h"

int ShowFolder() {
    std::vector<FolderLibrary> libraries = ReadFolderInMergeOrder();
    std::string out;
    bool anyLeftOut = false;
    long readBesidesDefault = 0;
    std::vector<uint64_t> ids;
    for (const FolderLibrary& listed : libraries) {
        out += listed.skipped ? SkippedLine(listed.shownName, listed.kind)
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
        long distinct = static_cast<long>(std::unique(ids.begin(), ids.end()) - ids.begin());
        out += "Merging libraries: " + std::to_string(distinct) + " materials.\n";
    } else {
        out += "No library besides default.mtl would be read, so nothing would be written.\n";
    }
    platform::WriteOutput(out);
    return anyLeftOut ? kLibraryLeftOut : kEveryLibraryRead;
}
