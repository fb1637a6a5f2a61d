// The library check's verdict, word for word, on libraries that break each
// rule, and its agreement with the merge reader on every one of them.

#include <gtest/gtest.h>

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>

#ifndef _WIN32
#include <sys/mman.h>
#endif

#include "library/library_check.h"
#include "tests/support/library_io.h"

namespace {

// Checking and describing in one step lets a test compare the whole sentence. An accepted library
// gives the empty string. For empty Bytes the pointer may be null, with a size of 0.
std::string Verdict(const Bytes& bytes) { return DescribeRejection(CheckLibrary(bytes.data(), bytes.size())); }

// The merge reader takes exactly what the check accepts, with the count the
// header stores.
void ExpectReaderAgrees(const Bytes& bytes) {
    LibraryVerdict verdict = CheckLibrary(bytes.data(), bytes.size());
    MaterialMap map;
    // No accepted case stores a count of 12345, so a match with the header's count shows that the
    // merge wrote it. After a rejection the count is not compared.
    int32_t count = 12345;
    EXPECT_EQ(Merge(map, bytes, &count), verdict.accepted);
    if (verdict.accepted) {
        EXPECT_EQ(count, verdict.header.materialCount);
    }
}

// The defaults make a valid header of 16 bytes: magic, version, count and reserved field, four
// bytes each. The arguments come in another order than the bytes, with the count first because
// most cases vary it or leave the rest alone.
Bytes HeaderBytes(int32_t count, int32_t reserved = 0, uint32_t version = 57, const char* magic = "MTLB") {
    return LibraryBuilder().Header(count, reserved, version, magic).Build();
}

// n must not exceed the size of bytes, since the end iterator is computed without a check.
Bytes Prefix(const Bytes& bytes, size_t n) { return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n)); }

