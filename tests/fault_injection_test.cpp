// Faults while the tool runs: a write that hits the file size limit, folders
// and files it may not touch, signals during the write, and two runs in the
// same folder at once. After each, every file of the folder is checked: it is
// either as it was or holds the complete merged library.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "tests/support/folder_comparison.h"
#include "tests/support/merge_expectations.h"
#include "tests/support/mtlinfo_run.h"
#include "tests/support/sanitized_build.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"
#include "tests/support/under_wine.h"
#include "tests/support/windows_programs.h"

namespace {

using Folder = std::map<std::string, Bytes>;

const std::string kRefusal = "mtlmerge: default.mtl left unchanged: ";

// Materials with one parameter of `valueBytes` bytes each, for libraries that
// take a while to write.
Library BigMaterials(uint64_t first, uint64_t count, uint32_t variant, size_t valueBytes) {
    Library materials;
    for (uint64_t id = first; id < first + count; ++id) {
        MaterialSpec material = MakeMaterial(id, variant, 1, 1);
        material.params[0].values.resize(valueBytes);
        for (size_t k = 0; k < valueBytes; ++k) {
            material.params[0].values[k] = static_cast<unsigned char>(id * 31 + variant + k);
        }
        materials.push_back(material);
    }
    return materials;
}

bool IsTemporaryName(const std::string& name, const std::string& end = ".tmp") {
    return name.rfind("default.mtl.", 0) == 0 && name.size() > end.size() &&
           name.compare(name.size() - end.size(), end.size(), end) == 0;
}

// Whether a temporary file whose name ends in `end` is there: "-1.tmp" is
// the second one, which a replacement makes of the old default.mtl.
bool HasTemporaryFile(const TempFolder& folder, const std::string& end = ".tmp") {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path(), error)) {
        if (IsTemporaryName(entry.path().filename().string(), end)) {
            return true;
        }
    }
    return false;
}

// One line on stderr that names default.mtl, says it was left alone and why.
void ExpectRefusal(const RunResult& run, const std::string& reasonPart) {
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err.rfind(kRefusal, 0), 0u) << run.err;
    EXPECT_NE(run.err.find(reasonPart), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
}

// Exactly one line on stderr: `start`, then the system's words `reason`, or
// when that is empty (words that differ under Wine) any words at all.
void ExpectOneLineWithReason(const RunResult& run, const std::string& start, const std::string& reason) {
    std::string err = WithoutCarriageReturns(run.err);
    if (reason.empty()) {
        EXPECT_EQ(err.rfind(start, 0), 0u) << err;
        EXPECT_GT(err.size(), start.size() + 1) << "no reason given";
        EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    } else {
        EXPECT_EQ(err, start + reason + "\n");
    }
}

void GiveEntryToNobody(const TempFolder& folder, const std::string& name) {
    ASSERT_EQ(chown(folder.PathOf(name).c_str(), kNobody, kNobody), 0) << name;
}

unsigned ModeOf(const TempFolder& folder, const std::string& name) {
    struct stat info;
    return stat(folder.PathOf(name).c_str(), &info) == 0 ? info.st_mode & 07777 : ~0u;
}

TEST(FaultInjection, FullDiskAtEveryStageOfALargeWrite) {
    // Megabytes to write, in many writes: the limit strikes at, just before
    // and just after a power of two (where buffered writes end), in the
    // middle and one byte short of the end.
    TempFolder folder;
    Library base = BigMaterials(1, 8, 0, 16 * 1024);
    Library pack = BigMaterials(5, 40, 1, 64 * 1024);
    folder.Write("default.mtl", BuildLibrary(base));
    folder.Write("pack.mtl", BuildLibrary(pack));
    Folder before = folder.Snapshot();
    const long long merged = static_cast<long long>(Merged({base, pack}).size());
    const long long block = 1 << 20;
    const std::string out = kBanner + LibraryLine("default.mtl", 8) + LibraryLine("pack.mtl", 40) + MergeLine(44);
    ASSERT_GT(merged, 2 * block + 8192);

    for (long long limit : {block - 1, block, block + 1, 2 * block + 4096, merged - 1}) {
        SCOPED_TRACE(::testing::Message() << "file size limit " << limit << " of " << merged);
        RunOptions options;
        options.fileSizeLimit = limit;
        RunResult run = RunTool(folder.Path(), options);
        EXPECT_EQ(run.out, out);
        // The system's reason for the failed write (EFBIG), wherever it
        // strikes; Wine words it in its own way, but never with the words
        // for no reason at all.
        if (ToolRunsUnderWine()) {
            ExpectRefusal(run, "write failed: ");
            EXPECT_EQ(run.err.find("Write fault"), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.err, kRefusal + "write failed: File too large\n");
            EXPECT_EQ(run.exitStatus, 1);
        }
        EXPECT_SAME_FILES(folder.Snapshot(), before);
    }
    RunOptions exact;
    exact.fileSizeLimit = merged;
    RunResult run = RunTool(folder.Path(), exact);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    Folder expected = before;
    expected["default.mtl"] = Merged({base, pack});
    expected["default.mtl.bak"] = BuildLibrary(base);
    expected["default.mtl.orig"] = BuildLibrary(base);
    EXPECT_SAME_FILES(folder.Snapshot(), expected);
}

// The copy of the old default.mtl that the first merge keeps as the
// original is larger than the merge (the pack makes its materials small):
// a file-size limit between the two fails only that copy, and the merge is
// refused with every file as it was.
TEST(FaultInjection, FullDiskWhileTheOriginalIsCopied) {
    TempFolder folder;
    Library base = BigMaterials(1, 8, 0, 64 * 1024);
    Library pack = Range(1, 8, 1);
    folder.Write("default.mtl", BuildLibrary(base));
    folder.Write("pack.mtl", BuildLibrary(pack));
    Folder before = folder.Snapshot();
    const long long merged = static_cast<long long>(Merged({base, pack}).size());
    const long long original = static_cast<long long>(before["default.mtl"].size());
    ASSERT_LT(merged, original);
    RunOptions options;
    options.fileSizeLimit = (merged + original) / 2;
    RunResult run = RunTool(folder.Path(), options);
    EXPECT_EQ(run.out, kBanner + LibraryLine("default.mtl", 8) + LibraryLine("pack.mtl", 8) + MergeLine(8));
    if (ToolRunsUnderWine()) {
        ExpectRefusal(run, "cannot keep the original as default.mtl.orig: ");
    } else {
        EXPECT_EQ(run.err, kRefusal + "cannot keep the original as default.mtl.orig: File too large\n");
        EXPECT_EQ(run.exitStatus, 1);
    }
    EXPECT_SAME_FILES(folder.Snapshot(), before);
}

