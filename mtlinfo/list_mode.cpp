#include <algorithm>
#include <cstdio>
#include <new>
#include <utility>

#include "chunked_output.h"
#include "entry_fields.h"
#include "exit_status.h"
#include "folder/judged_library.h"
#include "modes.h"
#include "folder/sentences.h"

namespace {

// For each entry, the 1-based number of the next entry of the file with the
// same id, which replaces it when the file is read; 0 for none.
std::vector<size_t> ReplacingEntries(const std::vector<EntryLocation>& entries) {
    std::vector<std::pair<uint64_t, size_t>> byId;
    byId.reserve(entries.size());
    for (size_t k = 0; k < entries.size(); ++k) {
        byId.emplace_back(entries[k].id, k);
    }
    std::sort(byId.begin(), byId.end());
    std::vector<size_t> replacedBy(entries.size(), 0);
    for (size_t k = 0; k + 1 < byId.size(); ++k) {
        if (byId[k].first == byId[k + 1].first) {
            replacedBy[byId[k].second] = byId[k + 1].second + 1;
        }
    }
    return replacedBy;
}

}  // namespace

int ListEntries(const std::string& file) {
    JudgedLibrary library = JudgeLibrary(file.c_str());
    if (!library.Accepted()) {
        platform::WriteOutput(VerdictLine(file, library));
        return kLibraryLeftOut;
    }
    std::vector<size_t> replacedBy = ReplacingEntries(library.entries);
    // Read again one entry at a time: a listing holds no more of the file
    // than its largest entry.
    platform::InputFile input = platform::OpenRegularFile(file.c_str());
    if (input.lackOfMemory) {
        throw std::bad_alloc();
    }
    if (input.stream == nullptr) {
        platform::WriteOutput(sentences::LeftOutLine(file, sentences::CannotBeOpened(input.error)));
        return kLibraryLeftOut;
    }
    struct Closer {
        FILE* stream;
        ~Closer() { std::fclose(stream); }
    } closer{input.stream};
    ChunkedOutput out;
    std::vector<unsigned char> entry;
    for (size_t k = 0; k < library.entries.size(); ++k) {
        size_t offset = library.entries[k].offset;
        size_t end = k + 1 < library.entries.size() ? library.entries[k + 1].offset : library.verdict.entriesEnd;
        entry.resize(end - offset);
        std::string failure;
        size_t got = platform::ReadFileAt(input.stream, offset, entry.data(), entry.size(), failure);
        if (!failure.empty()) {
            out.Flush();
            platform::WriteOutput(sentences::LeftOutLine(file, sentences::CannotBeReadWhole(failure)));
            return kLibraryLeftOut;
        }
        EntryFields fields = ReadEntryFields(entry.data(), got);
        out.Add(sentences::EntryLine(fields.id, fields.name, fields.valueLengths, fields.textureNames, replacedBy[k]));
    }
    return kEveryLibraryRead;
}
