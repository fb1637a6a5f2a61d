// Folder searches, the folder scan and opening files, on the system's own
// backend (under Wine for the Windows build).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "folder/folder_scan.h"
#include "folder/sentences.h"
#include "platform/platform.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using platform::EntryKind;

// Tries the platform layer and ScanFolder on real temporary folders. A test fills its TempFolder,
// then creates an InFolder, because the searches and opens that follow take bare names and look in
// the current folder. Search takes a pattern through one whole search, from first entry to close,
// and returns names with kinds in the order they came. MakeEntry and MakeLink report whether the
// system let them make an entry, so a test can leave out what it could not create.
std::vector<std::pair<std::string, EntryKind>> Search(const char* pattern) {
    std::vector<std::pair<std::string, EntryKind>> found;
    platform::DirectoryEntry entry;
    std::string whyNotListed;
    platform::DirectorySearch* search = platform::FindFirstEntry(pattern, entry, whyNotListed);
    EXPECT_EQ(whyNotListed, "");
    // Null also means that nothing matched; the check above tells that apart from a folder that
    // could not be listed, which would leave a reason.
    if (search == nullptr) {
        return found;
    }
    // FindFirstEntry has already filled in the first match, so it is stored before asking for the
    // next. The same entry is filled again each time, hence the copies in found.
    do {
        found.emplace_back(entry.name, entry.kind);
    } while (platform::FindNextEntry(search, entry));
    platform::CloseSearch(search);
    return found;
}

// A symbolic link, where the system lets the test make one (Windows wants
// a privilege for it).
bool MakeLink(const TempFolder& folder, const std::string& target, const std::string& name, bool toFolder) {
    // With an error code the calls below do not throw, so a refused link becomes a plain false.
    std::error_code error;
    // Names here are UTF-8; a path built from a narrow string on Windows would be read in the ANSI
    // code page and spoil names beyond ASCII.
    fs::path link = fs::u8path(folder.PathOf(name));
    // Windows keeps links to folders and links to files apart, so the caller has to say which one
    // it wants; POSIX makes the same link either way.
    if (toFolder) {
        fs::create_directory_symlink(fs::u8path(target), link, error);
    } else {
        fs::create_symlink(fs::u8path(target), link, error);
    }
    return !error;
}

// What to create, as opposed to the EntryKind a search reports for it: LinkToFolder is expected
// back as Folder, and DanglingLink as Unknown.
enum class Make { File, Folder, LinkToFile, LinkToFolder, DanglingLink, Fifo };

// Makes the entry; false where the system does not let the test make it
// (links want a privilege on Windows, FIFOs do not exist there).
bool MakeEntry(const TempFolder& folder, const std::string& name, Make make) {
    switch (make) {
        case Make::File: folder.Write(name, {'x'}); return true;
        case Make::Folder: folder.MakeFolder(name); return true;
        // The targets are relative and resolve from the link's own folder, so a table that uses
        // these links must also create b.mtl and dir.mtl.
        case Make::LinkToFile: return MakeLink(folder, "b.mtl", name, false);
        case Make::LinkToFolder: return MakeLink(folder, "dir.mtl", name, true);
        case Make::DanglingLink: return MakeLink(folder, "missing", name, false);
        case Make::Fifo:
#ifdef _WIN32
            return false;
#else
            folder.MakeFifo(name);
            return true;
#endif
    }
    return false;
}

