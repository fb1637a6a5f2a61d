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

void Number(GrowArray<Tracked>& array, int32_t count) {
    for (int32_t k = 0; k < count; ++k) {
        array.Items()[k].value = k;
    }
}

TEST(GrowArray, GrowthFigures) {
    // Each step runs on the array the previous steps left.
    struct Step {
        enum { kResize, kAt } op;
        int32_t n;
        uint32_t capacity;
        int32_t size;
    };
    const std::vector<std::vector<Step>> sequences = {
        {{Step::kResize, 10, 10, 10}, {Step::kResize, 11, 14, 11}, {Step::kResize, 3, 14, 3}},
        {{Step::kAt, 4, 21, 5}, {Step::kAt, 2, 21, 5}},
        {{Step::kResize, 10, 10, 10}, {Step::kResize, 11, 14, 11}, {Step::kResize, 3, 14, 3},
         {Step::kResize, 15, 19, 15}},
        {{Step::kResize, 10, 10, 10}, {Step::kResize, 11, 14, 11}, {Step::kResize, 3, 14, 3}, {Step::kAt, 14, 71, 15}},
    };
    for (size_t s = 0; s < sequences.size(); ++s) {
        GrowArray<Tracked> array;
        for (size_t k = 0; k < sequences[s].size(); ++k) {
            const Step& step = sequences[s][k];
            SCOPED_TRACE(::testing::Message() << "sequence " << s << " step " << k);
            if (step.op == Step::kResize) {
                array.Resize(step.n);
            } else {
                array.At(step.n);
            }
            EXPECT_EQ(array.Capacity(), step.capacity);
            EXPECT_EQ(array.Size(), step.size);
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
    ASSERT_EQ(array.Capacity(), 19u);
    for (int32_t k = 0; k < 19; ++k) {
        EXPECT_EQ(array.Items()[k].value, k < 3 ? k : -1) << "element " << k;
    }
}

TEST(GrowArray, AtCarriesTheWholeOldCapacity) {
    GrowArray<Tracked> array;
    array.Resize(14);
    Number(array, 14);
    array.Resize(3);
    array.At(14).value = 99;
    ASSERT_EQ(array.Capacity(), 71u);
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
    EXPECT_EQ(copy.Capacity(), source.Capacity());
    EXPECT_EQ(copy.Size(), 2);
    EXPECT_NE(copy.Items(), source.Items());
    EXPECT_NE(copy.Items()[1].values.Items(), source.Items()[1].values.Items());
    EXPECT_EQ(copy.Items()[1].values.Items()[0], 1.0f);

    GrowArray<MaterialParam> assigned;
    assigned.Assign(source);
    EXPECT_EQ(assigned.Capacity(), 2u);  // grown from 0: exactly n
    EXPECT_EQ(assigned.Size(), 2);
    EXPECT_EQ(assigned.Items()[1].byteLength, 8);
    EXPECT_EQ(assigned.Items()[1].values.Items()[1], 0.5f);
    source.Items()[1].values.Items()[1] = 7.0f;
    EXPECT_EQ(assigned.Items()[1].values.Items()[1], 0.5f) << "no storage is shared";
}

TEST(MaterialParam, CopyKeepsTrailingValueBytes) {
    MaterialParam source;
    source.ResizeValueBytes(6);
    EXPECT_EQ(source.values.Size(), 1);
    EXPECT_GE(source.values.Capacity(), 2u);
    const unsigned char bytes[6] = {1, 2, 3, 4, 5, 6};
    std::memcpy(source.values.Items(), bytes, sizeof bytes);

    MaterialParam copy;
    copy = source;
    EXPECT_EQ(copy.byteLength, 6);
    EXPECT_EQ(copy.values.Size(), 1);
    EXPECT_EQ(std::memcmp(copy.values.Items(), bytes, sizeof bytes), 0);
}

}  // namespace
