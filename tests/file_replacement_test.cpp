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
#include <io.h>
#include <process.h>
#include <windows.h>
// <windows.h> maps ReplaceFile to ReplaceFileW; platform::ReplaceFile is meant.
#undef ReplaceFile
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "folder/replacement_policy.h"
#include "folder/sentences.h"
#include "library/library_encoding.h"
#include "platform/file_replacement.h"
#include "platform/platform_policy.h"
#include "platform/names.h"
#include "platform/platform.h"
#include "tests/support/folder_comparison.h"
#include "tests/support/forwarding_backend.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using platform::CreateOutcome;
using platform::ExchangeOutcome;
using platform::LinkOutcome;
using platform::PlaceOutcome;
using platform::RemoveOutcome;
using platform::RenameOutcome;
using platform::ReplacementTarget;

// What the recording system does and what it saw. A step that "fails on"
// n fails the n-th time it is taken (1 for the first), never when 0.
struct Recording {
    std::string folder;   // taken off the names in the steps
    std::string scratch;  // where a comparison puts what it is given, outside the folder
    ReplacementTarget target;
    ReplacementTarget backup;    // what examining default.mtl.bak finds
    ReplacementTarget original;  // what examining default.mtl.orig finds: none
    bool examineFails = false;
    unsigned takenNames = 0;
    int createFailsOn = 0;
    int syncFailsOn = 0;
    int closeFailsOn = 0;
    int busyRenames = 0;  // of default.mtl
    // An interrupt arrives while a rename that finds default.mtl busy holds
    // interrupts back: the next turn of the wait sees it.
    bool interruptWhileBusy = false;
    bool interruptArrived = false;
    int busyProbes = 0;        // of default.mtl, before its second name is made
    bool renameFails = false;  // of the new file over default.mtl
    unsigned takenLinkNames = 0;
    bool linkFails = false;
    bool linkNotAllowed = false;
    bool openForReadingFails = false;
    bool copyReadFails = false;
    // The system lacks the memory: for the n-th create, to open the old
    // file for its copy, to read it.
    int createLacksMemoryOn = 0;
    bool openForReadingLacksMemory = false;
    bool copyReadLacksMemory = false;
    std::vector<int> readDescriptors;  // of the streams opened for reading
    bool keptRenameFails = false;      // of the kept file over default.mtl.bak
    bool keptRenameBusy = false;
    bool putBackFails = false;  // of the kept file back over default.mtl
    // The second name, or the file the copy opens, leads to another file
    // than the one examined (another program put it there meanwhile).
    bool keptIsAnotherFile = false;
    bool keepOriginal = false;         // the tool keeps the folder's original, where there is none
    bool placeFails = false;           // the original cannot be given its name
    bool originalAppears = false;      // another has the original's name by the time it is given
    bool identifyLacksMemory = false;  // finding out which file the second name leads to
    bool folderSyncFails = false;
    bool noExchange = false;           // the system exchanges no names (Windows)
    bool anotherFileComesOut = false;  // the exchange brings out another file than the one examined
    bool exchangeBackFails = false;    // and it cannot go back
    bool exchangeFails = false;
    // A rename or place whose source name could not be removed: it stays as
    // a second name of the file.
    bool sourceStays = false;
    bool targetChangesBeforeTheRename = false;  // where there is no exchange
    int heldNewFile = 0;                        // renames of the new file that find it held by another program
    int heldWhenRemoved = 0;                    // removals of a temporary file that find it held
    bool exchanged = false;                     // default.mtl and the new file have exchanged names
    int exchanges = 0;
    std::string keptName;  // the second name of the kept file, once it has one
    std::vector<std::string> steps;
    std::string notice;
    int holds = 0;
    int creates = 0, syncs = 0, closes = 0;
};

Recording* recording = nullptr;

// The name without the folder of the recording, if there is one.
std::string Short(const std::string& name) {
    return recording != nullptr && name.rfind(recording->folder, 0) == 0 ? name.substr(recording->folder.size()) : name;
}

void Step(const std::string& step) { recording->steps.push_back(step); }

std::string Held() { return recording->holds > 0 ? " (held)" : ""; }

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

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

FILE* Open(const std::string& name, const char* mode) {
#ifdef _WIN32
    std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(fs::u8path(name).c_str(), wideMode.c_str());
#else
    return std::fopen(name.c_str(), mode);
#endif
}

int FileDescriptor(FILE* stream) {
#ifdef _WIN32
    return _fileno(stream);
#else
    return fileno(stream);
#endif
}

// Whether a file descriptor is still open: a stream closed has let go of it.
bool DescriptorOpen(int fd) {
#ifdef _WIN32
    return _get_osfhandle(fd) != -1;
#else
    return fcntl(fd, F_GETFD) != -1;
#endif
}

Bytes FileBytes(const std::string& name) {
    Bytes bytes;
    if (FILE* file = Open(name, "rb")) {
        for (int c; (c = std::fgetc(file)) != EOF;) {
            bytes.push_back(static_cast<unsigned char>(c));
        }
        std::fclose(file);
    }
    return bytes;
}