TEST(LibraryCheck, HeaderRulesNameTheRuleAndTheValue) {
    struct Case {
        const char* what;
        Bytes bytes;
        const char* reason;
    };
    // A number the file ends inside is read as if its missing bytes were zero. The magic alone
    // therefore gives version 0, and a count of 0x7FFFFFFF cut after 11 bytes keeps its three low
    // bytes, FF FF FF, and is read as 0x00FFFFFF, which is 16777215. A short magic is quoted with
    // just the bytes that are there. Quotes and backslashes in it are escaped like unprintable
    // bytes, so they cannot be taken for the end of the quoted text or for an escape.
    const Case cases[] = {
        {"empty file", {}, "an empty file, not a material library"},
        {"one byte", {'M'}, "magic \"M\" (the file ends after 1 byte), a material library starts with \"MTLB\""},
        {"two bytes",
         {'M', 'T'},
         "magic \"MT\" (the file ends after 2 bytes), a material library starts with \"MTLB\""},
        {"wrong magic", HeaderBytes(0, 0, 57, "MTLX"), "magic \"MTLX\", a material library starts with \"MTLB\""},
        {"unprintable magic", LibraryBuilder().Raw({0x00, '"', '\\', 0xC3}).U32(57).U32(0).U32(0).Build(),
         "magic \"\\x00\\x22\\x5C\\xC3\", a material library starts with \"MTLB\""},
        {"magic only", {'M', 'T', 'L', 'B'}, "version 0 (the file ends after 4 bytes), this tool reads 57"},
        {"version 58", HeaderBytes(0, 0, 58), "version 58, this tool reads 57"},
        {"version 56", HeaderBytes(0, 0, 56), "version 56, this tool reads 57"},
        {"65537 materials", HeaderBytes(65537), "65537 materials, a library holds at most 65536"},
        {"count cut short", Prefix(HeaderBytes(0x7FFFFFFF), 11),
         "16777215 materials (the file ends after 11 bytes), a library holds at most 65536"},
        {"reserved 1", HeaderBytes(0, 1), "reserved field 1, it must be 0"},
        {"reserved -1", HeaderBytes(0, -1), "reserved field -1, it must be 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Verdict(c.bytes), c.reason);
        // The flag is tested apart from the text, because a reason attached to an accepted library
        // would still pass the comparison above.
        EXPECT_FALSE(CheckLibrary(c.bytes.data(), c.bytes.size()).accepted);
        ExpectReaderAgrees(c.bytes);
    }
}

TEST(LibraryCheck, AcceptedLibrariesSayWhereTheirEntriesEnd) {
    MaterialSpec first = MakeMaterial(9, 1, 2, 1);
    MaterialSpec second = MakeMaterial(3, 1, 0, 2);
    // Built without a header, so this is the size of the entry alone and can be added to the 16
    // header bytes.
    size_t firstSize = LibraryBuilder().Material(first).Build().size();
    size_t secondSize = LibraryBuilder().Material(second).Build().size();
    struct Case {
        const char* what;
        Bytes bytes;
        int32_t count;
        size_t entriesEnd;
    };
    // A negative count is accepted and means no entries, so the entries end right after the header
    // and the 7 bytes of "ignored" are trailing. When the header itself is short but still holds
    // magic and version, the end is the end of the file, 8 or 12, not 16.
    const Case cases[] = {
        {"header only", HeaderBytes(0), 0, 16},
        {"negative count", LibraryBuilder().Header(-3).Text("ignored").Build(), -3, 16},
        {"magic and version only", Prefix(HeaderBytes(0), 8), 0, 8},
        {"no reserved field", Prefix(HeaderBytes(0), 12), 0, 12},
        {"two entries", BuildLibrary({first, second}), 2, 16 + firstSize + secondSize},
        {"two entries and trailing bytes",
         LibraryBuilder().Header(2).Material(first).Material(second).Text("xyz").Build(), 2,
         16 + firstSize + secondSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LibraryVerdict verdict = CheckLibrary(c.bytes.data(), c.bytes.size());
        EXPECT_TRUE(verdict.accepted);
        EXPECT_EQ(DescribeRejection(verdict), "");
        EXPECT_EQ(verdict.header.materialCount, c.count);
        EXPECT_EQ(verdict.entriesEnd, c.entriesEnd);
        // What follows the entries does not cause a rejection but is still counted: 3 bytes for
        // "xyz", 0 where the file stops with its last entry.
        EXPECT_EQ(verdict.TrailingBytes(), c.bytes.size() - c.entriesEnd);
        ExpectReaderAgrees(c.bytes);
    }
}

TEST(LibraryCheck, AcceptedLibraryLocatesEveryEntry) {
    // Id 7 occurs twice and the largest id stands between the two, so a list that dropped
    // duplicates or sorted by id would fail.
    std::vector<MaterialSpec> materials = {MakeMaterial(7, 0, 1, 0), MakeMaterial(~uint64_t{0}, 0, 0, 3),
                                           MakeMaterial(7, 1, 2, 2)};
    Bytes bytes = BuildLibrary(materials);
    std::vector<EntryLocation> entries;
    // A failed assertion ends the test here, before the loop indexes entries that may not be
    // there.
    ASSERT_TRUE(CheckLibrary(bytes.data(), bytes.size(), &entries).accepted);
    ASSERT_EQ(entries.size(), materials.size());
    // Entries follow the header without padding, so each offset is 16 plus the sizes of the
    // entries before it.
    size_t offset = 16;
    for (size_t k = 0; k < materials.size(); ++k) {
        EXPECT_EQ(entries[k].id, materials[k].id) << "entry " << k + 1;
        EXPECT_EQ(entries[k].offset, offset) << "entry " << k + 1;
        offset += LibraryBuilder().Material(materials[k]).Build().size();
    }
}

// All eight bytes differ, so an id read from the wrong place or in the wrong byte order shows in
// the message.
constexpr uint64_t kBrokenId = 0x1122334455667788ull;

// An entry's id, name and material blocks: what comes before its parameter count.
LibraryBuilder EntryStart() {
    // This makes 43 bytes: 8 of id, 4 of name length, 4 of name and 27 of material blocks.
    // Whatever a case appends next is read as the parameter count.
    LibraryBuilder builder;
    builder.U64(kBrokenId).U32(4).Text("name").Raw(Bytes(27, 0));
    return builder;
}

// One whole parameter or texture, appended.
LibraryBuilder& WholeParam(LibraryBuilder& builder) { return builder.U32(0x50415230).U32(8).Raw(Bytes(8, 1)); }
// A texture is 36 bytes of blocks, a 4-byte name length and the name, 45 bytes here.
LibraryBuilder& WholeTexture(LibraryBuilder& builder) { return builder.Raw(Bytes(36, 2)).U32(5).Text("a.dds"); }

struct EntryCase {
    const char* what;
    Bytes entry;  // the broken entry's bytes; the file ends with them
    // False when the file ends inside the id; the verdict then gives the entry's offset without an
    // id.
    bool hasId;
    // The part of the verdict after the entry's number and place, which the test puts in front.
    const char* reason;
};

// The cases follow the order of the fields in an entry, first cutting a field short and then
// giving it a bad value. Since the file ends with the entry, the number of bytes left in a message
// is what the case put after the last field that was read.
std::vector<EntryCase> BrokenEntries() {
    std::vector<EntryCase> cases;
    auto add = [&cases](const char* what, const LibraryBuilder& builder, const char* reason, bool hasId = true) {
        // The bytes are built during the call, because the builder may be a temporary of the
        // calling line.
        cases.push_back({what, builder.Build(), hasId, reason});
    };
    add("no id at all", LibraryBuilder(), "the id needs 8 bytes, but 0 bytes are left", false);
    add("id cut short", LibraryBuilder().Raw({1, 2, 3}), "the id needs 8 bytes, but 3 bytes are left", false);
    add("id and nothing more", LibraryBuilder().U64(kBrokenId), "the name length needs 4 bytes, but 0 bytes are left");
    add("name length cut short", LibraryBuilder().U64(kBrokenId).Raw({1, 2}),
        "the name length needs 4 bytes, but 2 bytes are left");
    // Eight bytes follow the length, so it is the sign that is refused and not a lack of bytes.
    add("negative name length", LibraryBuilder().U64(kBrokenId).U32(0xFFFFFFFF).Text("abcdefgh"),
        "a negative name length, -1");
    add("name longer than the file", LibraryBuilder().U64(kBrokenId).U32(100).Text("abc"),
        "a name of 100 bytes, but 3 bytes are left");
    add("2 GiB name in a tiny file", LibraryBuilder().U64(kBrokenId).U32(0x7FFFFFFF).Text("tiny"),
        "a name of 2147483647 bytes, but 4 bytes are left");
    // One byte is written in the singular here, while 0 takes the plural.
    add("one-byte name, no byte left", LibraryBuilder().U64(kBrokenId).U32(1),
        "a name of 1 byte, but 0 bytes are left");
    // With a name length of 0 the material blocks start right after the length field, one byte
    // short of their 27.
    add("material blocks cut short", LibraryBuilder().U64(kBrokenId).U32(0).Raw(Bytes(26, 0)),
        "the material blocks need 27 bytes, but 26 bytes are left");
    add("parameter count cut short", EntryStart().Raw({0}), "the parameter count needs 4 bytes, but 1 byte is left");
    add("negative parameter count", EntryStart().U32(0x80000000u), "a negative parameter count, -2147483648");
    {
        // A huge count is not refused for its size. The first parameter is read whole, and the
        // fault is found where the second should start.
        LibraryBuilder b = EntryStart().U32(0x7FFFFFFF);
        add("huge parameter count", WholeParam(b),
            "the tag needs 4 bytes, but 0 bytes are left (parameter 2 of 2147483647)");
    }
    {
        LibraryBuilder b = EntryStart().U32(3);
        // Both nested calls append to b, so the cut falls in the third parameter, after its tag.
        add("value length cut short", WholeParam(WholeParam(b)).U32(0x50415232).Raw({0, 0}),
            "the value length needs 4 bytes, but 2 bytes are left (parameter 3 of 3)");
    }
    {
        LibraryBuilder b = EntryStart().U32(2);
        add("negative value length", WholeParam(b).U32(0x50415231).U32(0xFFFFFFFC).Raw(Bytes(8, 0)),
            "a negative value length, -4 (parameter 2 of 2)");
    }
    // 0x7FFFFFF0 is 2147483632, still positive as a signed number, so the fault is found by
    // comparing it with the 4 bytes left.
    add("value block longer than the file", EntryStart().U32(1).U32(0x50415230).U32(0x7FFFFFF0).Raw(Bytes(4, 0)),
        "a value block of 2147483632 bytes, but 4 bytes are left (parameter 1 of 1)");
    add("texture count cut short", EntryStart().U32(0).Raw({0, 0, 0}),
        "the texture count needs 4 bytes, but 3 bytes are left");
    add("negative texture count", EntryStart().U32(0).U32(0xFFFFFFFF), "a negative texture count, -1");
    {
        LibraryBuilder b = EntryStart().U32(0).U32(2);
        add("texture blocks cut short", WholeTexture(b).Raw(Bytes(35, 0)),
            "the texture blocks need 36 bytes, but 35 bytes are left (texture 2 of 2)");
    }
    add("texture name length cut short", EntryStart().U32(0).U32(1).Raw(Bytes(36, 0)).Raw({0}),
        "the texture name length needs 4 bytes, but 1 byte is left (texture 1 of 1)");
    {
        // The first texture is whole, so the message must count textures from 1 and report the
        // second of the three declared. 0xFFFFFFFE read as a signed number is -2.
        LibraryBuilder b = EntryStart().U32(0).U32(3);
        add("negative texture name length", WholeTexture(b).Raw(Bytes(36, 0)).U32(0xFFFFFFFE).Text("x"),
            "a negative texture name length, -2 (texture 2 of 3)");
    }
    add("texture name longer than the file", EntryStart().U32(0).U32(1).Raw(Bytes(36, 0)).U32(0x7FFFFFFF).Text("t"),
        "a texture name of 2147483647 bytes, but 1 byte is left (texture 1 of 1)");
    return cases;
}

// Each broken entry as the first and as the second of three declared
// entries: the verdict names its number, its id and the byte it starts at.
TEST(LibraryCheck, EntryThatDoesNotFitIsNamedWithItsNumberOffsetAndField) {
    const MaterialSpec good = MakeMaterial(5, 1, 2, 1);
    const size_t goodSize = LibraryBuilder().Material(good).Build().size();
    for (const EntryCase& c : BrokenEntries()) {
        for (int goodBefore = 0; goodBefore <= 1; ++goodBefore) {
            SCOPED_TRACE(::testing::Message() << c.what << ", after " << goodBefore << " whole entries");
            LibraryBuilder library;
            // Three entries are declared but at most two follow. The check stops at the broken
            // one, so the missing third does not show in the verdict.
            library.Header(3);
            if (goodBefore == 1) {
                library.Material(good);
            }
            Bytes bytes = library.Raw(c.entry).Build();
            // The broken entry starts at byte 16, or at 16 + goodSize when a whole entry comes
            // first.
            size_t offset = 16 + goodBefore * goodSize;
            // The longest text is 51 characters, with a 16-digit id and a 20-digit offset, so it
            // fits with its NUL.
            char where[64];
            if (c.hasId) {
                std::snprintf(where, sizeof where, "id 0x%016" PRIx64 ", at byte %zu", kBrokenId, offset);
            } else {
                std::snprintf(where, sizeof where, "at byte %zu", offset);
            }
            EXPECT_EQ(Verdict(bytes), "entry " + std::to_string(goodBefore + 1) + " of 3 (" + where + "): " + c.reason);
            ExpectReaderAgrees(bytes);
        }
    }
}

#ifndef _WIN32
// A name of INT32_MAX bytes needs a capacity of one byte more, which a name's
// storage cannot have: such a name is left out even when the file holds all
// its bytes. Shown over a mapping of zero pages large enough for it, of which
// only the few that the check reads are ever made.
TEST(LibraryCheck, ANameOfTheLargestLengthIsLeftOutEvenWhenItsBytesAreThere) {
    const size_t longest = INT32_MAX;
    struct Case {
        const char* what;
        Bytes before;  // the entry up to the long name's length field
        Bytes after;   // what follows the long name, for a whole entry
        const char* reason;
    };
    // The first case needs 35 bytes after the name, 27 of blocks and two counts of zero. In the
    // second the long name is the entry's last field, so nothing follows.
    const Case cases[] = {
        {"the name", LibraryBuilder().U64(kBrokenId).Build(), LibraryBuilder().Raw(Bytes(27, 0)).U32(0).U32(0).Build(),
         "a name of 2147483647 bytes, longer than a name can be"},
        {"a texture name", EntryStart().U32(0).U32(1).Raw(Bytes(36, 0)).Build(), Bytes(),
         "a texture name of 2147483647 bytes, longer than a name can be (texture 1 of 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes header = LibraryBuilder().Header(1).Raw(c.before).U32(INT32_MAX).Build();
        const size_t size = header.size() + longest + c.after.size();
        // Anonymous pages read as zero and get memory when touched. MAP_NORESERVE asks the system
        // not to set aside swap for the whole 2 GiB.
        void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        ASSERT_NE(mapped, MAP_FAILED) << "cannot map " << size << " bytes";
        unsigned char* bytes = static_cast<unsigned char*>(mapped);
        std::memcpy(bytes, header.data(), header.size());
        if (!c.after.empty()) {
            // The rest of the entry goes right behind the long name, so the file is complete and a
            // lack of bytes cannot be the reason for rejecting it.
            std::memcpy(bytes + header.size() + longest, c.after.data(), c.after.size());
        }
        LibraryVerdict verdict = CheckLibrary(bytes, size);
        EXPECT_FALSE(verdict.accepted);
        EXPECT_EQ(DescribeRejection(verdict),
                  "entry 1 of 1 (id 0x1122334455667788, at byte 16): " + std::string(c.reason));
        // One byte shorter, it fits; the check reads no byte of it.
        Bytes shorter = LibraryBuilder().Header(1).Raw(c.before).U32(INT32_MAX - 1).Build();
        // This has the same size as the first header and differs from it in the length field
        // alone, so it overwrites it exactly.
        std::memcpy(bytes, shorter.data(), shorter.size());
        if (!c.after.empty()) {
            // The name is one byte shorter, so what follows it moves down by one. The size passed
            // to the check stays the same, which leaves the one trailing byte expected below.
            std::memcpy(bytes + header.size() + longest - 1, c.after.data(), c.after.size());
        }
        LibraryVerdict fits = CheckLibrary(bytes, size);
        EXPECT_TRUE(fits.accepted) << DescribeRejection(fits);
        EXPECT_EQ(fits.TrailingBytes(), 1u);
        // Past the mapping assertion the loop uses EXPECT, so a failed comparison still reaches
        // this call.
        munmap(mapped, size);
    }
}
#endif

// The id is printed as an unsigned number, all 16 digits.
TEST(LibraryCheck, EntryIdIsShownInFullAndUnsigned) {
    // The id appears only in a rejection, so the entry is broken on purpose with a 9-byte name
    // that has no bytes.
    Bytes bytes = LibraryBuilder().Header(1).U64(0xFEDCBA9876543210ull).U32(9).Build();
    EXPECT_EQ(Verdict(bytes),
              "entry 1 of 1 (id 0xfedcba9876543210, at byte 16): a name of 9 bytes, but 0 bytes are left");
    // A small id shows the padding with zeros, and its empty name moves the fault on to the
    // material blocks.
    bytes = LibraryBuilder().Header(1).U64(1).U32(0).Build();
    EXPECT_EQ(
        Verdict(bytes),
        "entry 1 of 1 (id 0x0000000000000001, at byte 16): the material blocks need 27 bytes, but 0 bytes are left");
}

}  // namespace
