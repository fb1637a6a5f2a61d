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

// The names are upper-cased once each, not at every comparison of the sort.
std::vector<DirectoryEntry> SortedListing(const std::function<bool(const std::string&)>& keep, std::string& why) {
    std::vector<DirectoryEntry> listed;
    if (!SystemBackend().ListFolder(keep, listed, why)) {
        return listed;
    }
    std::vector<std::pair<std::u16string, size_t>> keys;
    keys.reserve(listed.size());
    for (size_t k = 0; k < listed.size(); ++k) {
        keys.emplace_back(UpperCasedUnits(listed[k].name), k);
    }
    std::sort(keys.begin(), keys.end(), [&listed](const auto& a, const auto& b) {
        return ListsBefore(a.first, listed[a.second].name, b.first, listed[b.second].name);
    });
    std::vector<DirectoryEntry> entries;
    entries.reserve(listed.size());
    for (const auto& key : keys) {
        entries.push_back(std::move(listed[key.second]));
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
    search->entries =
        SortedListing([&suffix](const std::string& name) { return EndsWithIgnoringCase(name, suffix); }, whyNotListed);
    if (!Deliver(search.get(), entry)) {
        return nullptr;
    }
    return search.release();
}

bool FindNextEntry(DirectorySearch* search, DirectoryEntry& entry) { return Deliver(search, entry); }

void CloseSearch(DirectorySearch* search) { delete search; }

}  // namespace platform
