// The safe replacement as the tool runs it (the target examined, the
// decision whether it may be replaced, then the steps): the steps and their
// order, seen through primitives that record each call and can be made to
// fail; and the refusals on the system's own primitives.

#include <gtest/gtest.h>

#include <sys/stat.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <process.h>
#include <windows.h>
// <windows.h> maps ReplaceFile to ReplaceFileW; platform::ReplaceFile is meant.
#undef ReplaceFile
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "folder/replacement_policy.h"
#include "folder/sentences.h"
#include "platform/file_replacement.h"
#include "platform/names.h"
#include "platform/platform.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using platform::CreateOutcome;
using platform::RenameOutcome;
using platform::ReplacementSystem;
using platform::ReplacementTarget;

// What the recording system does and what it saw.
struct Recording {
    std::string folder;  // taken off the names in the steps
    ReplacementTarget target;
    bool examineFails = false;
    unsigned takenNames = 0;
    bool createFails = false;
    bool syncFails = false;
    bool closeFails = false;
    int busyRenames = 0;
    bool renameFails = false;
    std::vector<std::string> steps;
    std::string notice;
    int holds = 0;
};

Recording* recording = nullptr;

std::string Short(const std::string& name) {
    return name.rfind(recording->folder, 0) == 0 ? name.substr(recording->folder.size()) : name;
}

void Step(const std::string& step) { recording->steps.push_back(step); }

// The size of the stream's file as the system sees it, not counting what
// the C library still holds.
long long BytesInTheFile(FILE* stream) {
#ifdef _WIN32
    struct _stat64 info;
    return _fstat64(_fileno(stream), &info) == 0 ? info.st_size : -1;
#else
    struct stat info;
    return fstat(fileno(stream), &info) == 0 ? info.st_size : -1;
#endif
}

FILE* OpenForWriting(const std::string& name) {
#ifdef _WIN32
    return _wfopen(fs::u8path(name).c_str(), L"wb");
#else
    return std::fopen(name.c_str(), "wb");
#endif
}

const ReplacementSystem kRecordingSystem = {
    [](const std::string& path, ReplacementTarget& target, std::string& why) {
        Step("examine " + Short(path));
        target = recording->target;
        why = "examination refused";
        return !recording->examineFails;
    },
    []() -> unsigned long { return 4242; },
    [](const std::string& name, const ReplacementTarget&, FILE*& stream, std::string& why) {
        if (recording->takenNames > 0) {
            --recording->takenNames;
            why = "taken";
            return CreateOutcome::NameTaken;
        }
        Step("create " + Short(name) + (recording->holds > 0 ? " (held)" : ""));
        if (recording->createFails) {
            why = "no room";
            return CreateOutcome::Failed;
        }
        stream = OpenForWriting(name);
        return stream != nullptr ? CreateOutcome::Created : CreateOutcome::Failed;
    },
    []() {},
    []() -> std::string { return "the writer gave up"; },
    [](FILE* stream, std::string& why) {
        Step("sync with " + std::to_string(BytesInTheFile(stream)) + " bytes in the file");
        why = "I/O error";
        return !recording->syncFails;
    },
    [](FILE* stream, std::string& why) {
        Step("close");
        std::fclose(stream);
        why = "close failed";
        return !recording->closeFails;
    },
    [](const std::string& from, const std::string& to, std::string& why) {
        Step("rename " + Short(from) + " over " + Short(to) + (recording->holds > 0 ? " (held)" : ""));
        if (recording->busyRenames > 0) {
            --recording->busyRenames;
            why = "busy";
            return RenameOutcome::TargetBusy;
        }
        if (recording->renameFails) {
            why = "rename refused";
            return RenameOutcome::Failed;
        }
        std::error_code error;
        fs::rename(fs::u8path(from), fs::u8path(to), error);
        return error ? RenameOutcome::Failed : RenameOutcome::Renamed;
    },
    [](const std::string& name) {
        Step("remove " + Short(name));
        std::error_code ignored;
        fs::remove(fs::u8path(name), ignored);
    },
    [](const std::string& folder) { Step("sync folder " + Short(folder)); },
    []() { Step("pause"); },
    [](const std::string& notice) {
        Step("arm");
        recording->notice = notice;
    },
    []() { Step("disarm"); },
    []() {
        Step("hold");
        ++recording->holds;
    },
    []() {
        Step("release");
        --recording->holds;
    },
    [](const std::string* name) { Step(name != nullptr ? "pending " + Short(*name) : "pending none"); },
    []() { return false; },
};

constexpr size_t kLibraryBytes = 100003;