// The recording system: every step recorded, on the files of the folder,
// as Recording says.
class RecordingBackend final : public ForwardingBackend {
public:
    bool Examine(const std::string& path, ReplacementTarget& target, std::string& why) override {
        Step("examine " + Short(path));
        target = EndsWith(path, ".bak")    ? recording->backup
                 : EndsWith(path, ".orig") ? recording->original
                                           : recording->target;
        why = "examination refused";
        return !recording->examineFails;
    }
    unsigned long ProcessId() override { return 4242; }
    CreateOutcome CreateExclusive(const std::string& name, const ReplacementTarget&, FILE*& stream,
                                  std::string& why) override {
        if (recording->takenNames > 0) {
            --recording->takenNames;
            why = "taken";
            return CreateOutcome::NameTaken;
        }
        Step("create " + Short(name) + Held());
        if (++recording->creates == recording->createFailsOn) {
            why = "no room";
            return CreateOutcome::Failed;
        }
        if (recording->creates == recording->createLacksMemoryOn) {
            why = "no memory";
            return CreateOutcome::LackOfMemory;
        }
        stream = Open(name, "wb");
        if (name.find(".bak.") != std::string::npos) {
            recording->keptName = name;  // the copy
        }
        return stream != nullptr ? CreateOutcome::Created : CreateOutcome::Failed;
    }
    void ClearWriteFailure() override {}
    std::string WriteFailure() override { return "the writer gave up"; }
    bool FlushToDisk(FILE* stream, std::string& why) override {
        Step("sync with " + std::to_string(BytesInTheFile(stream)) + " bytes in the file");
        why = "I/O error";
        return ++recording->syncs != recording->syncFailsOn;
    }
    bool CloseFile(FILE* stream, std::string& why) override {
        Step("close");
        std::fclose(stream);
        why = "close failed";
        return ++recording->closes != recording->closeFailsOn;
    }
    RenameOutcome RenameOver(const std::string& from, const std::string& to, std::string& why) override {
        Step("rename " + Short(from) + " over " + Short(to) + Held());
        const bool toBackup = EndsWith(to, ".bak"), putBack = !toBackup && from == recording->keptName;
        if (!toBackup && !putBack && recording->busyRenames > 0) {
            --recording->busyRenames;
            recording->interruptArrived = recording->interruptWhileBusy;
            why = "busy";
            return RenameOutcome::TargetBusy;
        }
        if (!toBackup && !putBack && recording->heldNewFile > 0) {
            --recording->heldNewFile;
            why = "held by a scanner";
            return RenameOutcome::SourceBusy;
        }
        if (toBackup && recording->keptRenameBusy) {
            why = "busy";
            return RenameOutcome::TargetBusy;
        }
        if ((!toBackup && !putBack && recording->renameFails) || (toBackup && recording->keptRenameFails) ||
            (putBack && recording->putBackFails)) {
            why = "rename refused";
            return RenameOutcome::Failed;
        }
        std::error_code error;
        fs::rename(fs::u8path(from), fs::u8path(to), error);
        if (!error && recording->sourceStays) {
            fs::create_hard_link(fs::u8path(to), fs::u8path(from), error);
            why = "cannot unlink it";
        }
        return error ? RenameOutcome::Failed : RenameOutcome::Renamed;
    }
    RenameOutcome MayRenameOver(const std::string& path, std::string& why) override {
        Step("may " + Short(path) + " be renamed over");
        if (recording->busyProbes > 0) {
            --recording->busyProbes;
            why = "held open";
            return RenameOutcome::TargetBusy;
        }
        return RenameOutcome::Renamed;
    }
    // Exchanged as three renames: enough for a test, though not in one step.
    ExchangeOutcome Exchange(const std::string& a, const std::string& b, std::string& why) override {
        Step("exchange " + Short(a) + " with " + Short(b) + Held());
        if (recording->noExchange) {
            return ExchangeOutcome::NotPossible;
        }
        if (a == recording->keptName && recording->putBackFails) {
            why = "no way back";
            return ExchangeOutcome::Failed;
        }
        if (recording->exchangeFails || (recording->exchanges++ > 0 && recording->exchangeBackFails)) {
            why = recording->exchangeFails ? "exchange refused" : "no way back";
            return ExchangeOutcome::Failed;
        }
        std::error_code error;
        const fs::path first = fs::u8path(a), second = fs::u8path(b), aside = fs::u8path(a + ".aside");
        fs::rename(first, aside, error);
        fs::rename(second, first, error);
        fs::rename(aside, second, error);
        recording->exchanged = !recording->exchanged;
        return error ? ExchangeOutcome::Failed : ExchangeOutcome::Exchanged;
    }
    LinkOutcome Link(const std::string& existing, const std::string& name, std::string& why) override {
        if (recording->takenLinkNames > 0) {
            --recording->takenLinkNames;
            why = "taken";
            return LinkOutcome::NameTaken;
        }
        Step("link " + Short(existing) + " as " + Short(name) + Held());
        if (recording->linkFails) {
            why = "no room for a link";
            return LinkOutcome::Failed;
        }
        if (recording->linkNotAllowed) {
            why = "links not allowed";
            return LinkOutcome::NotAllowed;
        }
        std::error_code error;
        fs::create_hard_link(fs::u8path(existing), fs::u8path(name), error);
        if (name.find(".bak.") != std::string::npos) {
            recording->keptName = name;
        }
        return error ? LinkOutcome::Failed : LinkOutcome::Linked;
    }
    PlaceOutcome Place(const std::string& from, const std::string& to, std::string& why) override {
        Step("place " + Short(from) + " as " + Short(to) + Held());
        if (recording->placeFails) {
            why = "cannot give it that name";
            return PlaceOutcome::Failed;
        }
        std::error_code error;
        if (fs::exists(fs::u8path(to), error) || (EndsWith(to, ".orig") && recording->originalAppears)) {
            return PlaceOutcome::NameTaken;
        }
        fs::rename(fs::u8path(from), fs::u8path(to), error);
        if (!error && recording->sourceStays) {
            fs::create_hard_link(fs::u8path(to), fs::u8path(from), error);
            why = "cannot unlink it";
        }
        return error ? PlaceOutcome::Failed : PlaceOutcome::Placed;
    }
    FILE* OpenForReading(const std::string& path, platform::FileIdentity& opened, std::string& why) override {
        Step("open " + Short(path) + " for reading");
        if (recording->openForReadingLacksMemory) {
            throw std::bad_alloc();
        }
        why = "cannot open it";
        opened = recording->target.identity;
        opened.file += recording->keptIsAnotherFile ? 1 : 0;
        FILE* stream = recording->openForReadingFails ? nullptr : Open(path, "rb");
        if (stream != nullptr) {
            recording->readDescriptors.push_back(FileDescriptor(stream));
        }
        return stream;
    }
    // Whatever the name, the file examined, but for what the recording
    // makes another file: the second name of the kept one, what an exchange
    // brings out, or default.mtl itself by the time it is renamed over.
    bool Identify(const std::string& path, platform::PathStatus& status, std::string&) override {
        Step("identify " + Short(path));
        if (recording->identifyLacksMemory) {
            throw std::bad_alloc();
        }
        status = platform::PathStatus();
        status.kind = platform::EntryKind::RegularFile;
        status.identity = recording->target.identity;
        const bool kept = path.find(".bak.") != std::string::npos, fresh = !kept && EndsWith(path, ".tmp");
        const bool another = (kept && recording->keptIsAnotherFile) ||
                             (fresh && recording->exchanged && recording->anotherFileComesOut) ||
                             (!kept && !fresh && recording->targetChangesBeforeTheRename);
        status.identity.file += another ? 1 : 0;
        return true;
    }
    size_t Read(FILE* stream, unsigned char* into, size_t most, std::string& why) override {
        if (recording->copyReadFails) {
            why = "read error";
            return 0;
        }
        if (recording->copyReadLacksMemory) {
            throw std::bad_alloc();
        }
        return std::fread(into, 1, most, stream);
    }
    RemoveOutcome Remove(const std::string& name, std::string& why) override {
        Step("remove " + Short(name) + Held());
        if (recording->heldWhenRemoved > 0 && name.find(".bak.") == std::string::npos) {
            --recording->heldWhenRemoved;
            why = "held by a scanner";
            return RemoveOutcome::Busy;
        }
        std::error_code ignored;
        fs::remove(fs::u8path(name), ignored);
        return RemoveOutcome::Removed;
    }
    bool SyncFolder(const std::string& folder, std::string& why) override {
        Step("sync folder " + Short(folder));
        why = "no folder sync";
        return !recording->folderSyncFails;
    }
    void Pause() override { Step("pause"); }
    void ArmInterrupts(const std::string& notice) override {
        Step("arm");
        recording->notice = notice;
    }
    void DisarmInterrupts() override { Step("disarm"); }
    void HoldInterrupts() override {
        Step("hold");
        ++recording->holds;
    }
    void ReleaseInterrupts() override {
        Step("release");
        --recording->holds;
    }
    void SetPending(platform::PendingSlot slot, const std::string* name) override {
        Step(std::string("pending ") +
             (slot == platform::kPendingNew    ? "new "
              : slot == platform::kPendingKept ? "kept "
                                               : "original ") +
             (name != nullptr ? Short(*name) : "none"));
    }
    bool Interrupted() override { return recording->interruptArrived; }
};

RecordingBackend recordingBackend;

constexpr size_t kLibraryBytes = 100003;

// What a folder's original is when it had no default.mtl to keep.
const std::vector<unsigned char> kNoMaterials = {'e', 'm', 'p', 't', 'y'};