TEST(FaultInjection, FolderThatAllowsNoNewFile) {
    if (!CanSwitchToNobody()) {
        GTEST_SKIP() << "needs root to run as an unprivileged user";
    }
    // The folder belongs to root and may only be read: even a default.mtl
    // that the user may write cannot be replaced, since the temporary file
    // beside it cannot be made.
    for (bool withDefault : {true, false}) {
        SCOPED_TRACE(withDefault ? "writable default.mtl" : "no default.mtl");
        TempFolder folder;
        ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
        Library base = Range(1, 3, 0);
        Library pack = Range(3, 2, 1);
        std::string out = kBanner;
        if (withDefault) {
            folder.Write("default.mtl", BuildLibrary(base));
            GiveEntryToNobody(folder, "default.mtl");
            out += LibraryLine("default.mtl", 3);
        }
        folder.Write("pack.mtl", BuildLibrary(pack));
        Folder before = folder.Snapshot();
        RunOptions options;
        options.asNobody = true;
        RunResult run = RunTool(folder.Path(), options);
        EXPECT_EQ(run.out, out + LibraryLine("pack.mtl", 2) + MergeLine(withDefault ? 4 : 2));
        ExpectRefusal(run, "cannot create a temporary file");
        EXPECT_SAME_FILES(folder.Snapshot(), before);
    }
}

// A library that is there but cannot be opened or read is named on stderr,
// one line each, in its place among the lines; the rest is merged as a run
// without it would merge it, stdout is what that run prints, and the exit
// status is 1. In a small folder, and in one of twenty libraries.
TEST(FaultInjection, LibraryThatCannotBeReadIsNamed) {
    struct Case {
        const char* what;
        bool asNobody;
        std::function<void(const TempFolder&, const std::string&)> spoil;
        std::string reason;  // the system's words; empty: any
        bool needsRoot = false;
    };
    const Case cases[] = {
        {"no permission (mode 000, read by user 65534)", true,
         [](const TempFolder& folder, const std::string& name) {
             folder.Write(name, BuildLibrary(Range(1, 4, 9)));
             GiveEntryToNobody(folder, name);
             folder.SetMode(name, 0);
         },
         "Permission denied"},
        // The tool's own memory at address 0, which no process maps: a
        // regular file whose every read fails.
        {"a read that fails (a link to /proc/self/mem)", false,
         [](const TempFolder& folder, const std::string& name) {
             std::filesystem::create_symlink("/proc/self/mem", folder.PathOf(name));
         },
         ToolRunsUnderWine() ? "" : "Input/output error"},
        // A file of the system's that root may open but that has nothing to
        // read: the reason is the system's, not always an I/O error.
        {"a read that fails otherwise (a link to /proc/1/clear_refs, read by root)", false,
         [](const TempFolder& folder, const std::string& name) {
             std::filesystem::create_symlink("/proc/1/clear_refs", folder.PathOf(name));
         },
         ToolRunsUnderWine() ? "" : "Invalid argument", true},
    };
    for (const Case& c : cases)
        for (int libraries : {2, 20}) {
            SCOPED_TRACE(::testing::Message() << c.what << ", " << libraries << " libraries");
            if ((c.asNobody && ToolRunsUnderWine()) || ((c.asNobody || c.needsRoot) && !CanSwitchToNobody())) {
                continue;  // needs root, to run as another user or to open what only root may
            }
            TempFolder folder;
            Library base = Range(1, 3, 0);
            folder.Write("default.mtl", BuildLibrary(base));
            std::vector<Library> read = {base};
            std::string out = kBanner + LibraryLine("default.mtl", 3);
            for (int k = 0; k < libraries; ++k) {
                std::string name = "p" + std::to_string(10 + k) + ".mtl";
                if (k == libraries / 2) {
                    c.spoil(folder, name);
                    continue;
                }
                read.push_back(Range(2 + 3 * static_cast<uint64_t>(k), 4, static_cast<uint32_t>(k)));
                folder.Write(name, BuildLibrary(read.back()));
                out += LibraryLine(name, 4);
            }
            const std::string spoiled = "p" + std::to_string(10 + libraries / 2) + ".mtl";
            if (c.asNobody) {
                folder.GiveToNobody("default.mtl");
            }
            Folder before = folder.Snapshot();
            RunOptions options;
            options.asNobody = c.asNobody;
            RunResult run = RunTool(folder.Path(), options);
            EXPECT_EQ(run.out, out + MergeLine(static_cast<long>(MergedMaterials(read).size())));
            ExpectOneLineWithReason(run, "mtlmerge: " + spoiled + " was not read: ", c.reason);
            EXPECT_EQ(run.exitStatus, 1);
            Folder expected = before;
            expected["default.mtl"] = Merged(read);
            expected["default.mtl.bak"] = BuildLibrary(base);
            expected["default.mtl.orig"] = BuildLibrary(base);
            EXPECT_SAME_FILES(folder.Snapshot(), expected);
            if (c.asNobody) {
                EXPECT_EQ(ModeOf(folder, spoiled), 0u);
            }
        }
}

// Where the old default.mtl may not be linked (here: the kernel's
// protected_hardlinks keeps user 65534 from linking root's set-user-id file,
// which it may write), the backup is a copy of it, complete before it
// takes the backup's name.
TEST(FaultInjection, BackupIsACopyWhereTheOldFileMayNotBeLinked) {
    if (ToolRunsUnderWine() || !CanSwitchToNobody()) {
        GTEST_SKIP() << "needs root to run as an unprivileged user";
    }
    if (!LinksAreProtected()) {
        GTEST_SKIP() << "the kernel lets anyone link any file here";
    }
    TempFolder folder;
    Library base = Range(1, 3, 0);
    Library pack = Range(3, 2, 1);
    folder.Write("default.mtl", BuildLibrary(base));
    folder.Write("default.mtl.bak", BuildLibrary(Range(9, 1, 0)));
    folder.Write("pack.mtl", BuildLibrary(pack));
    folder.SetMode("default.mtl", 04666);
    folder.GiveToNobody();
    RunOptions options;
    options.asNobody = true;
    RunResult run = RunTool(folder.Path(), options);
    EXPECT_EQ(run.out, kBanner + LibraryLine("default.mtl", 3) + LibraryLine("pack.mtl", 2) + MergeLine(4));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_SAME_FILES(folder.Snapshot(), (Folder{{"default.mtl", Merged({base, pack})},
                                                 {"default.mtl.bak", BuildLibrary(base)},
                                                 {"default.mtl.orig", BuildLibrary(base)},
                                                 {"pack.mtl", BuildLibrary(pack)}}));
    // Written by the user, as the new default.mtl is: the system takes the
    // set-user-id bit off a file that is written. The original is a copy
    // too.
    EXPECT_EQ(ModeOf(folder, "default.mtl.bak"), ModeOf(folder, "default.mtl"));
    EXPECT_EQ(ModeOf(folder, "default.mtl.orig"), ModeOf(folder, "default.mtl"));
}

