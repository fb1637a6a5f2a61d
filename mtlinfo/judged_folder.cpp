#include "judged_folder.h"

#include <algorithm>
#include <cstring>

#include "exit_status.h"
#include "folder/sentences.h"
#include "library/library_encoding.h"
#include "library/library_reader.h"

std::vector<FolderLibrary> JudgeFolder(const FolderScan& scan) {
    std::vector<FolderLibrary> libraries;
    JudgedLibrary defaultLibrary = JudgeLibrary(scan.defaultOnDisk.c_str());
    // A missing default.mtl is no entry of the folder: the merge starts empty.
    if (!defaultLibrary.missing) {
        FolderLibrary shown;
        shown.shownName = FolderScan::kDefaultName;
        shown.isDefault = true;
        shown.library = std::move(defaultLibrary);
        libraries.push_back(std::move(shown));
    }
    // On a case-sensitive folder, DEFAULT.MTL beside default.mtl: the merge
    // neither reads it nor writes it.
    for (const platform::DirectoryEntry& entry : scan.defaultSpellings) {
        if (entry.name != scan.defaultOnDisk) {
            FolderLibrary listed;
            listed.shownName = entry.name;
            listed.skipped = true;
            listed.otherSpelling = true;
            listed.kind = entry.kind;
            libraries.push_back(std::move(listed));
        }
    }
    for (const platform::DirectoryEntry& entry : scan.others) {
        FolderLibrary listed;
        listed.shownName = entry.name;
        if (!entry.ReadAsFile()) {
            listed.skipped = true;
            listed.kind = entry.kind;
        } else {
            listed.library = JudgeLibrary(entry.name.c_str());
        }
        libraries.push_back(std::move(listed));
    }
    return libraries;
}

Verdict FolderLibrary::VerdictOf(const std::string& defaultOnDisk) const {
    if (!skipped) {
        return ::VerdictOf(library, isDefault);
    }
    Verdict verdict;
    verdict.kind = VerdictKind::Skipped;
    verdict.reason = otherSpelling ? sentences::OtherSpellingWords(defaultOnDisk) : sentences::KindWords(kind);
    return verdict;
}

namespace {

// An entry the merge writes: the last one read for its identifier.
struct Winner {
    uint64_t id;
    uint32_t library;  // of the libraries, in reading order
    uint32_t entry;    // of its entries, from 0
};

// Where the entry of each identifier lies in a library whose identifiers
// ascend: [offset, end).
struct Span {
    size_t offset = 0, end = 0;
};

}  // namespace

bool DefaultHoldsTheMerge(const std::vector<FolderLibrary>& libraries, const std::string& defaultOnDisk,
                          size_t distinct) {
    if (libraries.empty() || !libraries.front().isDefault || !libraries.front().library.Accepted()) {
        return false;
    }
    const JudgedLibrary& judged = libraries.front().library;
    // What the merge writes has a header that counts its materials, one
    // entry per identifier in ascending order, and nothing after them.
    const std::vector<EntryLocation>& own = judged.entries;
    const int32_t count = judged.verdict.header.materialCount;
    if (count < 0 || static_cast<size_t>(count) != distinct || own.size() != distinct ||
        judged.verdict.TrailingBytes() != 0) {
        return false;
    }
    for (size_t k = 1; k < own.size(); ++k) {
        if (own[k - 1].id >= own[k].id) {
            return false;
        }
    }
    std::vector<Winner> winners;
    for (uint32_t k = 0; k < libraries.size(); ++k) {
        if (!libraries[k].skipped && libraries[k].library.Accepted()) {
            const std::vector<EntryLocation>& entries = libraries[k].library.entries;
            for (uint32_t e = 0; e < entries.size(); ++e) {
                winners.push_back({entries[e].id, k, e});
            }
        }
    }
    // Of each identifier, the last in reading order.
    std::stable_sort(winners.begin(), winners.end(), [](const Winner& a, const Winner& b) { return a.id < b.id; });
    size_t kept = 0;
    for (size_t k = 0; k < winners.size(); ++k) {
        if (k + 1 == winners.size() || winners[k + 1].id != winners[k].id) {
            winners[kept++] = winners[k];
        }
    }
    winners.resize(kept);
    // Each library read once, default.mtl first.
    std::stable_sort(winners.begin(), winners.end(),
                     [](const Winner& a, const Winner& b) { return a.library < b.library; });

    // Read again, as it was judged.
    auto reread = [&](uint32_t k, JudgedLibrary& again) {
        const std::string& path = k == 0 ? defaultOnDisk : libraries[k].shownName;
        again = JudgeLibrary(path.c_str(), KeepBytes::Yes);
        const std::vector<EntryLocation>& before = libraries[k].library.entries;
        return again.Accepted() && again.verdict.fileSize == libraries[k].library.verdict.fileSize &&
               std::equal(
                   again.entries.begin(), again.entries.end(), before.begin(), before.end(),
                   [](const EntryLocation& a, const EntryLocation& b) { return a.id == b.id && a.offset == b.offset; });
    };
    JudgedLibrary target;
    if (!reread(0, target)) {
        return false;
    }
    const std::vector<unsigned char>& bytes = target.bytes;
    std::vector<unsigned char> encoded;
    MemorySink sink(encoded);
    EncodeHeader(sink, distinct);
    if (encoded.size() > bytes.size() || std::memcmp(encoded.data(), bytes.data(), encoded.size()) != 0) {
        return false;
    }
    // Where default.mtl holds the entry of an identifier.
    auto spanOf = [&](uint64_t id, Span& span) {
        auto at = std::lower_bound(own.begin(), own.end(), id,
                                   [](const EntryLocation& entry, uint64_t wanted) { return entry.id < wanted; });
        if (at == own.end() || at->id != id) {
            return false;
        }
        span.offset = at->offset;
        span.end = at + 1 == own.end() ? target.verdict.entriesEnd : (at + 1)->offset;
        return true;
    };
    JudgedLibrary other;
    for (size_t w = 0; w < winners.size();) {
        const uint32_t k = winners[w].library;
        if (k != 0 && !reread(k, other)) {
            return false;
        }
        const JudgedLibrary& source = k == 0 ? target : other;
        for (; w < winners.size() && winners[w].library == k; ++w) {
            // The entry as the merge writes it: the record it fills, encoded.
            const size_t offset = source.entries[winners[w].entry].offset;
            Material record;
            ApplyEntry(source.bytes.data() + offset, source.bytes.size() - offset, record);
            encoded.clear();
            EncodeRecord(sink, winners[w].id, record);
            Span span;
            if (!spanOf(winners[w].id, span) || span.end - span.offset != encoded.size() ||
                std::memcmp(bytes.data() + span.offset, encoded.data(), encoded.size()) != 0) {
                return false;
            }
        }
    }
    return true;
}

int CannotListFolder(const FolderScan& scan) {
    std::string folder = platform::CurrentFolder();
    platform::WriteError(sentences::CannotListFolder("mtlinfo", folder.empty() ? "." : folder, scan.listingError));
    return kLibraryLeftOut;
}
