
#include "chunked_output.h"
#include "entry_fields.h"
#include "exit_status.h"
#include "folder/judged_library.h"
#include "library/merge_rule.h"
#include "modes.h"
#include "folder/sentences.h"

namespace {

// For each entry, the 1-based number of the entry of the file that replaces
// it when the file is read (the merge rule's answer); 0 for none.
std::vector<size_t> ReplacingEntries(const std::vector<EntryLocation>& entries) {
    LastReadWins rule;
    rule.Reserve(entries.size());
    std::vector<size_t> replacedBy(entries.size(), 0);
    for (size_t k = 0; k < entries.size(); ++k) {
        uint64_t replaced = rule.Offer(entries[k].id, k);
        if (replaced != LastReadWins::kNew) {
            replacedBy[static_cast<size_t>(replaced)] = k + 1;
        }
    }
    return replacedBy;
}

}  // namespace

int ListEntries(const std::string& file) {
    JudgedLibrary library = JudgeLibrary(file.c_str(), KeepBytes::Yes);
    if (!library.Accepted()) {
        platform::WriteOutput(VerdictLine(file, library));
        return kLibraryLeftOut;
    }
    std::vector<size_t> replacedBy = ReplacingEntries(library.entries);
    const std::vector<unsigned char>& bytes = library.bytes;
    ChunkedOutput out;
    for (size_t k = 0; k < library.entries.size(); ++k) {
        size_t offset = library.entries[k].offset;
        EntryFields fields = ReadEntryFields(bytes.data() + offset, bytes.size() - offset);
        out.Add(sentences::EntryLine(fields.id, fields.name, fields.valueLengths, fields.textureNames, replacedBy[k]));
    }
    return kEveryLibraryRead;
}