TEST(FaultInjection, DefaultLibraryThatCannotBeReadIsNeverOverwritten) {
    if (!CanSwitchToNobody()) {
        GTEST_SKIP() << "needs root to run as an unprivileged user";
    }
    TempFolder folder;
    folder.Write("default.mtl", BuildLibrary(Range(1, 3, 0)));
    folder.Write("pack.mtl", BuildLibrary(Range(3, 2, 1)));
    folder.GiveToNobody("default.mtl");
    folder.SetMode("default.mtl", 0);
    Folder before = folder.Snapshot();
    RunOptions options;
    options.asNobody = true;
    RunResult run = RunTool(folder.Path(), options);
    EXPECT_EQ(run.out, kBanner + LibraryLine("pack.mtl", 2) + MergeLine(2));
    EXPECT_EQ(run.err, kRefusal + "it cannot be read: Permission denied\n");
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_SAME_FILES(folder.Snapshot(), before);
    EXPECT_EQ(ModeOf(folder, "default.mtl"), 0u);
}

// A backup that is there but cannot be read is not put back, and the line
// gives the system's reason: it is no invalid library, nor one without a
// reason.
TEST(FaultInjection, BackupThatCannotBeReadIsNotRestoredAndSaysWhy) {
    struct Case {
        const char* what;
        std::function<void(const TempFolder&)> spoil;
        bool asNobody;
        bool needsRoot;      // to open what only root may
        std::string reason;  // the system's words; empty: any
    };
    const bool underWine = ToolRunsUnderWine();
    const Case cases[] = {
        {"no permission (mode 000, read by user 65534)",
         [](const TempFolder& folder) {
             folder.Write("default.mtl.bak", BuildLibrary(Range(9, 2, 1)));
             folder.GiveToNobody("default.mtl.bak");
             folder.SetMode("default.mtl.bak", 0);
         },
         true, true, "Permission denied"},
        {"a read that fails (a link to /proc/self/mem)",
         [](const TempFolder& folder) {
             std::filesystem::create_symlink("/proc/self/mem", folder.PathOf("default.mtl.bak"));
         },
         false, false, underWine ? "" : "Input/output error"},
        {"a read that fails otherwise (a link to /proc/1/clear_refs, read by root)",
         [](const TempFolder& folder) {
             std::filesystem::create_symlink("/proc/1/clear_refs", folder.PathOf("default.mtl.bak"));
         },
         false, true, underWine ? "" : "Invalid argument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if ((c.asNobody && underWine) || (c.needsRoot && !CanSwitchToNobody())) {
            continue;
        }
        TempFolder folder;
        folder.Write("default.mtl", BuildLibrary(Range(1, 3, 0)));
        c.spoil(folder);
        if (c.asNobody) {
            folder.GiveToNobody("default.mtl");
        }
        Folder before = folder.Snapshot();
        RunOptions options;
        options.asNobody = c.asNobody;
        options.arguments = {"--restore"};
        RunResult run = RunTool(folder.Path(), options);
        ExpectOneLineWithReason(run, kRefusal + "default.mtl.bak cannot be read: ", c.reason);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_SAME_FILES(folder.Snapshot(), before);
    }
}

TEST(FaultInjection, FolderOrFifoNamedDefaultLibraryIsLeftAlone) {
    // Neither can be read as a library, and neither may be replaced by one.
    // Opening a FIFO could also wait forever for its other end: the tool must
    // not wait.
    struct Case {
        const char* what;
        void (TempFolder::*make)(const std::string&) const;
    };
    const Case cases[] = {{"folder", &TempFolder::MakeFolder}, {"FIFO", &TempFolder::MakeFifo}};
    const std::map<std::string, std::string> reasons = {
        {"folder", "it cannot be read: not a regular file but a folder"},
        // Wine tells the Windows build nothing that says FIFO.
        {"FIFO", ToolRunsUnderWine() ? "default.mtl" : "it cannot be read: not a regular file but a FIFO"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        (folder.*c.make)("default.mtl");
        folder.Write("pack.mtl", BuildLibrary(Range(1, 2, 1)));
        Folder before = folder.Snapshot();
        RunResult run = RunTool(folder.Path());
        EXPECT_EQ(run.out, kBanner + LibraryLine("pack.mtl", 2) + MergeLine(2));
        ExpectRefusal(run, reasons.at(c.what));
        EXPECT_SAME_FILES(folder.Snapshot(), before);
    }
}

// Stops the tool while its temporary file exists, that is after the write has
// begun and before the rename. False when the run got past that point first.
bool StopDuringTheWrite(const TempFolder& folder, int pid, const std::string& end = ".tmp") {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        siginfo_t info = {};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) {
            return false;
        }
        if (!HasTemporaryFile(folder, end)) {
            continue;
        }
        kill(pid, SIGSTOP);
        info = {};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 ||
            info.si_code != CLD_STOPPED) {
            return false;
        }
        // Stopped; the rename removes the temporary name, so if it is still
        // there the old default.mtl has not been replaced yet.
        if (HasTemporaryFile(folder, end)) {
            return true;
        }
        kill(pid, SIGCONT);
        return false;
    }
    return false;
}

// Starts the tool and stops it during its write, as StopDuringTheWrite does.
// A run that got past that point first is finished and the folder made ready
// again by `again`, for up to five tries, without the original such a run
// kept where there was none. False, with no run left, when every try came
// too late.
bool StartAndStopDuringTheWrite(const TempFolder& folder, const RunOptions& options, const std::function<void()>& again,
                                RunningTool& tool, const std::string& end = ".tmp") {
    const std::string original = folder.PathOf("default.mtl.orig");
    const bool hadOriginal = std::filesystem::exists(std::filesystem::u8path(original));
    for (int attempt = 0; attempt < 5; ++attempt) {
        tool = StartTool(folder.Path(), options);
        if (StopDuringTheWrite(folder, tool.pid, end)) {
            return true;
        }
        FinishTool(tool);
        if (!hadOriginal) {
            std::remove(original.c_str());
        }
        again();
    }
    return false;
}

// The signals each thread of a process blocks, by thread id, as
// /proc/<pid>/task/<tid>/status says (SigBlk: a hexadecimal mask, signal n
// at bit n - 1).
std::map<int, uint64_t> BlockedSignals(int pid) {
    std::map<int, uint64_t> masks;
    std::error_code error;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigBlk:", 0) == 0) {
                masks[std::stoi(task.path().filename().string())] = std::stoull(line.substr(7), nullptr, 16);
            }
        }
    }
    return masks;
}

// Only the main thread may handle an interrupt: every other thread there is
// (the one that gives a large run's memory back while the new file goes to
// the disk) blocks the signals that end a replacement.
void ExpectOtherThreadsBlockInterrupts(int pid) {
    uint64_t interrupts = 0;
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        interrupts |= uint64_t{1} << (signalNumber - 1);
    }
    std::map<int, uint64_t> masks = BlockedSignals(pid);
    ASSERT_EQ(masks.count(pid), 1u) << "no status for the main thread";
    for (const auto& [thread, mask] : masks) {
        if (thread != pid) {
            EXPECT_EQ(mask & interrupts, interrupts) << "thread " << thread << " blocks " << std::hex << mask;
        }
    }
}