// What the tool does once it has merged: examines the target and its
// backup, decides whether a valid default.mtl may be replaced, and replaces
// it, keeping the old one as default.mtl.bak; `error` gets the reason it
// would print.
// With `scratch` given, a new file that would hold the old one's very bytes
// is not written: what `write` writes goes to `scratch` and is compared with
// the old file, as the tool compares its merge.
// With `readAs` given, that is the file the tool read as `path`; `seen` gets
// what the replacement said.
platform::ReplacementOutcome ReplaceAsTheToolDoes(platform::Backend& system, const std::string& path,
                                                  const std::function<bool(FILE*)>& write, std::string& error,
                                                  const std::string& scratch = "",
                                                  const platform::FileIdentity* readAs = nullptr,
                                                  platform::ReplacementFailure* seen = nullptr,
                                                  bool keepOriginal = false) {
    const std::string backupName = path + ".bak", originalName = path + ".orig";
    TargetExamination examined, backup;
    examined.examined = system.Examine(path, examined.target, examined.why);
    backup.examined = system.Examine(backupName, backup.target, backup.why);
    OriginalExamination original;
    original.name = Short(originalName);
    if (keepOriginal) {
        original.examination.examined =
            system.Examine(originalName, original.examination.target, original.examination.why);
    }
    LibraryFile read;
    read.opened = true;
    read.verdict.accepted = true;
    KeepDecision decision =
        DecideReplacement(read, 1, examined, Short(backupName), backup, keepOriginal ? &original : nullptr);
    if (decision.Keep()) {
        error = sentences::KeepReasonWords(decision);
        return platform::ReplacementOutcome::Failed;
    }
    platform::Replacement replacement;
    replacement.path = path;
    replacement.target = examined.target;
    replacement.write = write;
    replacement.interruptNotice = sentences::InterruptedLine(path);
    replacement.backupPath = decision.keepsOld ? backupName : "";
    if (decision.keepsOriginal) {
        replacement.originalPath = originalName;
        replacement.originalWhenNone = kNoMaterials;
    }
    if (!scratch.empty()) {
        replacement.isSame = [&write, &scratch, &path](FILE* existing) {
            FILE* into = Open(scratch, "wb");
            bool written = into != nullptr && write(into);
            if (into != nullptr) {
                std::fclose(into);
            }
            Bytes bytes = FileBytes(scratch);
            StreamComparison comparison(existing);
            comparison.Bytes(bytes.data(), bytes.size());
            bool same = written && comparison.Same();
            if (recording != nullptr) {
                Step("compare with " + Short(path) + ": " + (same ? "the same" : "differs"));
            }
            return same;
        };
    }
    if (readAs != nullptr) {
        replacement.readKnown = true;
        replacement.read = *readAs;
    }
    platform::ReplacementFailure failure;
    platform::ReplacementOutcome outcome = platform::ReplaceFileWith(system, replacement, failure);
    if (outcome == platform::ReplacementOutcome::Failed) {
        error = sentences::ReplacementFailedLine(Short(path), Short(backupName), Short(path + ".orig"), failure);
    }
    if (seen != nullptr) {
        *seen = failure;
    }
    return outcome;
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

// The recording system on a folder that holds default.mtl and an older
// default.mtl.bak.
class Replacement : public ::testing::Test {
protected:
    void SetUp() override {
        rec = Fresh();
        folder.Write("default.mtl", oldBytes);
        folder.Write("default.mtl.bak", olderBytes);
        recording = &rec;
    }
    void TearDown() override { recording = nullptr; }

    // For the next case of a table: a fresh recording, and the folder with
    // nothing but default.mtl and its older backup.
    void Afresh() {
        rec = Fresh();
        for (const auto& file : folder.Snapshot()) {
            fs::remove(fs::u8path(folder.PathOf(file.first)));
        }
        folder.Write("default.mtl", oldBytes);
        folder.Write("default.mtl.bak", olderBytes);
    }

    Recording Fresh() const {
        Recording fresh;
        fresh.folder = folder.Path() + "/";
        fresh.scratch = scratch.PathOf("compared");
        fresh.target.exists = true;
        fresh.target.regularFile = true;
        fresh.target.size = oldBytes.size();
        fresh.target.identity.exists = true;
        fresh.target.identity.file = 7;
        fresh.target.identity.size = oldBytes.size();
        fresh.backup.exists = true;
        fresh.backup.regularFile = true;
        return fresh;
    }

    platform::ReplacementOutcome Replace(const std::function<bool(FILE*)>& write = WritePieces,
                                         bool compareFirst = false) {
        return ReplaceAsTheToolDoes(recordingBackend, folder.PathOf("default.mtl"), write, error,
                                    compareFirst ? rec.scratch : std::string(), nullptr, nullptr, rec.keepOriginal);
    }

    // Both files as they were and nothing beside them.
    void ExpectUntouched() {
        EXPECT_SAME_FILES(folder.Snapshot(),
                          (std::map<std::string, Bytes>{{"default.mtl", oldBytes}, {"default.mtl.bak", olderBytes}}));
    }

    TempFolder folder, scratch;
    Recording rec;
    std::string error;
    const Bytes oldBytes = {'o', 'l', 'd'};
    const Bytes olderBytes = {'o', 'l', 'd', 'e', 'r'};
};

using Outcome = platform::ReplacementOutcome;

TEST_F(Replacement, WritesSyncsRenamesThenSyncsTheFolder) {
    // No file to keep: a default.mtl that is not there.
    std::error_code ignored;
    fs::remove(fs::u8path(folder.PathOf("default.mtl")), ignored);
    rec.target = ReplacementTarget();
    ASSERT_EQ(Replace(), Outcome::Replaced) << error;
    const std::vector<std::string> steps = {
        "examine default.mtl",
        "examine default.mtl.bak",
        "arm",
        "hold",
        "create default.mtl.4242-0.tmp (held)",
        "pending new default.mtl.4242-0.tmp",
        "release",
        "written",
        // Everything the writer wrote is in the file, not in the C library's
        // buffer, when the system is asked to put it on the disk.
        "sync with " + std::to_string(kLibraryBytes) + " bytes in the file",
        "close",
        // Where there was none, one that appeared meanwhile is not replaced.
        "hold",
        "place default.mtl.4242-0.tmp as default.mtl (held)",
        "pending new none",
        "release",
        "sync folder ",  // the folder of the target, here the test's
        "disarm",
    };
    EXPECT_EQ(rec.steps, steps);
    EXPECT_EQ(rec.notice, "mtlmerge: " + folder.PathOf("default.mtl") + " left unchanged: interrupted\n");
    EXPECT_EQ(folder.Read("default.mtl").size(), kLibraryBytes);
    EXPECT_EQ(folder.Read("default.mtl.bak"), olderBytes);
    EXPECT_EQ(folder.Snapshot().size(), 2u);
}

// What the caller gives back while the new file goes to the disk, it gives
// back once the writer has written everything, and before the flush.
TEST_F(Replacement, WhileTheNewFileIsFlushedTheCallerMayGiveBackMemory) {
    platform::Replacement replacement;
    replacement.path = folder.PathOf("default.mtl");
    replacement.target = rec.target;
    replacement.write = WritePieces;
    replacement.whileFlushing = [] { Step("given back"); };
    platform::ReplacementFailure failure;
    ASSERT_EQ(platform::ReplaceFileWith(recordingBackend, replacement, failure), Outcome::Replaced);
    const auto written = std::find(rec.steps.begin(), rec.steps.end(), "written");
    ASSERT_NE(written, rec.steps.end());
    ASSERT_LT(written + 2, rec.steps.end());
    EXPECT_EQ(written[1], "given back");
    EXPECT_EQ(written[2].rfind("sync with ", 0), 0u) << written[2];
}

// The file replaced gets a second name once the new one is whole on the
// disk, and the two renames go together, interrupts held: default.mtl is the
// old file or the new, default.mtl.bak the older backup or the old file.
TEST_F(Replacement, KeepsTheReplacedFileAsTheBackup) {
    ASSERT_EQ(Replace(), Outcome::ReplacedAndKept) << error;
    const std::vector<std::string> steps = {
        "examine default.mtl",
        "examine default.mtl.bak",
        "arm",
        "hold",
        "create default.mtl.4242-0.tmp (held)",
        "pending new default.mtl.4242-0.tmp",
        "release",
        "written",
        "sync with " + std::to_string(kLibraryBytes) + " bytes in the file",
        "close",
        "may default.mtl be renamed over",
        "hold",
        "link default.mtl as default.mtl.bak.4242-1.tmp (held)",
        "pending kept default.mtl.bak.4242-1.tmp",
        "release",
        // The second name is of the file examined, not of what another
        // program may have put in its place since.
        "identify default.mtl.bak.4242-1.tmp",
        // The new file and default.mtl exchange names, and what came out is
        // the file examined: the name it has now goes, the second name keeps
        // it.
        "hold",
        "exchange default.mtl.4242-0.tmp with default.mtl (held)",
        "identify default.mtl.4242-0.tmp",
        "hold",
        "remove default.mtl.4242-0.tmp (held)",
        "pending new none",
        "release",
        "rename default.mtl.bak.4242-1.tmp over default.mtl.bak (held)",
        "pending kept none",
        "release",
        "sync folder ",
        "disarm",
    };
    EXPECT_EQ(rec.steps, steps);
    EXPECT_EQ(folder.Read("default.mtl").size(), kLibraryBytes);
    EXPECT_EQ(folder.Read("default.mtl.bak"), oldBytes);
    EXPECT_EQ(folder.Snapshot().size(), 2u);
}

TEST_F(Replacement, CopiesTheReplacedFileWhereLinksAreNotAllowed) {
    rec.linkNotAllowed = true;
    ASSERT_EQ(Replace(), Outcome::ReplacedAndKept) << error;
    const std::vector<std::string> steps = {
        "examine default.mtl",
        "examine default.mtl.bak",
        "arm",
        "hold",
        "create default.mtl.4242-0.tmp (held)",
        "pending new default.mtl.4242-0.tmp",
        "release",
        "written",
        "sync with " + std::to_string(kLibraryBytes) + " bytes in the file",
        "close",
        "may default.mtl be renamed over",
        "hold",
        "link default.mtl as default.mtl.bak.4242-1.tmp (held)",
        "release",
        "open default.mtl for reading",
        "hold",
        "create default.mtl.bak.4242-1.tmp (held)",
        "pending kept default.mtl.bak.4242-1.tmp",
        "release",
        // The copy is whole on the disk before it is renamed into place.
        "sync with 3 bytes in the file",
        "close",
        "hold",
        "exchange default.mtl.4242-0.tmp with default.mtl (held)",
        "identify default.mtl.4242-0.tmp",
        "hold",
        "remove default.mtl.4242-0.tmp (held)",
        "pending new none",
        "release",
        "rename default.mtl.bak.4242-1.tmp over default.mtl.bak (held)",
        "pending kept none",
        "release",
        "sync folder ",
        "disarm",
    };
    EXPECT_EQ(rec.steps, steps);
    EXPECT_EQ(folder.Read("default.mtl").size(), kLibraryBytes);
    EXPECT_EQ(folder.Read("default.mtl.bak"), oldBytes);
    EXPECT_EQ(folder.Snapshot().size(), 2u);
}

// A new file that would hold default.mtl's very bytes is never written: no
// temporary file, no backup, nothing renamed.
TEST_F(Replacement, TheSameBytesWriteNothing) {
    auto writeOld = [this](FILE* file) { return std::fwrite(oldBytes.data(), 1, oldBytes.size(), file) == 3; };
    EXPECT_EQ(Replace(writeOld, true), Outcome::AlreadyTheSame) << error;
    EXPECT_EQ(rec.steps,
              (std::vector<std::string>{"examine default.mtl", "examine default.mtl.bak",
                                        "open default.mtl for reading", "compare with default.mtl: the same"}));
    ExpectUntouched();

    // One byte more, or one less, is a replacement like any other.
    for (size_t size : {size_t{4}, size_t{2}}) {
        rec = Fresh();
        auto writeOther = [size](FILE* file) { return std::fwrite("oldx", 1, size, file) == size; };
        EXPECT_EQ(Replace(writeOther, true), Outcome::ReplacedAndKept) << error;
        EXPECT_EQ(rec.steps[3], "compare with default.mtl: differs");
        EXPECT_EQ(folder.Read("default.mtl"), size == 4 ? (Bytes{'o', 'l', 'd', 'x'}) : (Bytes{'o', 'l'}));
        EXPECT_EQ(folder.Read("default.mtl.bak"), oldBytes);
        folder.Write("default.mtl", oldBytes);
        folder.Write("default.mtl.bak", olderBytes);
    }
}

// Where the folder has no original yet, the file replaced is kept as the
// original too: a copy of its own (a second name would share the file with
// the backup, so that writing the backup in place would write it), complete
// on the disk, given the original's name before the renames and never
// renamed over.
TEST_F(Replacement, KeepsTheReplacedFileAsTheOriginalWhereThereIsNone) {
    rec.keepOriginal = true;
    ASSERT_EQ(Replace(), Outcome::ReplacedAndKept) << error;
    const std::vector<std::string> steps = {
        "examine default.mtl",
        "examine default.mtl.bak",
        "examine default.mtl.orig",
        "arm",
        "hold",
        "create default.mtl.4242-0.tmp (held)",
        "pending new default.mtl.4242-0.tmp",
        "release",
        "written",
        "sync with " + std::to_string(kLibraryBytes) + " bytes in the file",
        "close",
        "may default.mtl be renamed over",
        "hold",
        "link default.mtl as default.mtl.bak.4242-1.tmp (held)",
        "pending kept default.mtl.bak.4242-1.tmp",
        "release",
        "identify default.mtl.bak.4242-1.tmp",
        "open default.mtl for reading",
        "hold",
        "create default.mtl.orig.4242-2.tmp (held)",
        "pending original default.mtl.orig.4242-2.tmp",
        "release",
        "sync with 3 bytes in the file",
        "close",
        // Given its name, and recorded so that an interrupt removes it.
        "hold",
        "place default.mtl.orig.4242-2.tmp as default.mtl.orig (held)",
        "pending original default.mtl.orig",
        "release",
        "hold",
        "exchange default.mtl.4242-0.tmp with default.mtl (held)",
        "identify default.mtl.4242-0.tmp",
        "hold",
        "remove default.mtl.4242-0.tmp (held)",
        "pending new none",
        "release",
        "rename default.mtl.bak.4242-1.tmp over default.mtl.bak (held)",
        "pending kept none",
        "pending original none",
        "release",
        "sync folder ",
        "disarm",
    };
    EXPECT_EQ(rec.steps, steps);
    EXPECT_SAME_FILES(folder.Snapshot(), (std::map<std::string, Bytes>{{"default.mtl", folder.Read("default.mtl")},
                                                                       {"default.mtl.bak", oldBytes},
                                                                       {"default.mtl.orig", oldBytes}}));
    EXPECT_EQ(folder.Read("default.mtl").size(), kLibraryBytes);
    // A file of its own: what writes the backup in place leaves it alone.
    folder.Write("default.mtl.bak", olderBytes);
    EXPECT_EQ(folder.Read("default.mtl.orig"), oldBytes);
}

// A missing or an empty default.mtl is kept as the library that holds no
// materials, so that a folder that started without one can go back to none.
TEST_F(Replacement, NoFileToKeepIsKeptAsTheOriginalOfNoMaterials) {
    for (bool missing : {true, false}) {
        SCOPED_TRACE(missing ? "missing" : "empty");
        rec = Fresh();
        std::error_code ignored;
        if (missing) {
            fs::remove(fs::u8path(folder.PathOf("default.mtl")), ignored);
            rec.target = ReplacementTarget();
        } else {
            folder.Write("default.mtl", {});
            rec.target.size = 0;
        }
        fs::remove(fs::u8path(folder.PathOf("default.mtl.orig")), ignored);
        rec.keepOriginal = true;
        ASSERT_EQ(Replace(), Outcome::Replaced) << error;
        for (const std::string& step : rec.steps) {
            EXPECT_EQ(step.find("link"), std::string::npos) << step;
        }
        EXPECT_EQ(folder.Read("default.mtl.orig"), kNoMaterials);
        EXPECT_EQ(folder.Read("default.mtl.bak"), olderBytes);
    }
}

// Whatever has the original's name is never replaced: one that is there, or
// one that appears by the time the run would give the name.
TEST_F(Replacement, AnOriginalIsNeverReplaced) {
    const Bytes theirs = {'t', 'h', 'e', 'i', 'r', 's'};
    for (bool appears : {false, true}) {
        SCOPED_TRACE(appears ? "appears meanwhile" : "there before");
        rec = Fresh();
        folder.Write("default.mtl", oldBytes);
        folder.Write("default.mtl.bak", olderBytes);
        folder.Write("default.mtl.orig", theirs);
        rec.keepOriginal = true;
        rec.originalAppears = appears;
        if (!appears) {
            rec.original.exists = rec.original.regularFile = true;
        }
        ASSERT_EQ(Replace(), Outcome::ReplacedAndKept) << error;
        EXPECT_EQ(folder.Read("default.mtl.orig"), theirs);
        EXPECT_EQ(folder.Read("default.mtl.bak"), oldBytes);
        EXPECT_EQ(folder.Snapshot().size(), 3u) << "a temporary file is left";
    }
    // One that is no file is refused before anything is written.
    rec = Fresh();
    rec.keepOriginal = true;
    rec.original.exists = true;
    EXPECT_EQ(Replace(), Outcome::Failed);
    EXPECT_EQ(error, "its original default.mtl.orig is not a regular file");
    EXPECT_EQ(rec.steps,
              (std::vector<std::string>{"examine default.mtl", "examine default.mtl.bak", "examine default.mtl.orig"}));
}

TEST_F(Replacement, AnEmptyFileIsNotKept) {
    // Nothing to go back to: the older backup stays.
    folder.Write("default.mtl", {});
    rec.target.size = 0;
    ASSERT_EQ(Replace(), Outcome::Replaced) << error;
    for (const std::string& step : rec.steps) {
        EXPECT_EQ(step.find("link"), std::string::npos) << step;
    }
    EXPECT_EQ(folder.Read("default.mtl.bak"), olderBytes);
}

TEST_F(Replacement, TakenTemporaryNamesAreSkipped) {
    rec.takenNames = 2;
    rec.takenLinkNames = 1;
    ASSERT_EQ(Replace(), Outcome::ReplacedAndKept) << error;
    EXPECT_EQ(rec.steps[4], "create default.mtl.4242-2.tmp (held)");
    EXPECT_EQ(rec.steps[12], "link default.mtl as default.mtl.bak.4242-4.tmp (held)");
}

TEST_F(Replacement, ABusyTargetIsWaitedOut) {
    rec.noExchange = true;  // as on Windows, where a file another program holds cannot be renamed over
    rec.busyProbes = 2;
    rec.busyRenames = 3;
    ASSERT_EQ(Replace(), Outcome::ReplacedAndKept) << error;
    int pauses = 0;
    for (const std::string& step : rec.steps) {
        pauses += step == "pause";
    }
    EXPECT_EQ(pauses, 5);
    EXPECT_EQ(folder.Read("default.mtl").size(), kLibraryBytes);
    EXPECT_EQ(folder.Read("default.mtl.bak"), oldBytes);
}

// Each step failing in turn, before any rename and at the renames: both
// files as they were, every temporary file removed, and the reason.
TEST_F(Replacement, FailuresLeaveBothFilesAsTheyWereAndNoTemporaryFile) {
    struct Case {
        const char* what;
        std::function<void(Recording&)> plant;
        std::function<bool(FILE*)> write;
        std::string error;
    };
    auto failingWrite = [](FILE*) { return false; };
    const std::string left = "mtlmerge: default.mtl left unchanged: ";
    const std::string notKept = left + "cannot keep the old one as default.mtl.bak: ";
    const Case cases[] = {
        {"cannot examine", [](Recording& r) { r.examineFails = true; }, WritePieces,
         "it cannot be examined: examination refused"},
        {"not a regular file", [](Recording& r) { r.target.regularFile = false; }, WritePieces,
         "it is not a regular file"},
        {"read-only",
         [](Recording& r) {
             r.target.readOnly = true;
             r.target.writeRefusal = "Permission denied";
         },
         WritePieces, "it is read-only"},
        {"may not be written", [](Recording& r) { r.target.writeRefusal = "Permission denied"; }, WritePieces,
         "it cannot be written: Permission denied"},
        {"a backup that is no file", [](Recording& r) { r.backup.regularFile = false; }, WritePieces,
         "its backup " + std::string("default.mtl.bak") + " is not a regular file"},
        {"a read-only backup", [](Recording& r) { r.backup.readOnly = true; }, WritePieces,
         "its backup default.mtl.bak is read-only"},
        {"no temporary file", [](Recording& r) { r.createFailsOn = 1; }, WritePieces,
         left + "cannot create a temporary file in its folder: no room"},
        {"every name taken", [](Recording& r) { r.takenNames = 1000; }, WritePieces,
         left + "cannot create a temporary file in its folder: every temporary name is taken"},
        {"write fails", [](Recording&) {}, failingWrite, left + "write failed: the writer gave up"},
        {"sync fails", [](Recording& r) { r.syncFailsOn = 1; }, WritePieces, left + "write failed: I/O error"},
        {"close fails", [](Recording& r) { r.closeFailsOn = 1; }, WritePieces, left + "write failed: close failed"},
        {"no second name", [](Recording& r) { r.linkFails = true; }, WritePieces, notKept + "no room for a link"},
        {"every second name taken", [](Recording& r) { r.takenLinkNames = 1000; }, WritePieces,
         notKept + "every temporary name is taken"},
        {"no copy to read from", [](Recording& r) { r.linkNotAllowed = r.openForReadingFails = true; }, WritePieces,
         notKept + "cannot open it"},
        {"no room for the copy",
         [](Recording& r) {
             r.linkNotAllowed = true;
             r.createFailsOn = 2;
         },
         WritePieces, notKept + "no room"},
        {"the copy cannot be read", [](Recording& r) { r.linkNotAllowed = r.copyReadFails = true; }, WritePieces,
         notKept + "read error"},
        {"the copy is not synced",
         [](Recording& r) {
             r.linkNotAllowed = true;
             r.syncFailsOn = 2;
         },
         WritePieces, notKept + "I/O error"},
        {"the copy is not closed",
         [](Recording& r) {
             r.linkNotAllowed = true;
             r.closeFailsOn = 2;
         },
         WritePieces, notKept + "close failed"},
        {"the exchange fails", [](Recording& r) { r.exchangeFails = true; }, WritePieces,
         left + "cannot rename the temporary file over it: exchange refused"},
        // What the exchange brings out is not the file examined: another
        // program put its own file there meanwhile, which goes back.
        {"another file comes out of the exchange", [](Recording& r) { r.anotherFileComesOut = true; }, WritePieces,
         left + "another program changed it during the run"},
        // Where the system exchanges no names, the target is identified just
        // before the rename over it.
        {"no exchange, and the rename fails",
         [](Recording& r) {
             r.noExchange = true;
             r.renameFails = true;
         },
         WritePieces, left + "cannot rename the temporary file over it: rename refused"},
        {"no exchange, and the target changed just before the rename",
         [](Recording& r) {
             r.noExchange = true;
             r.targetChangesBeforeTheRename = true;
         },
         WritePieces, left + "another program changed it during the run"},
        {"no exchange, and busy for good",
         [](Recording& r) {
             r.noExchange = true;
             r.busyRenames = platform::policy::kHeldAttempts;
         },
         WritePieces, left + "another program has it open: busy"},
        {"no exchange, and interrupted while it is busy",
         [](Recording& r) {
             r.noExchange = true;
             r.busyRenames = platform::policy::kHeldAttempts;
             r.interruptWhileBusy = true;
         },
         WritePieces, left + "interrupted"},
        // The one held is the new file (a virus scanner looking at it), which
        // is what the words name.
        {"the new file held for good",
         [](Recording& r) {
             r.noExchange = true;
             r.heldNewFile = platform::policy::kHeldAttempts;
         },
         WritePieces,
         left + "another program has its temporary file " + folder.PathOf("default.mtl.4242-0.tmp") +
             " open: held by a scanner"},
        // No second name is made of a file that another program holds.
        {"held open for good", [](Recording& r) { r.busyProbes = platform::policy::kHeldAttempts; }, WritePieces,
         left + "another program has it open: held open"},
        // The old file goes back under its name: the new one is gone again.
        {"the backup is not renamed", [](Recording& r) { r.keptRenameFails = true; }, WritePieces,
         notKept + "rename refused"},
        {"the backup is busy", [](Recording& r) { r.keptRenameBusy = true; }, WritePieces,
         notKept + "another program has it open: busy"},
        // What has the name default.mtl by the time it is kept is not the
        // file examined: it is never kept, nor replaced.
        {"the second name leads to another file", [](Recording& r) { r.keptIsAnotherFile = true; }, WritePieces,
         left + "another program changed it during the run"},
        {"the copy would be of another file", [](Recording& r) { r.linkNotAllowed = r.keptIsAnotherFile = true; },
         WritePieces, left + "another program changed it during the run"},
        // The original, where there is none: made and given its name before
        // the renames, and gone again with them.
        {"the original cannot be given its name", [](Recording& r) { r.keepOriginal = r.placeFails = true; },
         WritePieces, left + "cannot keep the original as default.mtl.orig: cannot give it that name"},
        {"the original's copy cannot be made",
         [](Recording& r) {
             r.keepOriginal = r.linkNotAllowed = true;
             r.createFailsOn = 3;
         },
         WritePieces, left + "cannot keep the original as default.mtl.orig: no room"},
        {"the original, and then the exchange fails", [](Recording& r) { r.keepOriginal = r.exchangeFails = true; },
         WritePieces, left + "cannot rename the temporary file over it: exchange refused"},
        {"the original, and another file comes out of the exchange",
         [](Recording& r) { r.keepOriginal = r.anotherFileComesOut = true; }, WritePieces,
         left + "another program changed it during the run"},
        {"the original, and then the backup is not renamed",
         [](Recording& r) { r.keepOriginal = r.keptRenameFails = true; }, WritePieces, notKept + "rename refused"},
        {"the original, and a target that changed", [](Recording& r) { r.keepOriginal = r.keptIsAnotherFile = true; },
         WritePieces, left + "another program changed it during the run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec = Fresh();
        c.plant(rec);
        error.clear();
        EXPECT_EQ(Replace(c.write), Outcome::Failed);
        EXPECT_EQ(error, c.error + (c.error.rfind("mtlmerge: ", 0) == 0 ? "\n" : ""));
        ExpectUntouched();
        EXPECT_EQ(rec.holds, 0) << "every hold released";
        // A refusal up front touches nothing at all; anything later ends
        // with the guard disarmed.
        bool refusedUpFront = c.error.rfind("it", 0) == 0;
        if (refusedUpFront) {
            EXPECT_EQ(rec.steps, (std::vector<std::string>{"examine default.mtl", "examine default.mtl.bak"}));
        } else {
            EXPECT_EQ(rec.steps.back(), "disarm");
        }
    }
}

// Should putting the old file back fail too, the new one stays in place:
// the old one is never removed, and the line says where it is.
TEST_F(Replacement, WhenTheOldFileCannotGoBackItIsKeptWhereItIs) {
    rec.keptRenameFails = true;
    rec.putBackFails = true;
    EXPECT_EQ(Replace(), Outcome::Failed);
    EXPECT_EQ(error,
              "mtlmerge: default.mtl was replaced, but the old one could not be kept as default.mtl.bak: "
              "rename refused; it is in " +
                  folder.PathOf("default.mtl.bak.4242-1.tmp") + "\n");
    EXPECT_EQ(folder.Read("default.mtl").size(), kLibraryBytes);
    EXPECT_EQ(folder.Read("default.mtl.bak"), olderBytes);
    EXPECT_EQ(folder.Read("default.mtl.bak.4242-1.tmp"), oldBytes);
    EXPECT_EQ(folder.Snapshot().size(), 3u);
}

// What the exchange brought out is another program's file, and it cannot
// go back: the new file stays in place, and that file is never removed, as
// the line says. It is set aside, with interrupts still held, under a name
// that no later run takes for a killed run's temporary file; where even
// that fails, it stays where it came out.
TEST_F(Replacement, AnotherProgramsFileThatCannotGoBackIsSetAside) {
    struct Case {
        const char* what;
        bool placeFails;
        std::string keptAs;
    };
    const std::vector<Case> cases = {
        {"set aside", false, "default.mtl.4242-0.other"},
        {"where it came out", true, "default.mtl.4242-0.tmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Afresh();
        rec.anotherFileComesOut = true;
        rec.exchangeBackFails = true;
        rec.placeFails = c.placeFails;
        error.clear();
        EXPECT_EQ(Replace(), Outcome::Failed);
        EXPECT_EQ(error,
                  "mtlmerge: default.mtl was replaced, but another program had changed it during the run, and what "
                  "it had put there could not be put back: no way back; it is in " +
                      folder.PathOf(c.keptAs) + "\n");
        EXPECT_EQ(folder.Read("default.mtl").size(), kLibraryBytes);
        EXPECT_EQ(folder.Read(c.keptAs), oldBytes);
        EXPECT_EQ(folder.Read("default.mtl.bak"), olderBytes);
        EXPECT_EQ(folder.Snapshot().size(), 3u);
        EXPECT_NE(std::find(rec.steps.begin(), rec.steps.end(),
                            "place default.mtl.4242-0.tmp as default.mtl.4242-0.other (held)"),
                  rec.steps.end());
        EXPECT_EQ(rec.holds, 0);
    }
}

// Where default.mtl is a link, a second name would be of the link, not of
// the file read: the backup is a copy of that.
TEST_F(Replacement, ALinkedTargetIsKeptAsACopy) {
    rec.target.isLink = true;
    ASSERT_EQ(Replace(), Outcome::ReplacedAndKept) << error;
    for (const std::string& step : rec.steps) {
        EXPECT_EQ(step.find("link "), std::string::npos) << step;
    }
    EXPECT_NE(std::find(rec.steps.begin(), rec.steps.end(), "open default.mtl for reading"), rec.steps.end());
    EXPECT_NE(std::find(rec.steps.begin(), rec.steps.end(), "create default.mtl.bak.4242-1.tmp (held)"),
              rec.steps.end());
    EXPECT_EQ(folder.Read("default.mtl.bak"), oldBytes);
    EXPECT_EQ(folder.Snapshot().size(), 2u);
}

// A temporary file that another program holds (a virus scanner looking at a
// new file) is waited for as a held default.mtl is. Held for good, the words
// name it, not default.mtl; it is removed as soon as it is let go, and one
// that stays held is named where it stays.
TEST_F(Replacement, AHeldTemporaryFileIsWaitedForAndNamed) {
    auto pauses = [this] { return std::count(rec.steps.begin(), rec.steps.end(), "pause"); };
    rec.noExchange = true;
    rec.heldNewFile = 3;
    ASSERT_EQ(Replace(), Outcome::ReplacedAndKept) << error;
    EXPECT_EQ(pauses(), 3);
    EXPECT_EQ(folder.Read("default.mtl").size(), kLibraryBytes);

    const std::string temporary = folder.PathOf("default.mtl.4242-0.tmp");
    const std::string refusal = "mtlmerge: default.mtl left unchanged: another program has its temporary file " +
                                temporary + " open: held by a scanner\n";
    for (int heldWhenRemoved : {2, platform::policy::kHeldAttempts}) {
        SCOPED_TRACE(heldWhenRemoved);
        rec = Fresh();
        folder.Write("default.mtl", oldBytes);
        folder.Write("default.mtl.bak", olderBytes);
        rec.noExchange = true;
        rec.heldNewFile = platform::policy::kHeldAttempts;
        rec.heldWhenRemoved = heldWhenRemoved;
        platform::ReplacementFailure failure;
        EXPECT_EQ(ReplaceAsTheToolDoes(recordingBackend, folder.PathOf("default.mtl"), WritePieces, error, "", nullptr,
                                       &failure),
                  Outcome::Failed);
        EXPECT_EQ(error, refusal);
        EXPECT_EQ(rec.holds, 0);
        std::map<std::string, Bytes> expected = {{"default.mtl", oldBytes}, {"default.mtl.bak", olderBytes}};
        if (heldWhenRemoved == platform::policy::kHeldAttempts) {
            ASSERT_EQ(failure.leftBehind.size(), 1u);
            EXPECT_EQ(sentences::TemporaryFileStaysLine(failure.leftBehind[0]),
                      "mtlmerge: the temporary file " + temporary +
                          " could not be removed: another program has it open: held by a scanner\n");
            expected["default.mtl.4242-0.tmp"] = folder.Read("default.mtl.4242-0.tmp");
        } else {
            EXPECT_TRUE(failure.leftBehind.empty());
        }
        EXPECT_SAME_FILES(folder.Snapshot(), expected);
    }
}

// A rename or place that leaves its source name as well (the system could
// not remove it) has still given the file its name; the temporary name
// stays pending, goes as any does, and is named where it cannot.
TEST_F(Replacement, ATemporaryNameThatStaysBesideTheFileGoesOrIsNamed) {
    for (int heldWhenRemoved : {0, 3 * platform::policy::kHeldAttempts}) {
        SCOPED_TRACE(heldWhenRemoved);
        Afresh();
        rec.noExchange = rec.keepOriginal = rec.sourceStays = true;
        rec.heldWhenRemoved = heldWhenRemoved;
        platform::ReplacementFailure failure;
        EXPECT_EQ(ReplaceAsTheToolDoes(recordingBackend, folder.PathOf("default.mtl"), WritePieces, error, "", nullptr,
                                       &failure, true),
                  Outcome::ReplacedAndKept);
        EXPECT_EQ(rec.holds, 0);
        std::map<std::string, Bytes> expected = {
            {"default.mtl", folder.Read("default.mtl")}, {"default.mtl.bak", oldBytes}, {"default.mtl.orig", oldBytes}};
        EXPECT_EQ(expected["default.mtl"].size(), kLibraryBytes);
        std::vector<std::string> named;
        for (const platform::LeftBehind& file : failure.leftBehind) {
            named.push_back(Short(file.name));
        }
        if (heldWhenRemoved > 0) {
            // The recording holds every temporary file but the kept one's.
            EXPECT_EQ(named, (std::vector<std::string>{"default.mtl.orig.4242-2.tmp", "default.mtl.4242-0.tmp"}));
            expected["default.mtl.orig.4242-2.tmp"] = oldBytes;
            expected["default.mtl.4242-0.tmp"] = expected["default.mtl"];
        } else {
            EXPECT_TRUE(named.empty());
        }
        EXPECT_SAME_FILES(folder.Snapshot(), expected);
    }
}

// The file the tool read is no longer default.mtl when it comes to replace
// it (another program replaced it, or wrote it: its size or time differ):
// nothing at all is done.
TEST_F(Replacement, OnlyTheFileThatWasReadIsReplaced) {
    struct Case {
        const char* what;
        std::function<void(platform::FileIdentity&)> change;
    };
    const Case cases[] = {
        {"another file", [](platform::FileIdentity& read) { read.file += 1; }},
        {"written since", [](platform::FileIdentity& read) { read.modified += 1; }},
        {"grown since", [](platform::FileIdentity& read) { read.size += 1; }},
        {"missing when it was read", [](platform::FileIdentity& read) { read = platform::FileIdentity(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec = Fresh();
        platform::FileIdentity read = rec.target.identity;
        c.change(read);
        error.clear();
        EXPECT_EQ(ReplaceAsTheToolDoes(recordingBackend, folder.PathOf("default.mtl"), WritePieces, error, "", &read),
                  Outcome::Failed);
        EXPECT_EQ(error, "mtlmerge: default.mtl left unchanged: another program changed it during the run\n");
        EXPECT_EQ(rec.steps, (std::vector<std::string>{"examine default.mtl", "examine default.mtl.bak"}));
        ExpectUntouched();
    }
    rec = Fresh();
    platform::FileIdentity same = rec.target.identity;
    EXPECT_EQ(ReplaceAsTheToolDoes(recordingBackend, folder.PathOf("default.mtl"), WritePieces, error, "", &same),
              Outcome::ReplacedAndKept)
        << error;
}

// The renames are done when the folder cannot be synced: the outcome says
// so, and that the folder was not synced, with the system's words of the
// sync, apart from those of a backup that failed too. Where the old file
// went back, nothing was replaced, and no sync is told.
TEST_F(Replacement, AFolderThatCannotBeSyncedIsToldWithTheReplacementDone) {
    const std::string notKept =
        "mtlmerge: default.mtl was replaced, but the old one could not be kept as default.mtl.bak: rename refused; "
        "it is in " +
        folder.PathOf("default.mtl.bak.4242-1.tmp") + "\n";
    struct Case {
        const char* what;
        bool syncFails, keptRenameFails, putBackFails;
        Outcome outcome;
        std::string error;
        bool notSynced;
    };
    const std::vector<Case> cases = {
        {"the sync alone", true, false, false, Outcome::ReplacedAndKept, "", true},
        {"synced", false, false, false, Outcome::ReplacedAndKept, "", false},
        {"the backup, put back", true, true, false, Outcome::Failed,
         "mtlmerge: default.mtl left unchanged: cannot keep the old one as default.mtl.bak: rename refused\n", false},
        {"the backup, not put back", true, true, true, Outcome::Failed, notKept, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Afresh();
        rec.folderSyncFails = c.syncFails;
        rec.keptRenameFails = c.keptRenameFails;
        rec.putBackFails = c.putBackFails;
        error.clear();
        platform::ReplacementFailure failure;
        EXPECT_EQ(ReplaceAsTheToolDoes(recordingBackend, folder.PathOf("default.mtl"), WritePieces, error, "", nullptr,
                                       &failure),
                  c.outcome);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(failure.folderNotSynced, c.notSynced);
        if (c.notSynced) {
            EXPECT_EQ(failure.syncWhy, "no folder sync");
        }
        EXPECT_EQ(folder.Read("default.mtl").size(),
                  c.keptRenameFails && !c.putBackFails ? oldBytes.size() : kLibraryBytes);
        EXPECT_EQ(rec.steps.back(), "disarm");
    }
}

// Out of memory while the new file is written, or while the old one is
// copied where it may not be linked (opened, its copy made, read): both
// temporary files go, every file opened is closed, and the failure goes on
// to the caller.
TEST_F(Replacement, RunningOutOfMemoryRemovesTheTemporaryFilesAndClosesWhatItOpened) {
    auto throwing = [](FILE* file) -> bool {
        std::fputs("part", file);
        throw std::bad_alloc();
    };
    struct Case {
        const char* what;
        std::function<void(Recording&)> plant;
        std::function<bool(FILE*)> write;
    };
    const Case cases[] = {
        {"writing the new file", [](Recording&) {}, throwing},
        {"opening the old file for its copy",
         [](Recording& r) { r.linkNotAllowed = r.openForReadingLacksMemory = true; }, WritePieces},
        {"making the copy",
         [](Recording& r) {
             r.linkNotAllowed = true;
             r.createLacksMemoryOn = 2;
         },
         WritePieces},
        {"reading the old file into the copy", [](Recording& r) { r.linkNotAllowed = r.copyReadLacksMemory = true; },
         WritePieces},
        {"finding out which file the old one's second name leads to",
         [](Recording& r) { r.identifyLacksMemory = true; }, WritePieces},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec = Fresh();
        c.plant(rec);
        EXPECT_THROW(Replace(c.write), std::bad_alloc);
        ExpectUntouched();
        EXPECT_EQ(rec.holds, 0);
        EXPECT_EQ(rec.steps.back(), "disarm");
        for (int fd : rec.readDescriptors) {
            EXPECT_FALSE(DescriptorOpen(fd)) << "the old file is still open";
        }
    }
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
    bool Replace(const std::string& name, const Bytes& bytes, platform::Backend& system = platform::SystemBackend(),
                 bool compareFirst = false) {
        outcome = ReplaceAsTheToolDoes(system, folder.PathOf(name), WriteOf(bytes), error,
                                       compareFirst ? scratch.PathOf("compared") : std::string());
        return outcome != Outcome::Failed;
    }

    static std::function<bool(FILE*)> WriteOf(const Bytes& bytes) {
        return [bytes](FILE* file) { return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size(); };
    }

    TempFolder folder, scratch;
    std::string error;
    Outcome outcome = Outcome::Failed;
};

// What the system's primitives keep of a file, and whether it is the same
// file (on POSIX systems: its inode, mode and times).
struct Kept {
    Bytes bytes;
    unsigned long long inode = 0;
    unsigned mode = 0;
    long long modified = 0, changed = 0;

    bool operator==(const Kept& other) const {
        return bytes == other.bytes && inode == other.inode && mode == other.mode && modified == other.modified &&
               changed == other.changed;
    }
};

Kept KeptOf(const TempFolder& folder, const std::string& name) {
    Kept kept;
    kept.bytes = folder.Read(name);
#ifndef _WIN32
    struct stat info;
    if (stat(folder.PathOf(name).c_str(), &info) == 0) {
        kept.inode = info.st_ino;
        kept.mode = info.st_mode & 07777;
        kept.modified = info.st_mtim.tv_sec * 1000000000ll + info.st_mtim.tv_nsec;
        kept.changed = info.st_ctim.tv_sec * 1000000000ll + info.st_ctim.tv_nsec;
    }
#endif
    return kept;
}

TEST_F(SystemReplacement, ReplacesAndCreates) {
    folder.Write("default.mtl", {'o', 'l', 'd'});
    ASSERT_TRUE(Replace("default.mtl", {'n', 'e', 'w'})) << error;
    EXPECT_EQ(outcome, Outcome::ReplacedAndKept);
    ASSERT_TRUE(Replace("日本.mtl", {'j', 'p'})) << error;
    EXPECT_EQ(outcome, Outcome::Replaced);
    EXPECT_SAME_FILES(folder.Snapshot(), (std::map<std::string, Bytes>{{"default.mtl", {'n', 'e', 'w'}},
                                                                       {"default.mtl.bak", {'o', 'l', 'd'}},
                                                                       {"日本.mtl", {'j', 'p'}}}));
}

// The old file becomes the backup as it was, its mode with it, replacing an
// older one; a new file of the same bytes writes nothing, not even times.
TEST_F(SystemReplacement, KeepsTheOldFileAndWritesNothingWhenTheBytesAreTheSame) {
    folder.Write("default.mtl", {'o', 'l', 'd'});
    folder.Write("default.mtl.bak", {'o', 'l', 'd', 'e', 'r'});
    folder.SetMode("default.mtl", 0640);
    Kept old = KeptOf(folder, "default.mtl");
    ASSERT_TRUE(Replace("default.mtl", {'n', 'e', 'w'}, platform::SystemBackend(), true)) << error;
    EXPECT_EQ(outcome, Outcome::ReplacedAndKept);
    EXPECT_EQ(KeptOf(folder, "default.mtl.bak").bytes, old.bytes);
#ifndef _WIN32
    EXPECT_EQ(KeptOf(folder, "default.mtl.bak").mode, 0640u);
    EXPECT_EQ(KeptOf(folder, "default.mtl").mode, 0640u);
#endif
    Kept now = KeptOf(folder, "default.mtl"), backup = KeptOf(folder, "default.mtl.bak");
    ASSERT_TRUE(Replace("default.mtl", {'n', 'e', 'w'}, platform::SystemBackend(), true)) << error;
    EXPECT_EQ(outcome, Outcome::AlreadyTheSame);
    EXPECT_TRUE(KeptOf(folder, "default.mtl") == now) << "default.mtl was touched";
    EXPECT_TRUE(KeptOf(folder, "default.mtl.bak") == backup) << "default.mtl.bak was touched";
    EXPECT_EQ(folder.Snapshot().size(), 2u);

    // What only begins as default.mtl does, or goes on after it, differs.
    for (const Bytes& other : {Bytes{'n', 'e'}, Bytes{'n', 'e', 'w', 'e', 'r'}, Bytes{'n', 'e', 'w'}}) {
        ASSERT_TRUE(Replace("default.mtl", other, platform::SystemBackend(), true)) << error;
        EXPECT_EQ(folder.Read("default.mtl"), other);
    }
    EXPECT_EQ(outcome, Outcome::ReplacedAndKept);
    EXPECT_EQ(folder.Read("default.mtl.bak"), (Bytes{'n', 'e', 'w', 'e', 'r'}));
}

// What a run may find before it writes anything: a file holds the same
// bytes only while it is the very file read, unchanged, and only a regular
// file is opened to find out (a FIFO would block the run), so that the
// comparison is never of another file than the one the decision was about.
TEST_F(SystemReplacement, HoldsTheSameOnlyOfTheRegularFileRead) {
    const std::string path = folder.PathOf("default.mtl");
    auto identityOf = [&path]() {
        platform::ReplacementTarget target;
        std::string why;
        EXPECT_TRUE(platform::ExamineReplacementTarget(path, target, why)) << why;
        return target.identity;
    };
    bool compared = false;
    auto holds = [&compared](const Bytes& bytes) {
        return [&compared, bytes](FILE* existing) {
            compared = true;
            return StreamHolds(existing, bytes.data(), bytes.size());
        };
    };
    const Bytes old = {'o', 'l', 'd'};
    folder.Write("default.mtl", old);
    const platform::FileIdentity read = identityOf();
    EXPECT_TRUE(platform::HoldsTheSame(path, read, holds(old)));
    EXPECT_FALSE(platform::HoldsTheSame(path, read, holds({'o', 'l'})));
    EXPECT_FALSE(platform::HoldsTheSame(path, platform::FileIdentity(), holds(old))) << "nothing was read";

    // The same bytes in another file put in its place: not the file read.
    folder.Write("other", old);
    std::filesystem::rename(std::filesystem::u8path(folder.PathOf("other")), std::filesystem::u8path(path));
    compared = false;
    EXPECT_FALSE(platform::HoldsTheSame(path, read, holds(old)));
    EXPECT_FALSE(compared);
    EXPECT_TRUE(platform::HoldsTheSame(path, identityOf(), holds(old)));

    std::filesystem::remove(std::filesystem::u8path(path));
    EXPECT_FALSE(platform::HoldsTheSame(path, read, holds(old))) << "missing";
#ifndef _WIN32
    // Opened, a FIFO would wait for a writer for ever.
    folder.MakeFifo("default.mtl");
    compared = false;
    EXPECT_FALSE(platform::HoldsTheSame(path, identityOf(), holds({})));
    EXPECT_FALSE(compared);
#endif
}

// Where links are not allowed, the copy keeps what the old file had.
TEST_F(SystemReplacement, CopiesTheOldFileWhereLinksAreNotAllowed) {
    struct : ForwardingBackend {
        LinkOutcome Link(const std::string&, const std::string&, std::string& why) override {
            why = "no links here";
            return LinkOutcome::NotAllowed;
        }
    } noLinks;
    folder.Write("default.mtl", {'o', 'l', 'd'});
    folder.SetMode("default.mtl", 0604);
#ifdef _WIN32
    std::wstring path = fs::u8path(folder.PathOf("default.mtl")).wstring();
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
#endif
    ASSERT_TRUE(Replace("default.mtl", {'n', 'e', 'w'}, noLinks)) << error;
    EXPECT_EQ(outcome, Outcome::ReplacedAndKept);
    EXPECT_SAME_FILES(folder.Snapshot(), (std::map<std::string, Bytes>{{"default.mtl", {'n', 'e', 'w'}},
                                                                       {"default.mtl.bak", {'o', 'l', 'd'}}}));
#ifdef _WIN32
    DWORD attributes = GetFileAttributesW(fs::u8path(folder.PathOf("default.mtl.bak")).wstring().c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u) << std::hex << attributes;
#else
    EXPECT_EQ(KeptOf(folder, "default.mtl.bak").mode, 0604u);
#endif
}

// Two runs side by side may each keep the same old default.mtl: the second
// then renames one name of a file over another name of it, which must leave
// the one name, as any rename does.
TEST_F(SystemReplacement, RenamingANameOverAnotherNameOfTheSameFileLeavesOne) {
    folder.Write("default.mtl.bak", {'o', 'l', 'd'});
    fs::create_hard_link(fs::u8path(folder.PathOf("default.mtl.bak")), fs::u8path(folder.PathOf("kept.tmp")));
    std::string why;
    EXPECT_EQ(platform::SystemBackend().RenameOver(folder.PathOf("kept.tmp"), folder.PathOf("default.mtl.bak"), why),
              RenameOutcome::Renamed)
        << why;
    EXPECT_SAME_FILES(folder.Snapshot(), (std::map<std::string, Bytes>{{"default.mtl.bak", {'o', 'l', 'd'}}}));
}

// A file given a name that must replace nothing (the original's): a name
// taken by a file or a folder stays as it was, and so does the file.
TEST_F(SystemReplacement, PlacingAFileReplacesNothing) {
    folder.Write("new.tmp", {'n', 'e', 'w'});
    folder.Write("taken", {'o', 'l', 'd'});
    folder.MakeFolder("folder");
    platform::Backend& system = platform::SystemBackend();
    std::string why;
    const std::map<std::string, Bytes> before = folder.Snapshot();
    for (const char* name : {"taken", "folder"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(system.Place(folder.PathOf("new.tmp"), folder.PathOf(name), why), PlaceOutcome::NameTaken) << why;
        EXPECT_SAME_FILES(folder.Snapshot(), before);
    }
    EXPECT_EQ(system.Place(folder.PathOf("new.tmp"), folder.PathOf("free"), why), PlaceOutcome::Placed) << why;
    std::map<std::string, Bytes> after = before;
    after.erase("new.tmp");
    after["free"] = {'n', 'e', 'w'};
    EXPECT_SAME_FILES(folder.Snapshot(), after);
}

TEST_F(SystemReplacement, RefusesAFolderAndAReadOnlyFile) {
    // Read-only whoever runs the test, root included: the file's own
    // permission decides, not what the user could force. The same for the
    // backup that the old file would replace.
    folder.MakeFolder("folder.mtl");
    folder.Write("read-only.mtl", {'o', 'l', 'd'});
    folder.SetMode("read-only.mtl", 0444);
    folder.Write("a.mtl", {'o', 'l', 'd'});
    folder.Write("a.mtl.bak", {'o', 'l', 'd'});
    folder.SetMode("a.mtl.bak", 0444);
    folder.Write("b.mtl", {'o', 'l', 'd'});
    folder.MakeFolder("b.mtl.bak");
    std::map<std::string, Bytes> before = folder.Snapshot();
    EXPECT_FALSE(Replace("folder.mtl", {'n'}));
    EXPECT_EQ(error, "it is not a regular file");
    EXPECT_FALSE(Replace("read-only.mtl", {'n'}));
    EXPECT_EQ(error, "it is read-only");
    EXPECT_FALSE(Replace("a.mtl", {'n'}));
    EXPECT_EQ(error, "its backup " + folder.PathOf("a.mtl.bak") + " is read-only");
    EXPECT_FALSE(Replace("b.mtl", {'n'}));
    EXPECT_EQ(error, "its backup " + folder.PathOf("b.mtl.bak") + " is not a regular file");
    EXPECT_SAME_FILES(folder.Snapshot(), before);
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
    for (unsigned attempt : {0u, 1u, 3u}) {
        folder.Write(platform::TemporaryName("default.mtl", OwnProcessId(), attempt),
                     {'t', static_cast<unsigned char>('0' + attempt)});
    }
    std::map<std::string, Bytes> expected = folder.Snapshot();
    ASSERT_TRUE(Replace("default.mtl", {'n', 'e', 'w'})) << error;
    expected["default.mtl"] = {'n', 'e', 'w'};
    expected["default.mtl.bak"] = {'o', 'l', 'd'};
    EXPECT_SAME_FILES(folder.Snapshot(), expected);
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
    names.push_back("file/default.mtl");              // a path through a file
    names.push_back(std::string(300, 'n') + ".mtl");  // longer than a name may be
#endif
    std::map<std::string, Bytes> before = folder.Snapshot();
    for (const std::string& name : names) {
        SCOPED_TRACE(name.substr(0, 20));
        EXPECT_FALSE(Replace(name, {'n'}));
        EXPECT_EQ(error.rfind("it cannot be examined: ", 0), 0u) << error;
        EXPECT_GT(error.size(), std::string("it cannot be examined: ").size()) << "no reason given";
        EXPECT_SAME_FILES(folder.Snapshot(), before);
    }
}

#ifdef _WIN32
TEST_F(SystemReplacement, KeepsTheHiddenAttribute) {
    folder.Write("default.mtl", {'o', 'l', 'd'});
    std::wstring path = fs::u8path(folder.PathOf("default.mtl")).wstring();
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    ASSERT_TRUE(Replace("default.mtl", {'n', 'e', 'w'})) << error;
    EXPECT_EQ(folder.Read("default.mtl"), (Bytes{'n', 'e', 'w'}));
    EXPECT_EQ(folder.Read("default.mtl.bak"), (Bytes{'o', 'l', 'd'}));
    for (const char* name : {"default.mtl", "default.mtl.bak"}) {
        DWORD attributes = GetFileAttributesW(fs::u8path(folder.PathOf(name)).wstring().c_str());
        ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << name;
        EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u) << name << std::hex << attributes;
    }
}

// Another program has it open: whatever it lets others do with it (read
// it; read and write it; even delete it), Windows renames over no file that
// is open. The system says so to the examination, before anything is
// written, in one sentence; and should the hold begin only after that, the
// replacement asks again before it gives the old file a second name, which
// could not be removed again while the program holds the file.
TEST_F(SystemReplacement, RefusesATargetAnotherProgramHolds) {
    const DWORD sharings[] = {FILE_SHARE_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE};
    for (DWORD sharing : sharings) {
        SCOPED_TRACE(sharing);
        folder.Write("default.mtl", {'o', 'l', 'd'});
        std::map<std::string, Bytes> before = folder.Snapshot();
        std::wstring path = fs::u8path(folder.PathOf("default.mtl")).wstring();
        HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        bool replaced = Replace("default.mtl", {'n', 'e', 'w'});
        EXPECT_FALSE(replaced);
        EXPECT_EQ(error.rfind("another program has it open: ", 0), 0u) << error;
        EXPECT_SAME_FILES(folder.Snapshot(), before);
        CloseHandle(held);

        // Examined while nobody held it, then held.
        platform::Replacement replacement;
        replacement.path = folder.PathOf("default.mtl");
        ASSERT_TRUE(platform::ExamineReplacementTarget(replacement.path, replacement.target, error));
        replacement.write = WriteOf({'n', 'e', 'w'});
        replacement.backupPath = replacement.path + ".bak";
        held = CreateFileW(path.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        platform::ReplacementFailure failure;
        EXPECT_EQ(platform::ReplaceFile(replacement, failure), Outcome::Failed);
        EXPECT_TRUE(failure.targetBusy);
        EXPECT_SAME_FILES(folder.Snapshot(), before);
        CloseHandle(held);
    }
}

// A rename that Windows refuses asks which of its two files another program
// holds: that one is named, and waited for. Refused for another reason (a
// folder in the way; on Windows also a read-only target), it is no file
// held, and fails at once.
TEST_F(SystemReplacement, ARefusedRenameNamesTheFileHeld) {
    struct Case {
        const char* what;
        const char* held;  // the file another program holds, if any
        bool folderInTheWay;
        RenameOutcome outcome;
    };
    const std::vector<Case> cases = {
        {"the source held", "new.tmp", false, RenameOutcome::SourceBusy},
        {"the target held", "target", false, RenameOutcome::TargetBusy},
        {"a folder in the way", nullptr, true, RenameOutcome::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder in;
        in.Write("new.tmp", {'n', 'e', 'w'});
        if (c.folderInTheWay) {
            in.MakeFolder("target");
            in.Write("target/inside", {'x'});
        } else {
            in.Write("target", {'o', 'l', 'd'});
        }
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.held != nullptr) {
            held = CreateFileW(fs::u8path(in.PathOf(c.held)).wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }
        std::string why;
        EXPECT_EQ(platform::SystemBackend().RenameOver(in.PathOf("new.tmp"), in.PathOf("target"), why), c.outcome);
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(in.Read("new.tmp"), (Bytes{'n', 'e', 'w'}));
        if (held != INVALID_HANDLE_VALUE) {
            CloseHandle(held);
        }
    }
}
#endif

TEST_F(SystemReplacement, AFailedWriteLeavesNoTrace) {
    folder.Write("default.mtl", {'o', 'l', 'd'});
    std::map<std::string, Bytes> before = folder.Snapshot();
    auto failing = [](FILE*) { return false; };
    EXPECT_EQ(ReplaceAsTheToolDoes(platform::SystemBackend(), folder.PathOf("default.mtl"), failing, error),
              Outcome::Failed);
    EXPECT_NE(error.find(" left unchanged: write failed: "), std::string::npos) << error;
    EXPECT_SAME_FILES(folder.Snapshot(), before);
}

}  // namespace
