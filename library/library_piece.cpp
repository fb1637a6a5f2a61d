/*
 * Filters checked entry locations down to one bucket and sorts them by identifier, then by offset.
 */
#include "library_piece.h"

#include <algorithm>

void TakeBucket(const std::vector<EntryLocation>& entries, unsigned bucket, unsigned buckets,
                std::vector<EntryLocation>& into) {
    into.clear();
    if (buckets <= 1) {
        into = entries;
    } else {
        for (const EntryLocation& entry : entries) {
            if (BucketOf(entry.id, buckets) == bucket) {
                into.push_back(entry);
            }
        }
    }
    // Offsets differ between entries of one library, so this tie-break keeps file order although
    // std::sort is not stable.
    auto inOrder = [](const EntryLocation& a, const EntryLocation& b) {
        return a.id != b.id ? a.id < b.id : a.offset < b.offset;
    };
    // Libraries this tool wrote are in identifier order already.
    if (!std::is_sorted(into.begin(), into.end(), inOrder)) {
        std::sort(into.begin(), into.end(), inOrder);
    }
}
