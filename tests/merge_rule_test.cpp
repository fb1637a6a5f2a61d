// The merge rule: of the entries offered for an identifier, in whatever
// order, the one read last is kept; an offer in reading order learns which
// entry it replaces, one in reverse whether it is the one written; whatever
// the identifiers, however many there are.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "library/merge_rule.h"

namespace {

// Read in this order: default.mtl {1, 2, 1}, then a pack {2, 3}.
struct Entry {
    uint64_t id;
    uint64_t position;
};
const Entry kRead[] = {
    {1, LastReadWins::Position(0, 0)}, {2, LastReadWins::Position(0, 1)}, {1, LastReadWins::Position(0, 2)},
    {2, LastReadWins::Position(1, 0)}, {3, LastReadWins::Position(1, 1)},
};
const std::set<uint64_t> kWritten = {kRead[2].position, kRead[3].position, kRead[4].position};

TEST(LastReadWins, InReadingOrderEachEntryLearnsWhichOneItReplaces) {
    LastReadWins rule;
    const uint64_t replaces[] = {LastReadWins::kNew, LastReadWins::kNew, kRead[0].position, kRead[1].position,
                                 LastReadWins::kNew};
    for (size_t k = 0; k < std::size(kRead); ++k) {
        EXPECT_EQ(rule.Offer(kRead[k].id, kRead[k].position), replaces[k]) << "entry " << k;
    }
    EXPECT_EQ(rule.Identifiers(), 3u);
}

TEST(LastReadWins, InReverseAnEntryIsWrittenWhenItsIdentifierIsNew) {
    LastReadWins rule;
    std::set<uint64_t> written;
    for (size_t k = std::size(kRead); k-- > 0;) {
        uint64_t replaced = rule.Offer(kRead[k].id, kRead[k].position);
        if (replaced == LastReadWins::kNew) {
            written.insert(kRead[k].position);
        } else {
            EXPECT_EQ(replaced, kRead[k].position) << "an entry offered after a later one is the one replaced";
        }
    }
    EXPECT_EQ(written, kWritten);
}

// Offered in any order, the same entry is kept for every identifier: the
// one with the greatest position.
TEST(LastReadWins, AnyOrderKeepsTheSameEntries) {
    std::mt19937_64 random(5);
    std::vector<Entry> entries;
    std::map<uint64_t, uint64_t> last;
    for (uint64_t k = 0; k < 3000; ++k) {
        uint64_t id = random() % 700;
        entries.push_back({id, k});
        last[id] = k;
    }
    for (int order = 0; order < 5; ++order) {
        std::shuffle(entries.begin(), entries.end(), random);
        LastReadWins rule;
        std::set<uint64_t> replaced;
        for (const Entry& entry : entries) {
            uint64_t lost = rule.Offer(entry.id, entry.position);
            if (lost != LastReadWins::kNew) {
                EXPECT_TRUE(replaced.insert(lost).second) << "replaced twice: " << lost;
            }
        }
        ASSERT_EQ(rule.Identifiers(), last.size());
        for (const auto& [id, position] : last) {
            EXPECT_EQ(replaced.count(position), 0u) << "the last entry of " << id << " was replaced";
        }
        EXPECT_EQ(replaced.size(), entries.size() - last.size());
    }
}

// Every count of identifiers up to a few times the first table's size, so
// that every edge of its growth comes up: right before it grows, every
// identifier offered is still found, and the next one is added.
TEST(LastReadWins, EveryIdentifierIsFoundAndAddedAtEveryFill) {
    for (uint64_t count = 1; count <= 4200; ++count) {
        LastReadWins rule;
        for (uint64_t k = 0; k < count; ++k) {
            ASSERT_EQ(rule.Offer(k * 0x1000, k), LastReadWins::kNew) << count << " identifiers";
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
    LastReadWins rule;
    std::map<uint64_t, uint64_t> seen;  // the last position of each
    for (size_t k = 0; k < ids.size(); ++k) {
        uint64_t replaced = rule.Offer(ids[k], k);
        auto before = seen.find(ids[k]);
        ASSERT_EQ(replaced, before == seen.end() ? LastReadWins::kNew : before->second) << "identifier " << ids[k];
        seen[ids[k]] = k;
    }
    EXPECT_EQ(rule.Identifiers(), seen.size());
}

// An identifier withdrawn (that of a library that turned out not to be
// read) is new to the rule again, and every other is still found with its
// entry, also those that shared a slot with it and had to look further;
// withdrawing what was never offered changes nothing.
TEST(LastReadWins, AWithdrawnIdentifierIsNewAgainAndTheOthersStay) {
    std::vector<uint64_t> ids;
    for (uint64_t k = 1; k <= 3000; ++k) {
        ids.push_back(k << 52);  // only the high bits differ: neighbours in the table
        ids.push_back(k * 0x9E3779B97F4A7C15ull);
    }
    for (size_t every : {size_t{1}, size_t{2}, size_t{3}, size_t{7}}) {
        SCOPED_TRACE(::testing::Message() << "every " << every << "th withdrawn");
        LastReadWins rule;
        for (size_t k = 0; k < ids.size(); ++k) {
            ASSERT_EQ(rule.Offer(ids[k], k), LastReadWins::kNew);
        }
        rule.Withdraw(12345);  // never offered
        rule.Withdraw(~uint64_t{0});
        size_t withdrawn = 0;
        for (size_t k = 0; k < ids.size(); k += every) {
            rule.Withdraw(ids[k]);
            ++withdrawn;
        }
        EXPECT_EQ(rule.Identifiers(), ids.size() - withdrawn);
        for (size_t k = 0; k < ids.size(); ++k) {
            const uint64_t later = ids.size() + k;
            ASSERT_EQ(rule.Offer(ids[k], later), k % every == 0 ? LastReadWins::kNew : k) << "identifier " << k;
        }
        EXPECT_EQ(rule.Identifiers(), ids.size());
    }
}

}  // namespace
