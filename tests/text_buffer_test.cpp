/*
 * Checks how a TextBuffer's storage, capacity and length move together, using blocks small enough
 * to count by hand. Capacity counts bytes including the closing NUL, so Resize(7) on a new buffer
 * gives 8. Most tests size a buffer first, write raw bytes through Buffer(), then read the length
 * back, which by then is measured up to the first NUL. Resize, Reserve, copying and Assign each
 * choose a capacity by their own rule, and the expected numbers here fix those rules.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "library/text_buffer.h"

namespace {

// Writes no NUL of its own and checks no bounds: the buffer must already hold n bytes, and callers
// stay within the resized length so that the closing NUL survives. The count is explicit because
// some texts contain a NUL in the middle.
void Fill(TextBuffer& text, const char* bytes, size_t n) { std::memcpy(text.Buffer(), bytes, n); }

TEST(TextBuffer, EmptyTextHoldsNoStorage) {
    TextBuffer text;
    EXPECT_EQ(text.Length(), 0);
    // Zero is not below the capacity of 0, yet no one-byte block is made for the NUL alone.
    text.Resize(0);
    EXPECT_EQ(text.Data(), nullptr);
    EXPECT_EQ(text.Capacity(), 0);
    EXPECT_EQ(text.Length(), 0);
}

TEST(TextBuffer, ResizeGrowsOnlyWhenTheNulWouldNotFit) {
    struct Case {
        int32_t capacityBefore;
        int32_t n;
        int32_t capacityAfter;
        bool sameBlock;
    };
    const Case cases[] = {
        {5, 5, 6, false},  // n == capacity: no room for the NUL
        {5, 4, 5, true},   // fits, NUL at index 4
        {5, 0, 5, true},
        {6, 9, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "capacity " << c.capacityBefore << ", Resize(" << c.n << ")");
        TextBuffer text;
        // A new buffer gets exactly n + 1 bytes, so resizing to one less sets up the wanted
        // capacity.
        text.Resize(c.capacityBefore - 1);
        ASSERT_EQ(text.Capacity(), c.capacityBefore);
        std::memcpy(text.Buffer(), "wxyz", 4);
        const char* before = text.Data();
        text.Resize(c.n);
        EXPECT_EQ(text.Capacity(), c.capacityAfter);
        EXPECT_EQ(text.Data() == before, c.sameBlock);
        EXPECT_EQ(text.Data()[c.n], '\0');
        // The length is the requested one, not a measured one: in the last case byte 4 is still
        // NUL after "wxyz", yet the length is 9.
        EXPECT_EQ(text.Length(), c.n);
        // A reallocation carries the old text over.
        EXPECT_EQ(std::memcmp(text.Data(), "wxyz", c.n < 4 ? c.n : 4), 0);
    }
}

TEST(TextBuffer, FreshStorageIsZeroFilled) {
    TextBuffer text;
    text.Resize(7);
    for (int32_t k = 0; k < text.Capacity(); ++k) {
        EXPECT_EQ(text.Data()[k], '\0') << "byte " << k;
    }
}

TEST(TextBuffer, LengthIsRemeasuredAfterBuffer) {
    TextBuffer text;
    text.Resize(7);
    Fill(text, "ab\0defg", 7);
    EXPECT_EQ(text.Length(), 2);

    TextBuffer leadingNul;
    leadingNul.Resize(3);
    Fill(leadingNul, "\0xy", 3);
    EXPECT_NE(leadingNul.Data(), nullptr);
    EXPECT_EQ(leadingNul.Length(), 0);

    TextBuffer full;
    full.Resize(4);
    Fill(full, "abcd", 4);
    EXPECT_EQ(full.Length(), 4);
}

TEST(TextBuffer, CopyTakesMeasuredLengthAndCapacity) {
    TextBuffer source;
    source.Resize(9);
    Fill(source, "abc\0efghi", 9);
    TextBuffer copy(source);
    EXPECT_EQ(source.Length(), 3) << "copying measures the source";
    // Capacity follows the source's block, 9 + 1, and not the measured text, which would need only
    // 4.
    EXPECT_EQ(copy.Capacity(), 10);
    EXPECT_NE(copy.Data(), source.Data());
    EXPECT_EQ(copy.Length(), 3);
    EXPECT_STREQ(copy.Data(), "abc");

    TextBuffer empty;
    TextBuffer emptyCopy(empty);
    EXPECT_EQ(emptyCopy.Data(), nullptr);
    EXPECT_EQ(emptyCopy.Capacity(), 0);
}

TEST(TextBuffer, AssignGrowsByAQuarter) {
    struct Case {
        const char* source;
        int32_t targetCapacity;  // 0: no storage
        int32_t capacityAfter;
    };
    const Case cases[] = {
        {"abcdefgh", 0, 11},  // 8 + 8/4 + 1
        {"abcdefgh", 9, 9},   // fits exactly with its NUL
        {"abcdefgh", 8, 11},
        {"abc", 20, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "\"" << c.source << "\" into capacity " << c.targetCapacity);
        TextBuffer source;
        int32_t n = static_cast<int32_t>(std::strlen(c.source));
        source.Resize(n);
        Fill(source, c.source, static_cast<size_t>(n));
        TextBuffer target;
        if (c.targetCapacity > 0) {
            // A longer text before: the assigned one ends at its own NUL.
            target.Resize(c.targetCapacity - 1);
            Fill(target, std::string(static_cast<size_t>(c.targetCapacity - 1), 'x').c_str(),
                 static_cast<size_t>(c.targetCapacity - 1));
        }
        target.Assign(source);
        // Growth happens only when n + 1 exceeds the capacity: 8 characters need 9 bytes, so a
        // capacity of 9 stays while 8 becomes 8 + 2 + 1 = 11.
        EXPECT_EQ(target.Capacity(), c.capacityAfter);
        EXPECT_EQ(target.Length(), n);
        EXPECT_STREQ(target.Data(), c.source);
    }
}

TEST(TextBuffer, AssignOfAnEmptyTextKeepsItsCapacity) {
    TextBuffer source;
    source.Resize(11);
    Fill(source, "\0", 1);  // empty text with storage of 12 bytes
    TextBuffer target;
    target.Resize(3);
    Fill(target, "xyz", 3);
    target.Assign(source);
    // The empty text would fit in the target's 4 bytes, but the target still grows to the source's
    // 12.
    EXPECT_EQ(target.Capacity(), 12);
    EXPECT_EQ(target.Length(), 0);
    EXPECT_EQ(target.Data()[0], '\0');

    TextBuffer none;
    TextBuffer untouched;
    untouched.Assign(none);
    EXPECT_EQ(untouched.Data(), nullptr);
}

TEST(TextBuffer, ReserveKeepsTextAndLength) {
    TextBuffer text;
    text.Resize(3);
    Fill(text, "abc", 3);
    EXPECT_EQ(text.Length(), 3);
    text.Reserve(10);
    // Reserve takes a capacity, NUL included, so 10 gives 10 where Resize(10) would give 11.
    EXPECT_EQ(text.Capacity(), 10);
    EXPECT_EQ(text.Length(), 3);
    EXPECT_STREQ(text.Data(), "abc");
    text.Reserve(5);
    EXPECT_EQ(text.Capacity(), 10) << "storage never shrinks";
    text.Release();
    EXPECT_EQ(text.Data(), nullptr);
    EXPECT_EQ(text.Capacity(), 0);
    EXPECT_EQ(text.Length(), 0);
}

}  // namespace