TEST(FaultInjection, InterruptDuringTheWriteKeepsTheOldLibrary) {
    // About 16 MiB to write, so the temporary file is there long enough to
    // be seen, in a few large records or many small ones. Any thread there
    // but the main one must leave the interrupt to it.
    struct Shape {
        const char* what;
        Library base;
        Library pack;
    };
    const Shape shapes[] = {
        {"a few large records", BigMaterials(1, 8, 0, 64 * 1024), BigMaterials(4, 120, 1, 128 * 1024)},
        {"many records", BigMaterials(1, 500, 0, 2 * 1024), BigMaterials(300, 4000, 1, 4 * 1024)},
    };
    // Under Wine a SIGINT reaches the Windows build as Ctrl+C, whose handler
    // does the same work and ends the program as Windows does, with
    // STATUS_CONTROL_C_EXIT (of which the system sees the low byte). Windows
    // knows no SIGTERM.
    const bool underWine = ToolRunsUnderWine();
    const int controlCExit = static_cast<int>(0xC000013Au & 0xFF);
    const std::vector<int> signalNumbers = underWine ? std::vector<int>{SIGINT} : std::vector<int>{SIGINT, SIGTERM};
    for (const Shape& shape : shapes)
        for (int signalNumber : signalNumbers) {
            SCOPED_TRACE(::testing::Message() << shape.what << ", " << strsignal(signalNumber));
            const Library& base = shape.base;
            const Library& pack = shape.pack;
            const std::string out = kBanner + LibraryLine("default.mtl", static_cast<long>(base.size())) +
                                    LibraryLine("pack.mtl", static_cast<long>(pack.size())) +
                                    MergeLine(static_cast<long>(MergedMaterials({base, pack}).size()));
            // An older backup, which the interrupted run must leave as it is.
            const Bytes older = BuildLibrary(Range(7, 3, 9));
            TempFolder folder;
            folder.Write("default.mtl", BuildLibrary(base));
            folder.Write("default.mtl.bak", older);
            folder.Write("pack.mtl", BuildLibrary(pack));
            folder.SetMode("default.mtl", 0640);
            Folder before = folder.Snapshot();
            RunningTool tool;
            const bool interrupted = StartAndStopDuringTheWrite(
                folder, RunOptions(),
                [&] {
                    // The write won the race; put the old library back.
                    folder.Write("default.mtl", BuildLibrary(base));
                    folder.Write("default.mtl.bak", older);
                    folder.SetMode("default.mtl", 0640);
                },
                tool);
            EXPECT_TRUE(interrupted) << "every run finished its write before it could be stopped";
            if (!interrupted) {
                continue;
            }
            if (!underWine) {
                ExpectOtherThreadsBlockInterrupts(tool.pid);
            }
            kill(tool.pid, signalNumber);  // delivered as soon as the tool goes on
            kill(tool.pid, SIGCONT);
            RunResult run = FinishTool(tool);
            if (underWine) {
                EXPECT_EQ(run.exitStatus, controlCExit) << "signal " << run.signal;
            } else {
                EXPECT_EQ(run.signal, signalNumber) << "exit status " << run.exitStatus;
            }
            EXPECT_EQ(run.out, out) << "the merge line is out before the write starts";
            EXPECT_EQ(WithoutCarriageReturns(run.err), kRefusal + "interrupted\n");
            EXPECT_SAME_FILES(folder.Snapshot(), before);
            EXPECT_EQ(ModeOf(folder, "default.mtl"), 0640u);
        }
}

// Interrupted while the old default.mtl is copied to become the backup
// (where it may not be linked: see BackupIsACopyWhereTheOldFileMayNotBeLinked):
// both temporary files go, default.mtl is the old one and default.mtl.bak
// the older backup.
TEST(FaultInjection, InterruptWhileTheOldLibraryIsCopiedKeepsBothFiles) {
    if (ToolRunsUnderWine() || !CanSwitchToNobody()) {
        GTEST_SKIP() << "needs root to run as an unprivileged user";
    }
    if (!LinksAreProtected()) {
        GTEST_SKIP() << "the kernel lets anyone link any file here";
    }
    // 32 MiB to copy, synced: long enough to be seen.
    Library base = BigMaterials(1, 256, 0, 128 * 1024);
    Library pack = Range(1000, 2, 1);
    const Bytes older = BuildLibrary(Range(7, 3, 9));
    TempFolder folder;
    folder.Write("default.mtl", BuildLibrary(base));
    folder.Write("default.mtl.bak", older);
    folder.Write("pack.mtl", BuildLibrary(pack));
    folder.SetMode("default.mtl", 04666);
    folder.GiveToNobody();
    Folder before = folder.Snapshot();
    RunOptions options;
    options.asNobody = true;
    RunningTool tool;
    ASSERT_TRUE(StartAndStopDuringTheWrite(
        folder, options,
        [&] {
            folder.Write("default.mtl", BuildLibrary(base));
            folder.Write("default.mtl.bak", older);
            folder.SetMode("default.mtl", 04666);
        },
        tool, "-1.tmp"))
        << "every run had copied the old library before it could be stopped";
    kill(tool.pid, SIGINT);
    kill(tool.pid, SIGCONT);
    RunResult run = FinishTool(tool);
    EXPECT_EQ(run.signal, SIGINT) << "exit status " << run.exitStatus;
    EXPECT_EQ(run.err, kRefusal + "interrupted\n");
    EXPECT_SAME_FILES(folder.Snapshot(), before);
}