TEST(DirectorySearch, MatchingEntriesInListingOrderWithWhatTheyAre) {
    struct Entry {
        const char* name;
        Make make;
        EntryKind kind;
    };
    // In listing order. Links are what they lead to; one that leads nowhere
    // cannot be examined.
    const Entry entries[] = {
        {"A.MTL", Make::File, EntryKind::RegularFile},          {"b.mtl", Make::File, EntryKind::RegularFile},
        {"c.Mtl", Make::File, EntryKind::RegularFile},          {"dir.mtl", Make::Folder, EntryKind::Folder},
        {"dirlink.mtl", Make::LinkToFolder, EntryKind::Folder}, {"gone.mtl", Make::DanglingLink, EntryKind::Unknown},
        {"link.mtl", Make::LinkToFile, EntryKind::RegularFile}, {"pipe.mtl", Make::Fifo, EntryKind::Fifo},
        {"élan.mtl", Make::File, EntryKind::RegularFile},       {"Über.mtl", Make::File, EntryKind::RegularFile},
        {"日本.mtl", Make::File, EntryKind::RegularFile},       {"🎨paint.mtl", Make::File, EntryKind::RegularFile},
    };
    TempFolder folder;
    std::vector<std::pair<std::string, EntryKind>> expected;
    for (const Entry& entry : entries) {
        // An entry that could not be made is missing from the folder and from the expected list
        // alike, so the comparison still holds.
        if (MakeEntry(folder, entry.name, entry.make)) {
            expected.emplace_back(entry.name, entry.kind);
        }
    }
    // Never matched: other suffixes, and names that only look like ".mtl".
    for (const char* other : {"notes.txt", "pack.mtlx", "pack.mtl.tmp", "a.ｍｔｌ", "mtl"}) {
        // pack.mtl.tmp has the suffix in the middle, a.ｍｔｌ has it in full-width letters and mtl
        // lacks the dot.
        folder.Write(other, {'x'});
    }
    // Declared after folder and therefore destroyed before it.
    InFolder inside(folder);
    // Comparing whole vectors checks names, kinds, order and the absence of extras at once.
    EXPECT_EQ(Search("*.mtl"), expected);
}

TEST(DirectorySearch, NothingToFind) {
    TempFolder folder;
    folder.Write("notes.txt", {'x'});
    InFolder inside(folder);
    // Search itself expects an empty reason, so finding nothing must not be reported as a failure
    // to list.
    EXPECT_TRUE(Search("*.mtl").empty());
}

TEST(DirectoryEntry, OnlyFilesAndWhatCannotBeExaminedAreOpened) {
    const std::pair<EntryKind, bool> kinds[] = {
        {EntryKind::RegularFile, true}, {EntryKind::Unknown, true}, {EntryKind::Folder, false},
        {EntryKind::Fifo, false},       {EntryKind::Device, false}, {EntryKind::Socket, false},
    };
    for (const auto& kind : kinds) {
        platform::DirectoryEntry entry;
        // Only the kind is set, so the answer has to come from it alone. A link that leads nowhere
        // is listed as Unknown and would be tried; a FIFO would not.
        entry.kind = kind.first;
        EXPECT_EQ(entry.ReadAsFile(), kind.second) << sentences::KindWords(kind.first);
    }
}

// The files to create, in that order, and the name the scan should then give for the default
// library.
struct VariantCase {
    std::vector<std::string> names;
    std::string found;
};

// default.mtl as the folder holds it, and never among the other libraries.
TEST(FolderScan, DefaultLibraryAsTheFolderHoldsIt) {
    // With no variant present the plain name default.mtl is expected, and the full-width spelling
    // does not count as one. In the last row DEFAULT.MTL wins although it is written second, so
    // creation order does not decide.
    const VariantCase cases[] = {
        {{}, "default.mtl"},
        {{"default.mtl"}, "default.mtl"},
        {{"DEFAULT.MTL"}, "DEFAULT.MTL"},
        {{"Default.Mtl", "pack.mtl"}, "Default.Mtl"},
        {{"ｄefault.mtl"}, "default.mtl"},
        {{"default.mtl.tmp", "default.mtlx"}, "default.mtl"},
        // Where a file system tells case apart: the exact name, else the
        // first variant in listing order.
        {{"DEFAULT.MTL", "default.mtl", "Default.mtl"}, "default.mtl"},
        {{"Default.mtl", "DEFAULT.MTL"}, "DEFAULT.MTL"},
    };
    for (const VariantCase& c : cases) {
        SCOPED_TRACE(c.names.empty() ? std::string("empty folder") : c.names.front());
        TempFolder folder;
        for (const std::string& name : c.names) {
            folder.Write(name, {'x'});
        }
        // Three spellings that end up as one file give a snapshot of 1 against 3 names, and the
        // case is skipped.
        if (folder.Snapshot().size() != c.names.size()) {
            continue;  // the file system ignores case: the variants are one file
        }
        InFolder inside(folder);
        FolderScan scan = ScanFolder();
        EXPECT_EQ(scan.defaultOnDisk, c.found);
        // Each matching file must land in exactly one of the two lists. For default.mtl.tmp and
        // default.mtlx the expected sum is 2 - 1 - 1 = 0.
        size_t listed = scan.defaultSpellings.size() + scan.others.size();
        EXPECT_EQ(listed, c.names.size() - std::count(c.names.begin(), c.names.end(), "default.mtlx") -
                              std::count(c.names.begin(), c.names.end(), "default.mtl.tmp"));
        for (const platform::DirectoryEntry& other : scan.others) {
            EXPECT_NE(platform::CompareNamesIgnoringCase(other.name.c_str(), "default.mtl"), 0) << other.name;
        }
    }
}

