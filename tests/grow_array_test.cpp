#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "library/grow_array.h"
#include "library/material.h"

namespace {

// Elements that tell a carried-over element from a newly constructed one.
struct Tracked {
    int value = -1;  // -1: newly constructed
};

// Writes through Items() so that numbering cannot change the size or the storage. The caller must
// have made room for count elements first.
void Number(GrowArray<Tracked>& array, int32_t count) {
    for (int32_t k = 0; k < count; ++k) {
        array.Items()[k].value = k;
    }
}

// Storage is replaced only when a list grows past its capacity; shrinking,
// and growing again within the capacity, keep the storage and every
// element in it.
TEST(GrowArray, StorageIsReplacedOnlyToGrowPastTheCapacity) {
    // Each step runs on the array the previous steps left.
    struct Step {
        enum { kResize, kAt } op;
        int32_t n;
        int32_t size;
        bool replaced;  // new storage
    };
    const std::vector<std::vector<Step>> sequences = {
        {{Step::kResize, 10, 10, true}, {Step::kResize, 11, 11, true}, {Step::kResize, 3, 3, false}},
        {{Step::kAt, 4, 5, true}, {Step::kAt, 2, 5, false}},
        {{Step::kResize, 10, 10, true},
         {Step::kResize, 11, 11, true},
         {Step::kResize, 3, 3, false},
         {Step::kResize, 15, 15, true}},
        {{Step::kResize, 10, 10, true},
         {Step::kResize, 11, 11, true},
         {Step::kResize, 3, 3, false},
         {Step::kAt, 14, 15, true}},
    };
    for (size_t s = 0; s < sequences.size(); ++s) {
        GrowArray<Tracked> array;
        for (size_t k = 0; k < sequences[s].size(); ++k) {
            const Step& step = sequences[s][k];
            SCOPED_TRACE(::testing::Message() << "sequence " << s << " step " << k);
            const Tracked* before = array.Items();
            uint32_t capacityBefore = array.Capacity();
            if (step.op == Step::kResize) {
                array.Resize(step.n);
            } else {
                array.At(step.n);
            }
            EXPECT_EQ(array.Size(), step.size);
            EXPECT_GE(array.Capacity(), static_cast<uint32_t>(step.size));
            EXPECT_EQ(array.Items() != before, step.replaced);
            EXPECT_EQ(array.Capacity() != capacityBefore, step.replaced);
            EXPECT_TRUE(array.OwnsItems());
        }
    }
}

TEST(GrowArray, ShrinkingKeepsSurplusElements) {
    GrowArray<Tracked> array;
    array.Resize(14);
    Number(array, 14);
    const Tracked* before = array.Items();
    array.Resize(3);
    EXPECT_EQ(array.Items(), before);
    array.Resize(14);
    for (int32_t k = 0; k < 14; ++k) {
        EXPECT_EQ(array.Items()[k].value, k) << "element " << k << " comes back unchanged";
    }
}

TEST(GrowArray, ResizeCarriesOnlyTheElementsInUse) {
    GrowArray<Tracked> array;
    array.Resize(14);
    Number(array, 14);
    array.Resize(3);
    array.Resize(15);
    // Spare slots let the loop below also check elements past the new size. Slots 3 to 13 held 3
    // to 13 before the growth and must now read -1.
    ASSERT_GT(array.Capacity(), 15u) << "grown with room to spare";
    for (int32_t k = 0; k < static_cast<int32_t>(array.Capacity()); ++k) {
        EXPECT_EQ(array.Items()[k].value, k < 3 ? k : -1) << "element " << k;
    }
}

TEST(GrowArray, AtCarriesTheWholeOldCapacity) {
    GrowArray<Tracked> array;
    array.Resize(14);
    Number(array, 14);
    array.Resize(3);
    // Index 14 is just past the old capacity of 14, so this call replaces the storage while the
    // size is only 3.
    array.At(14).value = 99;
    // Stops the test before slot 15 is read if the capacity does not reach it.
    ASSERT_GT(array.Capacity(), 15u) << "grown with room to spare";
    EXPECT_EQ(array.Size(), 15);
    for (int32_t k = 0; k < 14; ++k) {
        EXPECT_EQ(array.Items()[k].value, k) << "element " << k;
    }
    EXPECT_EQ(array.Items()[14].value, 99);
    EXPECT_EQ(array.Items()[15].value, -1);
}

TEST(GrowArray, CopyAndAssignAreDeep) {
    GrowArray<MaterialParam> source;
    source.Resize(2);
    for (int32_t k = 0; k < 2; ++k) {
        MaterialParam& p = source.At(k);
        p.byteLength = 8;
        p.values.Resize(2);
        p.values.Items()[0] = static_cast<float>(k);
        p.values.Items()[1] = 0.5f;
    }
    GrowArray<MaterialParam> copy(source);
    // Construction reproduces the capacity exactly, whereas Assign below is only required to have
    // enough.
    EXPECT_EQ(copy.Capacity(), source.Capacity());
    EXPECT_EQ(copy.Size(), 2);
    EXPECT_NE(copy.Items(), source.Items());
    EXPECT_NE(copy.Items()[1].values.Items(), source.Items()[1].values.Items());
    EXPECT_EQ(copy.Items()[1].values.Items()[0], 1.0f);

    GrowArray<MaterialParam> assigned;
    assigned.Assign(source);
    EXPECT_GE(assigned.Capacity(), 2u);
    EXPECT_EQ(assigned.Size(), 2);
    EXPECT_EQ(assigned.Items()[1].byteLength, 8);
    EXPECT_EQ(assigned.Items()[1].values.Items()[1], 0.5f);
    // Changing the source after the copy would show through in assigned if the inner arrays shared
    // storage.
    source.Items()[1].values.Items()[1] = 7.0f;
    EXPECT_EQ(assigned.Items()[1].values.Items()[1], 0.5f) << "no storage is shared";
}

TEST(MaterialParam, CopyKeepsTrailingValueBytes) {
    MaterialParam source;
    // Six bytes hold one whole float plus two bytes, so the size is 1, but the capacity must be at
    // least 2 for the last two bytes to fit.
    source.ResizeValueBytes(6);
    EXPECT_EQ(source.values.Size(), 1);
    EXPECT_GE(source.values.Capacity(), 2u);
    const unsigned char bytes[6] = {1, 2, 3, 4, 5, 6};
    std::memcpy(source.values.Items(), bytes, sizeof bytes);

    MaterialParam copy;
    copy = source;
    EXPECT_EQ(copy.byteLength, 6);
    EXPECT_EQ(copy.values.Size(), 1);
    // Bytes 5 and 6 lie in the second float slot, beyond Size(); a copy of just the counted
    // elements would lose them.
    EXPECT_EQ(std::memcmp(copy.values.Items(), bytes, sizeof bytes), 0);
}

}  // namespace