// What the tool does once it has merged: examines the target, decides
// whether a valid default.mtl may be replaced, and replaces it; `error`
// gets the reason it would print.
bool ReplaceAsTheToolDoes(const ReplacementSystem& system, const std::string& path,
                          const std::function<bool(FILE*)>& write, std::string& error) {
    TargetExamination examined;
    examined.examined = system.examine(path, examined.target, examined.why);
    DefaultLibraryState read;
    read.opened = true;
    read.accepted = true;
    KeepDecision decision = DecideReplacement(read, 1, examined);
    if (decision.Keep()) {
        error = sentences::KeepReasonWords(decision);
        return false;
    }
    platform::ReplacementFailure failure;
    if (!platform::ReplaceFileWith(system, path, examined.target, write, sentences::InterruptNotice(path), failure)) {
        error = sentences::ReplacementFailureWords(failure);
        return false;
    }
    return true;
}

// Writes in small pieces, so that the C library still holds the last of
// them when the writer returns.
bool WritePieces(FILE* file) {
    const unsigned char piece[7] = {1, 2, 3, 4, 5, 6, 7};
    for (size_t written = 0; written < kLibraryBytes; written += sizeof piece) {
        size_t n = std::min(sizeof piece, kLibraryBytes - written);
        if (std::fwrite(piece, 1, n, file) != n) {
            return false;
        }
    }
    Step("written");
    return true;
}

class Replacement : public ::testing::Test {
protected:
    void SetUp() override {
        rec.folder = folder.Path() + "/";
        rec.target.exists = true;
        rec.target.regularFile = true;
        folder.Write("default.mtl", oldBytes);
        recording = &rec;
    }
    void TearDown() override { recording = nullptr; }

    bool Replace(const std::function<bool(FILE*)>& write = WritePieces) {
        return ReplaceAsTheToolDoes(kRecordingSystem, folder.PathOf("default.mtl"), write, error);
    }

    // The target as it was and nothing beside it.
    void ExpectUntouched() {
        EXPECT_EQ(folder.Snapshot(), (std::map<std::string, Bytes>{{"default.mtl", oldBytes}}));
    }

    TempFolder folder;
    Recording rec;
    std::string error;
    const Bytes oldBytes = {'o', 'l', 'd'};
};

TEST_F(Replacement, WritesSyncsRenamesThenSyncsTheFolder) {
    ASSERT_TRUE(Replace()) << error;
    const std::vector<std::string> steps = {
        "examine default.mtl",
        "arm",
        "hold",
        "create default.mtl.4242-0.tmp (held)",
        "pending default.mtl.4242-0.tmp",
        "release",
        "written",
        // Everything the writer wrote is in the file, not in the C library's
        // buffer, when the system is asked to put it on the disk.
        "sync with " + std::to_string(kLibraryBytes) + " bytes in the file",
        "close",
        "hold",
        "rename default.mtl.4242-0.tmp over default.mtl (held)",
        "pending none",
        "release",
        "sync folder ",  // the folder of the target, here the test's
        "disarm",
    };
    EXPECT_EQ(rec.steps, steps);
    EXPECT_EQ(rec.notice, "mtlmerge: " + folder.PathOf("default.mtl") + " left unchanged: interrupted\n");
    EXPECT_EQ(folder.Read("default.mtl").size(), kLibraryBytes);
    EXPECT_EQ(folder.Snapshot().size(), 1u);
}

TEST_F(Replacement, TakenTemporaryNamesAreSkipped) {
    rec.takenNames = 2;
    ASSERT_TRUE(Replace()) << error;
    EXPECT_EQ(rec.steps[3], "create default.mtl.4242-2.tmp (held)");
}

TEST_F(Replacement, ABusyTargetIsWaitedOut) {
    rec.busyRenames = 3;
    ASSERT_TRUE(Replace()) << error;
    int pauses = 0;
    for (const std::string& step : rec.steps) {
        pauses += step == "pause";
    }
    EXPECT_EQ(pauses, 3);
    EXPECT_EQ(folder.Read("default.mtl").size(), kLibraryBytes);
}