TEST(OpenRegularFile, OpensFilesOnlyAndSaysWhyNot) {
    TempFolder folder;
    folder.Write("日本.mtl", {'M', 'T', 'L', 'B'});
    folder.MakeFolder("dir.mtl");
    InFolder inside(folder);

    platform::InputFile file = platform::OpenRegularFile("日本.mtl");
    // Fatal, because the reads below need an open stream.
    ASSERT_NE(file.stream, nullptr) << file.error;
    EXPECT_EQ(file.size, 4u);
    // Zeroed and larger than the file: asking for 8 bytes shows that it ends after 4, and the
    // zeros left over terminate the string built below.
    char bytes[8] = {};
    EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, file.stream), 4u);
    EXPECT_EQ(std::string(bytes), "MTLB");
    // The caller owns the stream and has to close it.
    std::fclose(file.stream);

    platform::InputFile dir = platform::OpenRegularFile("dir.mtl");
    EXPECT_EQ(dir.stream, nullptr);
    EXPECT_EQ(sentences::KindWords(dir.notRegular), "a folder");

    platform::InputFile missing = platform::OpenRegularFile("missing.mtl");
    EXPECT_EQ(missing.stream, nullptr);
    EXPECT_FALSE(missing.error.empty());
    // A missing file sets this flag as well as the error text; the folder refused above leaves the
    // flag unset.
    EXPECT_TRUE(missing.missing);
    EXPECT_FALSE(dir.missing);

    EXPECT_EQ(platform::InspectPath("日本.mtl").kind, platform::PathKind::RegularFile);
    EXPECT_EQ(platform::InspectPath("日本.mtl").size, 4u);
    EXPECT_EQ(platform::InspectPath("dir.mtl").kind, platform::PathKind::Folder);
    EXPECT_EQ(platform::InspectPath("missing.mtl").kind, platform::PathKind::Missing);
    // What cannot be examined is something, not nothing: a link that leads
    // to itself, or a name the system cannot hold.
#ifdef _WIN32
    const char* unexaminable = "what?.mtl";
#else
    // Following a link to itself fails with too many levels of links, not with a missing file, so
    // it must not be reported as Missing.
    const char* unexaminable = "loop.mtl";
    fs::create_symlink("loop.mtl", "loop.mtl");
#endif
    EXPECT_EQ(platform::InspectPath(unexaminable).kind, platform::PathKind::Other);
}

#ifndef _WIN32
TEST(OpenRegularFile, AFifoIsRefusedWithoutWaitingForAWriter) {
    TempFolder folder;
    folder.MakeFifo("pipe.mtl");
    InFolder inside(folder);
    // A blocking open for reading would wait here forever, since nothing ever writes to this FIFO.
    platform::InputFile fifo = platform::OpenRegularFile("pipe.mtl");
    EXPECT_EQ(fifo.stream, nullptr);
    EXPECT_EQ(sentences::KindWords(fifo.notRegular), "a FIFO");
}

TEST(OpenRegularFile, GivesTheSystemsReason) {
    TempFolder folder;
    InFolder inside(folder);
    EXPECT_EQ(platform::OpenRegularFile("missing.mtl").error, "No such file or directory");
}
#else
TEST(OpenRegularFile, AFileHeldWithoutSharingGivesTheSystemsReason) {
    TempFolder folder;
    folder.Write("default.mtl", {'x'});
    InFolder inside(folder);
    // Share mode 0 denies every further open, even from this process, so the handle must stay open
    // until OpenRegularFile has been tried.
    HANDLE held = CreateFileW(L"default.mtl", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    platform::InputFile file = platform::OpenRegularFile("default.mtl");
    CloseHandle(held);
    EXPECT_EQ(file.stream, nullptr);
    // ERROR_SHARING_VIOLATION in the system's words: Windows and Wine word
    // it differently.
    bool sharingViolation = file.error.find("being used by another process") != std::string::npos ||
                            file.error.find("Sharing violation") != std::string::npos;
    EXPECT_TRUE(sharingViolation) << file.error;
}
#endif

}  // namespace
