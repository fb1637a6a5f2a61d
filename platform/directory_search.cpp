// Folder searches, the same on every system: the backend lists the folder,
// this file picks the matching names and puts them in NTFS order.

#include <algorithm>
#include <memory>

#include "backend.h"
#include "names.h"
#include "folder_listing.h"

namespace platform {

class DirectorySearch {
public:
    std::vector<DirectoryEntry> entries;
    size_t next = 0;
};

namespace {

// The entries whose names end in `suffix` (upper-cased units), in NTFS
// order. Each name is upper-cased once, for the match and the sort alike, not
// at every comparison of the sort, and the sort moves numbers, not names.
std::vector<DirectoryEntry> SortedListing(const std::u16string& suffix, std::string& why) {
    std::vector<DirectoryEntry> listed;
    std::vector<std::u16string> keys;  // of the entries listed, in their order
    auto keep = [&suffix, &keys](const std::string& name) {
        std::u16string units = UpperCasedUnits(name);
        if (units.size() < suffix.size() || units.compare(units.size() - suffix.size(), suffix.size(), suffix) != 0) {
            return false;
        }
        keys.push_back(std::move(units));
        return true;
    };
    if (!SystemBackend().ListFolder(keep, listed, why)) {
        return listed;
    }
    std::vector<size_t> order(listed.size());
    for (size_t k = 0; k < order.size(); ++k) {
        order[k] = k;
    }
    std::sort(order.begin(), order.end(), [&listed, &keys](size_t a, size_t b) {
        return ListsBefore(keys[a], listed[a].name, keys[b], listed[b].name);
    });
    std::vector<DirectoryEntry> entries;
    entries.reserve(listed.size());
    for (size_t k : order) {
        entries.push_back(std::move(listed[k]));
    }
    return entries;
}

bool Deliver(DirectorySearch* search, DirectoryEntry& entry) {
    if (search->next >= search->entries.size()) {
        return false;
    }
    entry = std::move(search->entries[search->next++]);
    return true;
}

}  // namespace

DirectorySearch* FindFirstEntry(const char* pattern, DirectoryEntry& entry, std::string& whyNotListed) {
    // Only the "*suffix" form is needed. Matching the real (long) name also
    // keeps out what Windows would match through an 8.3 short name only
    // ("pack.mtlx" as "PACK~1.MTL").
    std::u16string suffix = UpperCasedUnits(pattern[0] == '*' ? pattern + 1 : pattern);
    auto search = std::make_unique<DirectorySearch>();
    search->entries = SortedListing(suffix, whyNotListed);
    if (!Deliver(search.get(), entry)) {
        return nullptr;
    }
    return search.release();
}

bool FindNextEntry(DirectorySearch* search, DirectoryEntry& entry) { return Deliver(search, entry); }

void CloseSearch(DirectorySearch* search) { delete search; }

}  // namespace platform