TEST_F(Replacement, FailuresLeaveTheTargetAsItWasAndNoTemporaryFile) {
    struct Case {
        const char* what;
        std::function<void(Recording&)> plant;
        std::function<bool(FILE*)> write;
        const char* error;
        bool created;  // a temporary file was made and must be removed again
    };
    auto failingWrite = [](FILE*) { return false; };
    const Case cases[] = {
        {"cannot examine", [](Recording& r) { r.examineFails = true; }, WritePieces,
         "it cannot be examined: examination refused", false},
        {"not a regular file", [](Recording& r) { r.target.regularFile = false; }, WritePieces,
         "it is not a regular file", false},
        {"read-only", [](Recording& r) { r.target.readOnly = true; r.target.writeRefusal = "Permission denied"; },
         WritePieces, "it is read-only", false},
        {"may not be written", [](Recording& r) { r.target.writeRefusal = "Permission denied"; }, WritePieces,
         "it cannot be written: Permission denied", false},
        {"no temporary file", [](Recording& r) { r.createFails = true; }, WritePieces,
         "cannot create a temporary file in its folder: no room", false},
        {"every name taken", [](Recording& r) { r.takenNames = 1000; }, WritePieces,
         "cannot create a temporary file in its folder: every temporary name is taken", false},
        {"write fails", [](Recording&) {}, failingWrite, "write failed: the writer gave up", true},
        {"sync fails", [](Recording& r) { r.syncFails = true; }, WritePieces, "write failed: I/O error", true},
        {"close fails", [](Recording& r) { r.closeFails = true; }, WritePieces, "write failed: close failed", true},
        {"rename fails", [](Recording& r) { r.renameFails = true; }, WritePieces,
         "cannot rename the temporary file over it: rename refused", true},
        {"busy for good", [](Recording& r) { r.busyRenames = platform::kRenameAttempts; }, WritePieces,
         "another program has it open: busy", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recording fresh;
        fresh.folder = rec.folder;
        fresh.target.exists = true;
        fresh.target.regularFile = true;
        rec = fresh;
        c.plant(rec);
        error.clear();
        EXPECT_FALSE(Replace(c.write));
        EXPECT_EQ(error, c.error);
        ExpectUntouched();
        EXPECT_EQ(rec.holds, 0) << "every hold released";
        bool removed = false;
        for (const std::string& step : rec.steps) {
            removed |= step.rfind("remove default.mtl.4242-", 0) == 0;
        }
        EXPECT_EQ(removed, c.created);
        // A refusal up front touches nothing at all; anything later ends
        // with the guard disarmed.
        bool refusedUpFront = std::string(c.error).rfind("it ", 0) == 0;
        if (refusedUpFront) {
            EXPECT_EQ(rec.steps, std::vector<std::string>{"examine default.mtl"});
        } else {
            EXPECT_EQ(rec.steps.back(), "disarm");
        }
    }
}

TEST_F(Replacement, RunningOutOfMemoryWhileWritingRemovesTheTemporaryFile) {
    auto throwing = [](FILE* file) -> bool {
        std::fputs("part", file);
        throw std::bad_alloc();
    };
    EXPECT_THROW(Replace(throwing), std::bad_alloc);
    ExpectUntouched();
    EXPECT_EQ(rec.holds, 0);
    EXPECT_EQ(rec.steps.back(), "disarm");
}

TEST(TemporaryName, BesideTheTargetAndNeverALibrary) {
    std::string name = platform::TemporaryName("default.mtl", 123, 4);
    EXPECT_EQ(name, "default.mtl.123-4.tmp");
    EXPECT_FALSE(platform::EndsWithIgnoringCase(name, ".mtl"));
    EXPECT_EQ(platform::TemporaryName("sub/DEFAULT.MTL", 9, 0), "sub/DEFAULT.MTL.9-0.tmp");
    EXPECT_EQ(platform::FolderOf("default.mtl"), ".");
    EXPECT_EQ(platform::FolderOf("a/b/default.mtl"), "a/b/");
    EXPECT_EQ(platform::FolderOf("C:\\m\\default.mtl"), "C:\\m\\");
}

// The system's own primitives.
class SystemReplacement : public ::testing::Test {
protected:
    bool Replace(const std::string& name, const Bytes& bytes) {
        auto write = [&bytes](FILE* file) { return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size(); };
        return ReplaceAsTheToolDoes(platform::SystemReplacement(), folder.PathOf(name), write, error);
    }

    TempFolder folder;
    std::string error;
};

TEST_F(SystemReplacement, ReplacesAndCreates) {
    folder.Write("default.mtl", {'o', 'l', 'd'});
    ASSERT_TRUE(Replace("default.mtl", {'n', 'e', 'w'})) << error;
    ASSERT_TRUE(Replace("日本.mtl", {'j', 'p'})) << error;
    EXPECT_EQ(folder.Snapshot(),
              (std::map<std::string, Bytes>{{"default.mtl", {'n', 'e', 'w'}}, {"日本.mtl", {'j', 'p'}}}));
}

TEST_F(SystemReplacement, RefusesAFolderAndAReadOnlyFile) {
    // Read-only whoever runs the test, root included: the file's own
    // permission decides, not what the user could force.
    folder.MakeFolder("folder.mtl");
    folder.Write("read-only.mtl", {'o', 'l', 'd'});
    folder.SetMode("read-only.mtl", 0444);
    std::map<std::string, Bytes> before = folder.Snapshot();
    EXPECT_FALSE(Replace("folder.mtl", {'n'}));
    EXPECT_EQ(error, "it is not a regular file");
    EXPECT_FALSE(Replace("read-only.mtl", {'n'}));
    EXPECT_EQ(error, "it is read-only");
    EXPECT_EQ(folder.Snapshot(), before);
}

// The process id the system's primitives put into temporary names.
unsigned long OwnProcessId() {
#ifdef _WIN32
    return static_cast<unsigned long>(_getpid());
#else
    return static_cast<unsigned long>(getpid());
#endif
}

TEST_F(SystemReplacement, TakenTemporaryNamesAreLeftAsTheyWere) {
    // Left behind by an earlier run that had this process id, say one that
    // was killed: such a name is taken, not a failure, and the file under it
    // is someone else's.
    folder.Write("default.mtl", {'o', 'l', 'd'});
    for (unsigned attempt : {0u, 1u}) {
        folder.Write(platform::TemporaryName("default.mtl", OwnProcessId(), attempt),
                     {'t', static_cast<unsigned char>('0' + attempt)});
    }
    std::map<std::string, Bytes> expected = folder.Snapshot();
    ASSERT_TRUE(Replace("default.mtl", {'n', 'e', 'w'})) << error;
    expected["default.mtl"] = {'n', 'e', 'w'};
    EXPECT_EQ(folder.Snapshot(), expected);
}

TEST_F(SystemReplacement, RefusesATargetItCannotExamine) {
    // Only a target that is not there may be created afresh; one the system
    // cannot even look at is no missing file.
    std::vector<std::string> names;
#ifdef _WIN32
    names.push_back("what?.mtl");  // no name Windows can hold
#else
    fs::create_symlink("loop.mtl", fs::u8path(folder.PathOf("loop.mtl")));
    names.push_back("loop.mtl");  // a link that leads to itself
    folder.Write("file", {'x'});
    names.push_back("file/default.mtl");  // a path through a file
    names.push_back(std::string(300, 'n') + ".mtl");  // longer than a name may be
#endif
    std::map<std::string, Bytes> before = folder.Snapshot();
    for (const std::string& name : names) {
        SCOPED_TRACE(name.substr(0, 20));
        EXPECT_FALSE(Replace(name, {'n'}));
        EXPECT_EQ(error.rfind("it cannot be examined: ", 0), 0u) << error;
        EXPECT_GT(error.size(), std::string("it cannot be examined: ").size()) << "no reason given";
        EXPECT_EQ(folder.Snapshot(), before);
    }
}

#ifdef _WIN32
TEST_F(SystemReplacement, KeepsTheHiddenAttribute) {
    folder.Write("default.mtl", {'o', 'l', 'd'});
    std::wstring path = fs::u8path(folder.PathOf("default.mtl")).wstring();
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    ASSERT_TRUE(Replace("default.mtl", {'n', 'e', 'w'})) << error;
    EXPECT_EQ(folder.Read("default.mtl"), (Bytes{'n', 'e', 'w'}));
    DWORD attributes = GetFileAttributesW(path.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u) << std::hex << attributes;
}

TEST_F(SystemReplacement, RefusesATargetHeldWithReadSharingOnly) {
    // Another program reads it and lets others only read it too: it cannot
    // be written, which the replacement finds out before it writes anything,
    // not by waiting for the rename to give up.
    folder.Write("default.mtl", {'o', 'l', 'd'});
    std::map<std::string, Bytes> before = folder.Snapshot();
    std::wstring path = fs::u8path(folder.PathOf("default.mtl")).wstring();
    HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    bool replaced = Replace("default.mtl", {'n', 'e', 'w'});
    CloseHandle(held);
    EXPECT_FALSE(replaced);
    EXPECT_EQ(error.rfind("it cannot be written: ", 0), 0u) << error;
    EXPECT_EQ(folder.Snapshot(), before);
}
#endif

TEST_F(SystemReplacement, AFailedWriteLeavesNoTrace) {
    folder.Write("default.mtl", {'o', 'l', 'd'});
    std::map<std::string, Bytes> before = folder.Snapshot();
    auto failing = [](FILE*) { return false; };
    EXPECT_FALSE(ReplaceAsTheToolDoes(platform::SystemReplacement(), folder.PathOf("default.mtl"), failing, error));
    EXPECT_EQ(error.rfind("write failed: ", 0), 0u) << error;
    EXPECT_EQ(folder.Snapshot(), before);
}

}  // namespace