// Interrupted while the first merge copies the old default.mtl to keep it
// as the original, or while a rebuild writes its new default.mtl: every
// temporary file goes, and every file is as it was.
TEST(FaultInjection, InterruptWhileTheOriginalIsCopiedOrARebuildWritesChangesNothing) {
    // 32 MiB to copy or to write, synced: long enough to be seen.
    const Library big = BigMaterials(1, 256, 0, 128 * 1024);
    const Library pack = Range(1000, 2, 1);
    const Bytes older = BuildLibrary(Range(7, 3, 9));
    struct Case {
        const char* what;
        bool rebuild;
        const char* temporaryEnd;  // of the file being written when it is stopped
    };
    // The original is the third temporary name a merge takes.
    const Case cases[] = {{"a merge keeping the original", false, "-2.tmp"}, {"a rebuild", true, "-0.tmp"}};
    const bool underWine = ToolRunsUnderWine();
    const int controlCExit = static_cast<int>(0xC000013Au & 0xFF);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        auto fill = [&] {
            folder.Write("default.mtl", c.rebuild ? BuildLibrary(Range(1, 3, 4)) : BuildLibrary(big));
            folder.Write("default.mtl.bak", older);
            if (c.rebuild) {
                folder.Write("default.mtl.orig", BuildLibrary(big));
            }
            folder.Write("pack.mtl", BuildLibrary(pack));
        };
        fill();
        Folder before = folder.Snapshot();
        const std::string out = kBanner + LibraryLine(c.rebuild ? "default.mtl.orig" : "default.mtl", 256) +
                                LibraryLine("pack.mtl", 2) + MergeLine(258);
        RunOptions options;
        if (c.rebuild) {
            options.arguments = {"--rebuild"};
        }
        RunningTool tool;
        const bool interrupted = StartAndStopDuringTheWrite(
            folder, options,
            [&] {
                for (const auto& [name, bytes] : folder.Snapshot()) {
                    std::remove(folder.PathOf(name).c_str());
                }
                fill();
            },
            tool, c.temporaryEnd);
        EXPECT_TRUE(interrupted) << "every run had written its file before it could be stopped";
        if (!interrupted) {
            continue;
        }
        kill(tool.pid, SIGINT);
        kill(tool.pid, SIGCONT);
        RunResult run = FinishTool(tool);
        if (underWine) {
            EXPECT_EQ(run.exitStatus, controlCExit) << "signal " << run.signal;
        } else {
            EXPECT_EQ(run.signal, SIGINT) << "exit status " << run.exitStatus;
        }
        EXPECT_EQ(run.out, out);
        EXPECT_EQ(WithoutCarriageReturns(run.err), kRefusal + "interrupted\n");
        EXPECT_SAME_FILES(folder.Snapshot(), before);
    }
}

