// The merge rule: offered in reverse reading order, the first entry of an
// identifier is the one the merge writes, and every later one learns which
// entry replaces it; whatever the identifiers, however many there are.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "library/merge_rule.h"

namespace {

TEST(LastReadWins, TheLastEntryReadWinsAndEachOtherLearnsWhatReplacesIt) {
    // Read in this order: default.mtl {1, 2, 1}, then a pack {2, 3}; the
    // entries are numbered in reading order.
    struct Entry {
        uint64_t id;
        uint64_t number;
        uint64_t replacedBy;  // kWins for the one written
    };
    const Entry read[] = {
        {1, 0, 2}, {2, 1, 3}, {1, 2, LastReadWins::kWins}, {2, 3, LastReadWins::kWins}, {3, 4, LastReadWins::kWins},
    };
    LastReadWins rule;
    for (size_t k = std::size(read); k-- > 0;) {
        EXPECT_EQ(rule.Offer(read[k].id, read[k].number), read[k].replacedBy) << "entry " << read[k].number;
    }
    EXPECT_EQ(rule.Identifiers(), 3u);
}

// Every count of identifiers up to a few times the first table's size, so
// that every edge of its growth comes up: right before it grows, every
// identifier offered is still found, and the next one is added.
TEST(LastReadWins, EveryIdentifierIsFoundAndAddedAtEveryFill) {
    for (uint64_t count = 1; count <= 4200; ++count) {
        LastReadWins rule;
        for (uint64_t k = 0; k < count; ++k) {
            ASSERT_EQ(rule.Offer(k * 0x1000, k), LastReadWins::kWins) << count << " identifiers";
        }
        for (uint64_t k = 0; k < count; ++k) {
            ASSERT_EQ(rule.Offer(k * 0x1000, count + k), k) << "identifier " << k << " of " << count;
        }
        ASSERT_EQ(rule.Identifiers(), count);
    }
}

// Identifiers that land on the same slot are two materials all the same:
// many thousands of them, in patterns a hash may map alike (only the high
// bits or only the low bits differing, every one at the edges of the range)
// and at random, so that many share a slot.
TEST(LastReadWins, IdentifiersThatShareASlotStayApart) {
    std::vector<uint64_t> ids = {0, 1, ~uint64_t{0}, ~uint64_t{0} - 1, uint64_t{1} << 63};
    for (uint64_t k = 1; k < 4000; ++k) {
        ids.push_back(k << 48);
        ids.push_back(k << 32);
        ids.push_back((uint64_t{1} << 63) | k);
        ids.push_back(~uint64_t{0} - 1 - k);
    }
    std::mt19937_64 random(23);
    for (int k = 0; k < 60000; ++k) {
        ids.push_back(random());
    }
    std::set<uint64_t> distinct(ids.begin(), ids.end());
    LastReadWins rule;
    std::set<uint64_t> seen;
    for (size_t k = 0; k < ids.size(); ++k) {
        uint64_t replaced = rule.Offer(ids[k], k);
        ASSERT_EQ(replaced == LastReadWins::kWins, seen.insert(ids[k]).second) << "identifier " << ids[k];
    }
    EXPECT_EQ(rule.Identifiers(), distinct.size());
}

}  // namespace
