/*
 * Checks what a material and its map promise to code that reuses, orders or copies them: Reset
 * brings the fixed fields to one state but leaves the lists' sizes and contents alone, the map
 * iterates by unsigned identifier, and a copy has storage of its own. Each test builds its own
 * objects, so none depends on another having run. Lists and names are sized with Resize before
 * anything is written through At or Buffer.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "library/material.h"

namespace {

TEST(Material, ResetRestoresFixedFieldsAndKeepsLists) {
    Material material;
    material.id = 42;
    std::memset(material.blockA, 0xEE, sizeof material.blockA);
    std::memset(material.blockB, 0xEE, sizeof material.blockB);
    std::memset(material.blockC, 0xEE, sizeof material.blockC);
    material.name.Resize(3);
    std::memcpy(material.name.Buffer(), "abc", 3);
    material.paramCount = 1;
    material.params.Resize(1);
    material.textureCount = 3;
    material.textures.Resize(3);
    for (int32_t k = 0; k < 3; ++k) {
        material.textures.At(k).name.Resize(1);
        material.textures.At(k).name.Buffer()[0] = static_cast<char>('x' + k);
    }
    // Taken before Reset, so that the comparison afterwards shows that the element array was not
    // replaced.
    const void* textureStorage = material.textures.Items();

    material.Reset();

    // The fixed fields come to one reload state, whatever they held.
    Material other;
    // Starting from 0x11 where the first material held 0xEE, a byte of blockA that Reset left
    // alone would differ in the memcmp below.
    std::memset(other.blockA, 0x11, sizeof other.blockA);
    other.id = 7;
    other.paramCount = 9;
    other.Reset();
    EXPECT_EQ(material.id, 0u);
    EXPECT_EQ(std::memcmp(material.blockA, other.blockA, 15), 0);
    EXPECT_EQ(std::memcmp(material.blockB, other.blockB, 8), 0);
    EXPECT_EQ(std::memcmp(material.blockC, other.blockC, 4), 0);
    EXPECT_NE(material.blockA[0], 0xEE);
    EXPECT_EQ(material.paramCount, 0);
    EXPECT_EQ(material.textureCount, 0);
    EXPECT_EQ(material.name.Length(), 3);
    EXPECT_EQ(material.params.Size(), 1);
    EXPECT_EQ(material.textures.Size(), 3);
    EXPECT_EQ(material.textures.Items(), textureStorage);
    for (int32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(material.textures.Items()[k].name.Data()[0], 'x' + k);
    }
}

TEST(MaterialMap, OrdersIdentifiersAsUnsignedNumbers) {
    MaterialMap map;
    // As signed numbers, 2^63 and ~0 would be negative and come before 0; (2^63)-1 sits just below
    // that boundary.
    const uint64_t ids[] = {~uint64_t{0}, 1, uint64_t{1} << 63, (uint64_t{1} << 63) - 1, 0};
    for (uint64_t id : ids) {
        map.try_emplace(id);
    }
    std::vector<uint64_t> order;
    for (const auto& entry : map) {
        order.push_back(entry.first);
    }
    EXPECT_EQ(order, (std::vector<uint64_t>{0, 1, (uint64_t{1} << 63) - 1, uint64_t{1} << 63, ~uint64_t{0}}));
}

TEST(Material, CopyIsDeep) {
    Material source;
    source.id = 7;
    source.name.Resize(2);
    std::memcpy(source.name.Buffer(), "hi", 2);
    source.textures.Resize(1);
    source.textures.At(0).name.Resize(1);
    source.textures.At(0).name.Buffer()[0] = 't';
    Material copy(source);
    EXPECT_EQ(copy.id, 7u);
    EXPECT_EQ(copy.name.Length(), 2);
    // Equal pointers would mean one buffer shared by both materials.
    EXPECT_NE(copy.name.Data(), source.name.Data());
    EXPECT_NE(copy.textures.Items(), source.textures.Items());
    EXPECT_EQ(copy.textures.Items()[0].name.Length(), 1);
}

}  // namespace