// A run killed outright (SIGKILL, which no program can catch) leaves its
// temporary file. A later run clears it once its process is gone and nobody
// has touched it for an hour; the file of the run killed a moment ago may
// still be a run's on another machine sharing the folder, and stays.
TEST(FaultInjection, KilledRunsLeaveTemporaryFilesThatLaterRunsClear) {
    Library base = BigMaterials(1, 8, 0, 64 * 1024);
    Library pack = BigMaterials(4, 120, 1, 128 * 1024);
    const std::string out = kBanner + LibraryLine("default.mtl", static_cast<long>(base.size())) +
                            LibraryLine("pack.mtl", static_cast<long>(pack.size())) +
                            MergeLine(static_cast<long>(MergedMaterials({base, pack}).size()));
    TempFolder folder;
    folder.Write("default.mtl", BuildLibrary(base));
    folder.Write("pack.mtl", BuildLibrary(pack));
    // Kills two runs mid-write; the names of what they left. What the first
    // left waits aside meanwhile, so that the second is seen writing.
    TempFolder aside;
    std::vector<std::string> left;
    for (int attempt = 0; attempt < 20 && left.size() < 2; ++attempt) {
        RunningTool tool = StartTool(folder.Path());
        bool stopped = StopDuringTheWrite(folder, tool.pid);
        kill(tool.pid, SIGKILL);
        FinishTool(tool);
        folder.Write("default.mtl", BuildLibrary(base));
        for (const auto& [name, bytes] : folder.Snapshot()) {
            if (IsTemporaryName(name)) {
                if (stopped) {
                    left.push_back(name);
                }
                std::filesystem::rename(folder.PathOf(name), aside.PathOf(name));
            }
        }
    }
    ASSERT_EQ(left.size(), 2u) << "no run could be killed during its write";
    for (const std::string& name : left) {
        std::filesystem::rename(aside.PathOf(name), folder.PathOf(name));
    }
    std::filesystem::last_write_time(folder.PathOf(left[0]),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
    Folder expected = folder.Snapshot();
    expected.erase(left[0]);
    expected["default.mtl.bak"] = expected["default.mtl"];
    expected["default.mtl.orig"] = expected["default.mtl"];
    expected["default.mtl"] = Merged({base, pack});
    RunResult run = RunTool(folder.Path());
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_SAME_FILES(folder.Snapshot(), expected);
}

// Run as an ordinary user, the tool may not even ask about another user's
// process; the system says so, and that process exists: what is named after
// it stays, however old. One named after a process that is gone goes.
TEST(FaultInjection, StaleTemporariesOfAnotherUsersLiveProcessStay) {
    if (ToolRunsUnderWine() || !CanSwitchToNobody()) {
        GTEST_SKIP() << "needs root to run as an unprivileged user";
    }
    pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);
    TempFolder folder;
    const std::string ofInit = "default.mtl.1-0.tmp";  // pid 1 is root's, and runs
    const std::string ofGone = "default.mtl." + std::to_string(child) + "-0.tmp";
    folder.Write("default.mtl", BuildLibrary(Range(1, 3, 0)));
    for (const std::string& name : {ofInit, ofGone}) {
        folder.Write(name, {'x'});
        std::filesystem::last_write_time(folder.PathOf(name),
                                         std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
    }
    folder.GiveToNobody();
    Folder expected = folder.Snapshot();
    expected.erase(ofGone);
    RunOptions options;
    options.asNobody = true;
    RunResult run = RunTool(folder.Path(), options);
    EXPECT_EQ(run.out, kBanner + LibraryLine("default.mtl", 3));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_SAME_FILES(folder.Snapshot(), expected);
}

// Whether the process has ended (its status is left for FinishTool).
bool Ended(int pid) {
    siginfo_t info = {};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

// The line a merge or a restore says once it has waited a second for the
// folder's lock. Whether a run waits that long depends on how soon it
// started and on the machine's load, so tests accept it or nothing.
std::string WaitingLine(const TempFolder& folder) {
    return "mtlmerge: waiting for another run in " + AsToolNamesIt(std::filesystem::canonical(folder.Path()).string()) +
           " to end\n";
}

bool SaysNothingOrThatItWaited(const std::string& err, const TempFolder& folder) {
    return err.empty() || WithoutCarriageReturns(err) == WaitingLine(folder);
}

// Runs started together take turns: each sees default.mtl whole, the first
// replaces it, and the others find it merged and write nothing, so that the
// backup is the file the one change replaced, however many run at once.
TEST(FaultInjection, RunsSideBySideLeaveOneCompleteLibrary) {
    Library base = BigMaterials(1, 20, 0, 16 * 1024);
    Library packA = BigMaterials(10, 40, 1, 32 * 1024);
    Library packB = BigMaterials(45, 30, 2, 32 * 1024);
    const Bytes old = BuildLibrary(base);
    const Bytes merged = Merged({base, packA, packB});
    const std::string tail = LibraryLine("a.mtl", 40) + LibraryLine("b.mtl", 30) + MergeLine(74);
    const std::string outReadingOld = kBanner + LibraryLine("default.mtl", 20) + tail;
    const std::string outReadingNew = kBanner + LibraryLine("default.mtl", 74) + tail;

    TempFolder folder;
    folder.Write("a.mtl", BuildLibrary(packA));
    folder.Write("b.mtl", BuildLibrary(packB));
    for (int runs : {2, 2, 3, 5, 8}) {
        SCOPED_TRACE(::testing::Message() << runs << " runs at once");
        folder.Write("default.mtl", old);
        folder.Write("default.mtl.bak", BuildLibrary(Range(7, 3, 9)));
        Folder expected = folder.Snapshot();
        expected["default.mtl"] = merged;
        expected["default.mtl.bak"] = old;
        expected["default.mtl.orig"] = old;  // kept by the first round's merge, and never changed

        std::vector<RunningTool> tools;
        for (int k = 0; k < runs; ++k) {
            tools.push_back(StartTool(folder.Path()));
        }
        // Whoever looks at default.mtl meanwhile sees one whole library.
        for (;;) {
            bool allEnded = true;
            for (const RunningTool& tool : tools) {
                allEnded = allEnded && Ended(tool.pid);
            }
            if (allEnded) {
                break;
            }
            Bytes now = folder.Read("default.mtl");
            ASSERT_TRUE(now == old || now == merged) << "default.mtl of " << now.size() << " bytes seen mid-run";
        }
        int readOld = 0;
        for (RunningTool& tool : tools) {
            RunResult run = FinishTool(tool);
            EXPECT_EQ(run.exitStatus, 0) << "stdout:\n" << run.out << "stderr:\n" << run.err;
            // A run that came late may have waited a second for the others.
            EXPECT_TRUE(SaysNothingOrThatItWaited(run.err, folder)) << run.err;
            EXPECT_TRUE(run.out == outReadingOld || run.out == outReadingNew) << run.out;
            readOld += run.out == outReadingOld ? 1 : 0;
        }
        EXPECT_EQ(readOld, 1) << "runs that read the old library";
        EXPECT_SAME_FILES(folder.Snapshot(), expected);
    }
}

// Restores started together take turns too: each puts the backup back and
// keeps what it replaced, so an even number of them leaves both files as
// they were and an odd number swaps them, every one of them done.
TEST(FaultInjection, RestoresSideBySideTakeTurns) {
    const Bytes current = BuildLibrary(Range(1, 6, 0)), backup = BuildLibrary(Range(3, 4, 1));
    TempFolder folder;
    folder.Write("pack.mtl", BuildLibrary(Range(40, 2, 2)));
    for (int runs : {2, 3, 4, 5}) {
        SCOPED_TRACE(::testing::Message() << runs << " restores at once");
        folder.Write("default.mtl", current);
        folder.Write("default.mtl.bak", backup);
        Folder expected = folder.Snapshot();
        if (runs % 2 == 1) {
            expected["default.mtl"] = backup;
            expected["default.mtl.bak"] = current;
        }
        RunOptions restore;
        restore.arguments = {"--restore"};
        std::vector<RunningTool> tools;
        for (int k = 0; k < runs; ++k) {
            tools.push_back(StartTool(folder.Path(), restore));
        }
        for (RunningTool& tool : tools) {
            RunResult run = FinishTool(tool);
            EXPECT_EQ(run.exitStatus, 0) << run.err;
            EXPECT_TRUE(SaysNothingOrThatItWaited(run.err, folder)) << run.err;
            EXPECT_TRUE(run.out ==
                            "default.mtl restored from default.mtl.bak (6 materials); the replaced file is now "
                            "default.mtl.bak.\n" ||
                        run.out ==
                            "default.mtl restored from default.mtl.bak (4 materials); the replaced file is now "
                            "default.mtl.bak.\n")
                << run.out;
        }
        EXPECT_SAME_FILES(folder.Snapshot(), expected);
    }
}

// While another run holds the folder's lock (here a real one, stopped as it
// writes), a merge and a restore wait for it a while, saying once after a
// second that they wait, and then say that another run is using the folder,
// changing nothing; mtlinfo, which only reads, takes no lock and answers as
// always. A run that waits while the holder goes on to its end then goes on
// too, after it.
TEST(FaultInjection, AHeldLockIsWaitedForAndThenRefused) {
    Library base = BigMaterials(1, 8, 0, 64 * 1024);
    Library pack = BigMaterials(4, 120, 1, 128 * 1024);
    const Bytes older = BuildLibrary(Range(7, 3, 9));
    const Bytes merged = Merged({base, pack});
    const long mergedCount = static_cast<long>(MergedMaterials({base, pack}).size());
    TempFolder folder;
    const std::string refusal =
        WaitingLine(folder) + "mtlmerge: default.mtl left unchanged: another run is using the folder\n";
    folder.Write("pack.mtl", BuildLibrary(pack));
    auto fill = [&] {
        folder.Write("default.mtl", BuildLibrary(base));
        folder.Write("default.mtl.bak", older);
    };
    fill();
    RunningTool holder;
    ASSERT_TRUE(StartAndStopDuringTheWrite(folder, RunOptions(), fill, holder))
        << "every run finished its write before it could be stopped";
    const Folder held = folder.Snapshot();
    RunOptions restore;
    restore.arguments = {"--restore"};
    RunningTool merging = StartTool(folder.Path());
    RunningTool restoring = StartTool(folder.Path(), restore);
    RunResult info = RunMtlinfo(folder.Path());
    EXPECT_EQ(WithoutCarriageReturns(info.out),
              "default.mtl: 8 materials\n"
              "default.mtl.bak: a backup of 3 materials, not merged; mtlmerge --restore puts it back\n"
              "pack.mtl: 120 materials\n\nMerging libraries: " +
                  std::to_string(mergedCount) + " materials.\n");
    EXPECT_EQ(info.exitStatus, 0) << info.err;
    EXPECT_FALSE(Ended(merging.pid)) << "mtlinfo waited for the lock, or the merge did not";
    RunResult merge = FinishTool(merging);
    EXPECT_EQ(merge.out, kBanner);
    EXPECT_EQ(WithoutCarriageReturns(merge.err), refusal);
    EXPECT_EQ(merge.exitStatus, 1);
    RunResult restored = FinishTool(restoring);
    EXPECT_EQ(restored.out, "");
    EXPECT_EQ(WithoutCarriageReturns(restored.err), refusal);
    EXPECT_EQ(restored.exitStatus, 1);
    EXPECT_SAME_FILES(folder.Snapshot(), held);

    RunningTool waitingRun = StartTool(folder.Path());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    kill(holder.pid, SIGCONT);
    RunResult first = FinishTool(holder);
    EXPECT_EQ(first.exitStatus, 0) << first.err;
    RunResult second = FinishTool(waitingRun);
    // Whether it waited a whole second depends on how soon it started.
    EXPECT_TRUE(SaysNothingOrThatItWaited(second.err, folder)) << second.err;
    EXPECT_EQ(second.exitStatus, 0);
    // It read what the first wrote, and had nothing to write.
    EXPECT_EQ(second.out.rfind(kBanner + LibraryLine("default.mtl", mergedCount), 0), 0u) << second.out;
    EXPECT_EQ(folder.Read("default.mtl"), merged);
    EXPECT_EQ(folder.Read("default.mtl.bak"), BuildLibrary(base));
}

// A run killed outright lets go of the folder's lock with its process: the
// run that waited for it goes on, and finds default.mtl as the killed run
// left it, unreplaced.
TEST(FaultInjection, ALockIsLetGoWhenItsRunIsKilled) {
    Library base = BigMaterials(1, 8, 0, 64 * 1024);
    Library pack = BigMaterials(4, 120, 1, 128 * 1024);
    const Bytes older = BuildLibrary(Range(7, 3, 9));
    TempFolder folder;
    folder.Write("pack.mtl", BuildLibrary(pack));
    auto fill = [&] {
        folder.Write("default.mtl", BuildLibrary(base));
        folder.Write("default.mtl.bak", older);
    };
    fill();
    RunningTool holder;
    ASSERT_TRUE(StartAndStopDuringTheWrite(folder, RunOptions(), fill, holder))
        << "every run finished its write before it could be stopped";
    RunningTool waiting = StartTool(folder.Path());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_FALSE(Ended(waiting.pid)) << "the second run did not wait for the first";
    kill(holder.pid, SIGKILL);
    FinishTool(holder);
    RunResult run = FinishTool(waiting);
    EXPECT_TRUE(SaysNothingOrThatItWaited(run.err, folder)) << run.err;
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out.rfind(kBanner + LibraryLine("default.mtl", 8), 0), 0u) << run.out;
    EXPECT_EQ(folder.Read("default.mtl"), Merged({base, pack}));
    EXPECT_EQ(folder.Read("default.mtl.bak"), BuildLibrary(base));
}

// What another program puts in default.mtl's place while a merge writes (a
// FIFO, a link to a device, other bytes renamed over it or written into it)
// is never kept as the backup, nor replaced: the merge says so and changes
// nothing.
TEST(FaultInjection, TheBackupIsTheFileThatWasRead) {
    struct Case {
        const char* what;
        bool onWine;
        std::function<void(const TempFolder&)> change;
        bool leavesAFile;  // default.mtl is a regular file afterwards, whose bytes the test knows
    };
    const Bytes other = BuildLibrary(Range(50, 2, 4));
    const Case cases[] = {
        {"a FIFO", false,
         [](const TempFolder& folder) {
             folder.MakeFifo("fifo");
             std::filesystem::rename(folder.PathOf("fifo"), folder.PathOf("default.mtl"));
         },
         false},
        {"a link to /dev/zero", false,
         [](const TempFolder& folder) {
             std::filesystem::create_symlink("/dev/zero", folder.PathOf("zero"));
             std::filesystem::rename(folder.PathOf("zero"), folder.PathOf("default.mtl"));
         },
         false},
        {"another file renamed over it", true,
         [&other](const TempFolder& folder) {
             folder.Write("other", other);
             std::filesystem::rename(folder.PathOf("other"), folder.PathOf("default.mtl"));
         },
         true},
        {"other bytes written into it", true,
         [&other](const TempFolder& folder) {
             std::ofstream file(folder.PathOf("default.mtl"), std::ios::binary | std::ios::trunc);
             file.write(reinterpret_cast<const char*>(other.data()), static_cast<std::streamsize>(other.size()));
         },
         true},
    };
    Library base = BigMaterials(1, 8, 0, 64 * 1024);
    Library pack = BigMaterials(4, 120, 1, 128 * 1024);
    const Bytes older = BuildLibrary(Range(7, 3, 9));
    const std::string out = kBanner + LibraryLine("default.mtl", 8) + LibraryLine("pack.mtl", 120) +
                            MergeLine(static_cast<long>(MergedMaterials({base, pack}).size()));
    for (const Case& c : cases) {
        if (ToolRunsUnderWine() && !c.onWine) {
            continue;
        }
        SCOPED_TRACE(c.what);
        TempFolder folder;
        folder.Write("pack.mtl", BuildLibrary(pack));
        bool changed = false;
        for (int attempt = 0; attempt < 5 && !changed; ++attempt) {
            // As at the start: an attempt that came too late merged, and kept
            // the original too.
            std::error_code ignored;
            std::filesystem::remove(folder.PathOf("default.mtl"), ignored);
            std::filesystem::remove(folder.PathOf("default.mtl.orig"), ignored);
            folder.Write("default.mtl", BuildLibrary(base));
            folder.Write("default.mtl.bak", older);
            RunningTool tool = StartTool(folder.Path());
            // Stopped while it writes the new file, before it kept the old.
            changed = StopDuringTheWrite(folder, tool.pid) && !HasTemporaryFile(folder, "-1.tmp");
            if (changed) {
                c.change(folder);
            }
            kill(tool.pid, SIGCONT);
            RunResult run = FinishTool(tool);
            if (!changed) {
                continue;
            }
            EXPECT_EQ(run.out, out);
            EXPECT_EQ(WithoutCarriageReturns(run.err), kRefusal + "another program changed it during the run\n");
            EXPECT_EQ(run.exitStatus, 1);
            Folder seen = folder.Snapshot();
            EXPECT_EQ(seen["default.mtl.bak"], older);
            if (c.leavesAFile) {
                EXPECT_EQ(seen["default.mtl"], other);
            }
            EXPECT_EQ(seen.size(), 3u) << "a temporary file is left";
        }
        EXPECT_TRUE(changed) << "every run had kept the old file before it could be stopped";
    }
}

// Another program renames its own file over default.mtl late in the run,
// once the run has kept the old file and while it copies it as the folder's
// original (a game update, say): that file is never replaced, nor kept as
// the backup. Where the system exchanges names, what the exchange brought
// out is seen not to be the file read and goes back; elsewhere the target is
// seen to have changed just before the rename. The run says so and changes
// nothing, the original it was making going too.
TEST(FaultInjection, AFileRenamedOverTheTargetLateInTheRunIsNeverReplaced) {
    Library base = BigMaterials(1, 64, 0, 256 * 1024);  // 16 MiB: its copy takes a moment
    Library pack = BigMaterials(4, 4, 1, 1024);
    const Bytes older = BuildLibrary(Range(7, 3, 9)), other = BuildLibrary(Range(50, 2, 4));
    TempFolder folder;
    folder.Write("pack.mtl", BuildLibrary(pack));
    auto fill = [&] {
        std::error_code ignored;
        std::filesystem::remove(folder.PathOf("default.mtl.orig"), ignored);
        folder.Write("default.mtl", BuildLibrary(base));
        folder.Write("default.mtl.bak", older);
    };
    fill();
    RunningTool tool;
    // The original's temporary file is the third the run makes.
    ASSERT_TRUE(StartAndStopDuringTheWrite(folder, RunOptions(), fill, tool, "-2.tmp"))
        << "every run had replaced default.mtl before it could be stopped";
    folder.Write("theirs", other);
    std::filesystem::rename(folder.PathOf("theirs"), folder.PathOf("default.mtl"));
    kill(tool.pid, SIGCONT);
    RunResult run = FinishTool(tool);
    EXPECT_EQ(run.out, kBanner + LibraryLine("default.mtl", 64) + LibraryLine("pack.mtl", 4) +
                           MergeLine(static_cast<long>(MergedMaterials({base, pack}).size())));
    EXPECT_EQ(WithoutCarriageReturns(run.err), kRefusal + "another program changed it during the run\n");
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_SAME_FILES(folder.Snapshot(),
                      (Folder{{"default.mtl", other}, {"default.mtl.bak", older}, {"pack.mtl", BuildLibrary(pack)}}));
}

// Under a 64 MiB address-space limit: claims that the bytes of a file do not
// back cost no memory, while a library that really is too large to hold is a
// failure with a message.
class UnderMemoryLimit : public ::testing::Test {
protected:
    void SetUp() override {
        if (kSanitizedBuild || ToolRunsUnderWine()) {
            GTEST_SKIP() << "an address-space limit needs a plain Linux binary";
        }
        folder.Write("default.mtl", BuildLibrary(base));
    }

    RunResult Run() const {
        RunOptions options;
        options.memoryLimit = 64ll << 20;
        return RunTool(folder.Path(), options);
    }

    TempFolder folder;
    Library base = Range(1, 2, 0);
};

TEST_F(UnderMemoryLimit, HostileClaimsAreRejectedWithoutAllocating) {
    Library pack = Range(7, 2, 1);
    // Tiny files that claim a 2 GiB name, 2 GiB of values, a billion textures.
    folder.Write("a_name.mtl", LibraryBuilder().Header(1).U64(9).U32(0x7FFFFFFE).Text("tiny").Build());
    folder.Write("b_values.mtl",
                 LibraryBuilder().Header(1).U64(9).U32(0).Raw(Bytes(27, 0)).U32(1).U32(0).U32(0x7FFFFFFC).Build());
    folder.Write("c_textures.mtl",
                 LibraryBuilder().Header(1).U64(9).U32(0).Raw(Bytes(27, 0)).U32(0).U32(0x40000000).Build());
    folder.Write("d_pack.mtl", BuildLibrary(pack));
    // A negative name length at the start of a file of 40 MiB, more than
    // the limit leaves to hold it: the rest is never read.
    folder.Write("e_negative.mtl", LibraryBuilder().Header(2).U64(9).U32(0xFFFFFFFF).Build());
    std::filesystem::resize_file(folder.PathOf("e_negative.mtl"), uintmax_t{40} << 20);
    Folder before = folder.Snapshot();
    RunResult run = Run();
    EXPECT_EQ(run.out, kBanner + "default.mtl: 2 materials\nd_pack.mtl: 2 materials\n" + MergeLine(4));
    // Each named for the claim its bytes cannot back.
    EXPECT_EQ(WithoutCarriageReturns(run.err),
              "mtlmerge: a_name.mtl was left out: entry 1 of 1 (id 0x0000000000000009, at byte 16): a name of "
              "2147483646 bytes, but 4 bytes are left\n"
              "mtlmerge: b_values.mtl was left out: entry 1 of 1 (id 0x0000000000000009, at byte 16): a value block "
              "of 2147483644 bytes, but 0 bytes are left (parameter 1 of 1)\n"
              "mtlmerge: c_textures.mtl was left out: entry 1 of 1 (id 0x0000000000000009, at byte 16): the texture "
              "blocks need 36 bytes, but 0 bytes are left (texture 1 of 1073741824)\n"
              "mtlmerge: e_negative.mtl was left out: entry 1 of 2 (id 0x0000000000000009, at byte 16): a negative "
              "name length, -1\n");
    EXPECT_EQ(run.exitStatus, 1);
    Folder expected = before;
    expected["default.mtl"] = Merged({base, pack});
    expected["default.mtl.bak"] = BuildLibrary(base);
    expected["default.mtl.orig"] = BuildLibrary(base);
    EXPECT_SAME_FILES(folder.Snapshot(), expected);
}

// Out of memory in the middle of a folder, reading a library or keeping what
// it adds: the lines of the libraries before it (an empty one among them),
// the message, status 1, nothing changed.
TEST_F(UnderMemoryLimit, RunningOutOfMemoryInTheMiddleOfAFolder) {
    struct Case {
        const char* what;
        Library middle;  // the library in the middle
        Library after;   // the one after it, when not a small one
    };
    // 36 MiB read, of which the 24 MiB that win must be copied out beside
    // the 12 MiB of the library after it, which replaces the rest.
    Library halfReplaced = BigMaterials(1000, 1, 1, size_t{12} << 20);
    const Library replacing = BigMaterials(1000, 1, 2, size_t{12} << 20);
    Library large = BigMaterials(1001, 1, 1, size_t{24} << 20);
    halfReplaced.insert(halfReplaced.end(), large.begin(), large.end());
    const Case cases[] = {
        {"reading a library", BigMaterials(1000, 1, 1, size_t{96} << 20), {}},
        {"keeping what a library adds", halfReplaced, replacing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder many;
        many.Write("default.mtl", BuildLibrary(base));
        std::string out = kBanner + LibraryLine("default.mtl", 2);
        for (int k = 0; k < 20; ++k) {
            std::string name = "p" + std::to_string(10 + k) + ".mtl";
            if (k == 10) {
                many.Write(name, BuildLibrary(c.middle));
                continue;
            }
            if (k == 11 && !c.after.empty()) {
                many.Write(name, BuildLibrary(c.after));
                continue;
            }
            if (k == 9) {
                // Read whole, with nothing to keep: its line is due all the same.
                many.Write(name, BuildLibrary({}));
                out += LibraryLine(name, 0);
                continue;
            }
            many.Write(name, BuildLibrary(Range(100 + 10 * static_cast<uint64_t>(k), 3, 1)));
            if (k < 10) {
                out += LibraryLine(name, 3);
            }
        }
        Folder before = many.Snapshot();
        RunOptions options;
        options.memoryLimit = 64ll << 20;
        RunResult run = RunTool(many.Path(), options);
        EXPECT_EQ(run.out, out);
        ExpectRefusal(run, "out of memory");
        EXPECT_SAME_FILES(many.Snapshot(), before);
    }
}

TEST_F(UnderMemoryLimit, RunningOutOfMemoryIsAFailureWithAMessage) {
    // One material whose 96 MiB of values cannot be held under the limit.
    folder.Write("huge.mtl", BuildLibrary(BigMaterials(5, 1, 1, size_t{96} << 20)));
    Folder before = folder.Snapshot();
    RunResult run = Run();
    EXPECT_EQ(run.out, kBanner + "default.mtl: 2 materials\n");
    ExpectRefusal(run, "out of memory");
    EXPECT_SAME_FILES(folder.Snapshot(), before);
}

}  // namespace
