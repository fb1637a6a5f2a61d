// System calls of the real binaries made to fail with strace's fault
// injection (the call is not made; it returns the error): an interruption
// (EINTR) or a resource briefly unavailable (EAGAIN) at any one call is tried
// again and changes nothing at all; calls that keep failing end the run with
// the system's words and nothing changed; a folder that cannot be listed is
// named; a folder sync that fails is told, with the files in place.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/folder_comparison.h"
#include "tests/support/merge_expectations.h"
#include "tests/support/mtlinfo_run.h"
#include "tests/support/sanitized_build.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"
#include "tests/support/under_wine.h"

namespace {

using Folder = std::map<std::string, Bytes>;

// A folder with a backup to keep and to put back: default.mtl, an older
// default.mtl.bak and two packs; and, to rebuild from, an original without
// one of default.mtl's materials.
const Library kBase = Range(1, 6, 0);
const Library kOlder = Range(3, 2, 5);
const Library kPackA = Range(4, 5, 1);
const Library kPackB = Range(20, 3, 2);
const Library kOriginal = Range(2, 2, 3);

// A pack of a few MiB, which takes more than one read.
Library LargePack() {
    Library materials = Range(40, 28, 4);
    for (MaterialSpec& material : materials) {
        material.params.push_back({9, Bytes(100 * 1024, static_cast<unsigned char>(material.id))});
    }
    return materials;
}

// `merged`: default.mtl holds the merge already, which the merge compares
// with and writes nothing. `large`: with a pack of a few MiB too.
void Fill(const TempFolder& folder, bool merged = false, bool withOriginal = false, bool large = false) {
    if (large) {
        folder.Write("c.mtl", BuildLibrary(LargePack()));
    }
    const Bytes merge = large ? Merged({kBase, kPackA, kPackB, LargePack()}) : Merged({kBase, kPackA, kPackB});
    folder.Write("default.mtl", merged ? merge : BuildLibrary(kBase));
    if (withOriginal) {
        folder.Write("default.mtl.orig", BuildLibrary(kOriginal));
    }
    folder.Write("default.mtl.bak", BuildLibrary(kOlder));
    folder.Write("a.mtl", BuildLibrary(kPackA));
    folder.Write("b.mtl", BuildLibrary(kPackB));
}

// A command of one of the programs.
struct Command {
    const char* what;
    bool mtlinfo;
    std::vector<std::string> arguments;
    bool merged = false;        // on a folder whose default.mtl holds the merge
    bool withOriginal = false;  // on a folder with an original
    bool large = false;         // with a pack of a few MiB
};

const Command kCommands[] = {
    {"merge", false, {}},
    {"merge of the same bytes", false, {}, true},
    {"restore", false, {"--restore"}},
    {"rebuild", false, {"--rebuild"}, false, true},
    {"mtlinfo", true, {}},
    {"mtlinfo --conflicts", true, {"--conflicts"}},
    {"mtlinfo --list", true, {"--list", "a.mtl"}},
};

// What a run did: its output, status and the folder after it.
struct Seen {
    RunResult run;
    Folder after;
    size_t injected = 0;  // calls the tracer made fail

    bool SameAs(const Seen& other) const {
        return run.out == other.run.out && run.err == other.run.err && run.exitStatus == other.run.exitStatus &&
               run.signal == other.run.signal && after == other.after;
    }
};

std::string Described(const Seen& seen) {
    return "status " + std::to_string(seen.run.exitStatus) + ", signal " + std::to_string(seen.run.signal) +
           ", stderr \"" + seen.run.err + "\", stdout \"" + seen.run.out + "\"";
}

bool HaveStrace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// Counts the calls strace says it made fail.
size_t InjectedIn(const std::string& log) {
    std::ifstream file(log);
    size_t count = 0;
    for (std::string line; std::getline(file, line);) {
        count += line.find("(INJECTED)") != std::string::npos ? 1 : 0;
    }
    return count;
}

// A run of `command` on a folder made by `fill`, with the calls of `calls`
// (strace's names and classes) failing with `error` from their `when`-th on
// as strace's "when" says ("3": the third only; "3+": from the third on).
class FaultyRun {
public:
    FaultyRun(const Command& command, const std::string& calls, const std::string& error, const std::string& when,
              std::vector<std::string> extraRunner = {}) {
        Fill(folder, command.merged, command.withOriginal, command.large);
        RunOptions options;
        options.runner = std::move(extraRunner);
        if (!calls.empty()) {
            const std::vector<std::string> tracer = {"strace",
                                                     "-f",
                                                     "-qq",
                                                     "-o",
                                                     Log(),
                                                     "-e",
                                                     "trace=" + calls,
                                                     "-e",
                                                     "inject=" + calls + ":error=" + error + ":when=" + when};
            options.runner.insert(options.runner.end(), tracer.begin(), tracer.end());
        }
        options.arguments = command.arguments;
        options.timeoutSeconds = 60;
        if (command.mtlinfo) {
            options.command = CommandWords("MTLINFO_TOOL", MTLINFO_BINARY);
        }
        tool = StartTool(folder.Path(), options);
    }

    Seen Finish() {
        Seen seen;
        seen.run = FinishTool(tool);
        seen.after = folder.Snapshot();
        seen.injected = InjectedIn(Log());
        return seen;
    }

    std::string FolderPath() const { return std::filesystem::canonical(folder.Path()).string(); }

private:
    std::string Log() const { return logs.PathOf("trace.log"); }

    TempFolder folder, logs;
    RunningTool tool;
};

Seen RunFaulty(const Command& command, const std::string& calls, const std::string& error, const std::string& when,
               std::string* folderPath = nullptr, std::vector<std::string> extraRunner = {}) {
    FaultyRun run(command, calls, error, when, std::move(extraRunner));
    if (folderPath != nullptr) {
        *folderPath = run.FolderPath();
    }
    return run.Finish();
}

class FailingSystemCalls : public ::testing::Test {
protected:
    void SetUp() override {
        if (ToolRunsUnderWine() || kSanitizedBuild) {
            GTEST_SKIP() << "injects into the system calls of a plain Linux binary";
        }
        ASSERT_TRUE(HaveStrace()) << "strace is needed (tools/install-deps.sh installs it)";
    }
};

// The calls that can be interrupted or refused for a moment, by strace's
// names: reading and writing, opening, examining, listing and closing
// files, flushing them to the disk, linking, renaming (also without
// replacing) and removing them, setting a mode, locking the folder.
const char* const kCalls[] = {"read",       "pread64", "write",  "openat",    "close",
                              "fsync",      "link",    "rename", "renameat2", "%stat,%fstat,%lstat",
                              "getdents64", "unlink",  "fchmod", "flock"};

// Every such call, one at a time, fails once with EINTR, and once with
// EAGAIN: each run ends exactly as a run without faults, for each command.
TEST_F(FailingSystemCalls, EachCallInterruptedOnceChangesNothing) {
    for (const Command& command : kCommands) {
        const Seen clean = RunFaulty(command, "", "", "");
        ASSERT_EQ(clean.run.timedOut, false) << command.what;
        for (const char* calls : kCalls)
            for (const char* error : {"EINTR", "EAGAIN"}) {
                // A few runs at a time, until a point lies past the last call.
                size_t points = 0;
                bool pastTheLast = false;
                for (int first = 1; !pastTheLast && first < 400; first += 8) {
                    std::vector<std::unique_ptr<FaultyRun>> runs;
                    for (int n = first; n < first + 8; ++n) {
                        runs.push_back(std::make_unique<FaultyRun>(command, calls, error, std::to_string(n)));
                    }
                    for (size_t k = 0; k < runs.size(); ++k) {
                        Seen seen = runs[k]->Finish();
                        if (seen.injected == 0) {
                            pastTheLast = true;
                            continue;
                        }
                        ++points;
                        EXPECT_TRUE(seen.SameAs(clean))
                            << command.what << ", " << calls << " call " << first + static_cast<int>(k)
                            << " fails with " << error << ": " << Described(seen)
                            << "; without faults: " << Described(clean);
                    }
                }
                std::printf("%s: %zu %s calls failed once with %s\n", command.what, points, calls, error);
            }
    }
}

// A call that fails every time is tried a bounded number of times: the run
// ends (nothing waits for ever), says what was not done with the system's
// words, and changes nothing. (Every write failing leaves nothing to say
// anything with, and every close failing is every close done.)
TEST_F(FailingSystemCalls, CallsThatKeepFailingEndTheRunSayingWhy) {
    struct Case {
        const char* calls;
        const char* error;
        const char* words;
        bool keepingTheOriginal = false;  // a call made only to keep the original
    };
    const Case cases[] = {
        {"read", "EINTR", "Interrupted system call"},
        {"read", "EAGAIN", "Resource temporarily unavailable"},
        {"openat", "EINTR", "Interrupted system call"},
        {"fsync", "EAGAIN", "Resource temporarily unavailable"},
        {"link", "EINTR", "Interrupted system call"},
        {"rename", "EINTR", "Interrupted system call"},
        {"getdents64", "EAGAIN", "Resource temporarily unavailable"},
        {"flock", "EINTR", "Interrupted system call"},
        {"renameat2", "EAGAIN", "Resource temporarily unavailable", true},
    };
    for (const Command& command : kCommands) {
        if (command.mtlinfo || command.merged) {
            continue;
        }
        const bool keepsAnOriginal = command.arguments.empty() && !command.withOriginal;
        TempFolder unchanged;
        Fill(unchanged, command.merged, command.withOriginal);
        for (const Case& c : cases) {
            if (c.keepingTheOriginal && !keepsAnOriginal) {
                continue;
            }
            SCOPED_TRACE(::testing::Message() << command.what << ", every " << c.calls << " failing with " << c.error);
            Seen seen = RunFaulty(command, c.calls, c.error, "1+");
            EXPECT_FALSE(seen.run.timedOut);
            EXPECT_GT(seen.injected, 0u);
            EXPECT_EQ(seen.run.exitStatus, 1);
            EXPECT_NE(seen.run.err.find(c.words), std::string::npos) << seen.run.err;
            EXPECT_EQ(seen.run.err.rfind("mtlmerge: ", 0), 0u) << seen.run.err;
            EXPECT_SAME_FILES(seen.after, unchanged.Snapshot());
        }
    }
}

// A file system without the rename that replaces nothing (EINVAL), and one
// that allows no links either: the original is kept all the same, by the
// next way the system offers, and the merge ends as it does anywhere. Those
// ways replace nothing either, as the platform's own test of them shows
// when it runs there.
TEST_F(FailingSystemCalls, TheOriginalIsKeptWhereTheFileSystemHasNoRenameThatReplacesNothing) {
    const Command& merge = kCommands[0];
    const Seen clean = RunFaulty(merge, "", "", "");
    ASSERT_EQ(clean.run.exitStatus, 0) << clean.run.err;
    ASSERT_EQ(clean.after.count("default.mtl.orig"), 1u);
    struct Case {
        const char* what;
        std::vector<std::string> injections;
        const char* namedBy;  // the call that gives the original its name
    };
    const Case cases[] = {
        {"no such rename", {"-e", "inject=renameat2:error=EINVAL"}, "link("},
        {"no such rename, and no links",
         {"-e", "inject=renameat2:error=EINVAL", "-e", "inject=link:error=EPERM"},
         "rename("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder logs;
        std::vector<std::string> tracer = {
            "strace", "-f", "-qq", "-o", logs.PathOf("log"), "-e", "trace=renameat2,link,rename"};
        tracer.insert(tracer.end(), c.injections.begin(), c.injections.end());
        Seen seen = RunFaulty(merge, "", "", "", nullptr, tracer);
        EXPECT_TRUE(seen.SameAs(clean)) << Described(seen) << "; without faults: " << Described(clean);
        std::ifstream log(logs.PathOf("log"));
        std::string named;
        for (std::string line; std::getline(log, line);) {
            if (line.find("\"default.mtl.orig\") = 0") != std::string::npos) {
                named += line + "\n";
            }
        }
        EXPECT_NE(named.find(c.namedBy), std::string::npos) << named;

        TempFolder where, platformLogs;
        RunOptions placing;
        placing.runner = {"strace", "-f", "-qq", "-o", platformLogs.PathOf("log"), "-e", "trace=renameat2,link"};
        placing.runner.insert(placing.runner.end(), c.injections.begin(), c.injections.end());
        placing.command = {PLATFORM_TESTS_BINARY, "--gtest_filter=SystemReplacement.PlacingAFileReplacesNothing"};
        placing.timeoutSeconds = 60;
        RunResult placed = RunTool(where.Path(), placing);
        EXPECT_EQ(placed.exitStatus, 0) << placed.out;
        EXPECT_GT(InjectedIn(platformLogs.PathOf("log")), 0u);
    }
}

// An original whose name cannot even be examined may be there or not: the
// first merge would go on without its way back, and no later run would make
// one. A merge is refused before anything is written, with the system's
// words, and mtlinfo foretells it. Only the calls that examine
// default.mtl.orig fail.
TEST_F(FailingSystemCalls, AnOriginalThatCannotBeExaminedIsRefused) {
    const Command& merge = kCommands[0];
    const Command& info = kCommands[4];
    const Seen clean = RunFaulty(merge, "", "", "");
    ASSERT_EQ(clean.run.exitStatus, 0) << clean.run.err;
    struct Case {
        const char* error;
        const char* words;
    };
    const Case cases[] = {
        {"EIO", "Input/output error"}, {"EACCES", "Permission denied"}, {"ENOMEM", "Cannot allocate memory"}};
    TempFolder unchanged;
    Fill(unchanged);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const std::string refusal = std::string("its original default.mtl.orig cannot be examined: ") + c.words + "\n";
        for (const Command* command : {&merge, &info}) {
            TempFolder logs;
            const std::string calls = "%stat,%lstat,%fstat";
            Seen seen = RunFaulty(*command, "", "", "", nullptr,
                                  {"strace", "-f", "-qq", "-o", logs.PathOf("log"), "-P", "default.mtl.orig", "-e",
                                   "trace=" + calls, "-e", "inject=" + calls + ":error=" + c.error});
            EXPECT_GT(InjectedIn(logs.PathOf("log")), 0u);
            EXPECT_EQ(seen.run.exitStatus, 1);
            if (command == &merge) {
                EXPECT_EQ(seen.run.out, clean.run.out);
                EXPECT_EQ(seen.run.err, "mtlmerge: default.mtl left unchanged: " + refusal);
            } else {
                const std::string foretold = "\ndefault.mtl would be left unchanged: " + refusal;
                EXPECT_GE(seen.run.out.size(), foretold.size());
                EXPECT_EQ(seen.run.out.substr(seen.run.out.size() - std::min(foretold.size(), seen.run.out.size())),
                          foretold);
            }
            EXPECT_SAME_FILES(seen.after, unchanged.Snapshot());
        }
    }
}

// A folder that cannot be listed, whatever the reason, is never taken for
// an empty one: the program names it with the system's words, exits with 1
// and changes nothing. The listing fails opening the folder, examining it,
// or reading its entries; for good, or when too many files are open.
TEST_F(FailingSystemCalls, AFolderThatCannotBeListedIsNamed) {
    struct Case {
        const char* calls;
        const char* error;
        const char* when;
        const char* words;
    };
    const Case cases[] = {
        {"openat", "EIO", "1", "Input/output error"},
        {"openat", "EINTR", "1+", "Interrupted system call"},
        {"%fstat", "ENOSPC", "1", "No space left on device"},
        {"%fstat", "EIO", "1", "Input/output error"},
        {"getdents64", "EIO", "1", "Input/output error"},
        {"getdents64", "EDQUOT", "1", "Disk quota exceeded"},
        {"getdents64", "EIO", "2", "Input/output error"},  // after the first entries
        {"getdents64", "EAGAIN", "1+", "Resource temporarily unavailable"},
    };
    for (const Command& command : kCommands) {
        if (command.arguments.size() == 2) {
            continue;  // --list FILE lists no folder
        }
        const std::string program = command.mtlinfo ? "mtlinfo" : "mtlmerge";
        // A merge or a rebuild has said its banner by then; a restore and
        // mtlinfo nothing.
        const bool restore = command.arguments == std::vector<std::string>{"--restore"};
        const std::string out = command.mtlinfo || restore ? "" : kBanner;
        TempFolder unchanged;
        Fill(unchanged, command.merged, command.withOriginal);
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << command.what << ", " << c.calls << " " << c.when << ", " << c.error);
            std::string folder;
            Seen seen = RunFaulty(command, c.calls, c.error, c.when, &folder);
            EXPECT_GT(seen.injected, 0u);
            EXPECT_EQ(seen.run.out, out);
            EXPECT_EQ(seen.run.err, program + ": cannot list the folder " + folder + ": " + c.words + "\n");
            EXPECT_EQ(seen.run.exitStatus, 1);
            EXPECT_SAME_FILES(seen.after, unchanged.Snapshot());
        }
        // For real: no descriptor left to open the folder with.
        SCOPED_TRACE(::testing::Message() << command.what << ", three descriptors at most");
        std::string folder;
        Seen seen = RunFaulty(command, "", "", "", &folder, {"prlimit", "--nofile=3"});
        EXPECT_EQ(seen.run.out, out);
        EXPECT_EQ(seen.run.err, program + ": cannot list the folder " + folder + ": Too many open files\n");
        EXPECT_EQ(seen.run.exitStatus, 1);
        EXPECT_SAME_FILES(seen.after, unchanged.Snapshot());
    }
}

// A folder on a file system that locks no folder (NFS and the like: the
// lock is not supported, or no lock is left) is worked in unguarded, as if
// it had been locked: each command ends as it does where locking works.
TEST_F(FailingSystemCalls, AFolderThatCannotBeLockedIsWorkedInUnguarded) {
    for (const Command& command : kCommands) {
        if (command.mtlinfo) {
            continue;  // it changes nothing, and takes no lock
        }
        const Seen clean = RunFaulty(command, "", "", "");
        ASSERT_EQ(clean.run.exitStatus, 0) << command.what << ": " << clean.run.err;
        for (const char* error : {"EOPNOTSUPP", "ENOLCK", "ENOSYS", "EINVAL", "EBADF"}) {
            Seen seen = RunFaulty(command, "flock", error, "1+");
            EXPECT_GT(seen.injected, 0u) << command.what;
            EXPECT_TRUE(seen.SameAs(clean)) << command.what << ", the lock failing with " << error << ": "
                                            << Described(seen) << "; without faults: " << Described(clean);
        }
    }
}

// A read that fails, wherever it falls (in a library's header, its entries,
// at its end, or in the comparison that would find default.mtl already the
// merge), is never taken for the bytes it would have read: the library is
// named as not read, or default.mtl left unchanged because it cannot be
// read, and the run fails; or, where only the comparison could not read,
// default.mtl is replaced by the merge as if it differed.
TEST_F(FailingSystemCalls, AFailedReadIsNeverTakenForTheBytesItWouldHaveRead) {
    // Libraries of one read, and a pack whose last read is not its first.
    Command large = kCommands[0], largeMerged = kCommands[1];
    large.large = largeMerged.large = true;
    for (const Command& command : {kCommands[0], kCommands[1], large, largeMerged}) {
        const Seen clean = RunFaulty(command, "", "", "");
        ASSERT_EQ(clean.run.exitStatus, 0) << command.what << ": " << clean.run.err;
        TempFolder unchanged;
        Fill(unchanged, command.merged, command.withOriginal, command.large);
        size_t points = 0;
        for (int n = 1; n < 200; ++n) {
            SCOPED_TRACE(::testing::Message() << command.what << ", read " << n << " fails with EIO");
            Seen seen = RunFaulty(command, "read,pread64", "EIO", std::to_string(n));
            if (seen.injected == 0) {
                break;
            }
            ++points;
            const std::string& err = seen.run.err;
            if (seen.run.exitStatus == 0) {
                // Only the comparison's read may fail so: default.mtl was
                // written as the merge, the old file (the same bytes) kept.
                EXPECT_TRUE(command.merged) << Described(seen);
                EXPECT_EQ(err, "");
                EXPECT_EQ(seen.after.at("default.mtl"), clean.after.at("default.mtl"));
                EXPECT_EQ(seen.after.at("default.mtl.bak"), clean.after.at("default.mtl")) << "nothing was written";
                continue;
            }
            EXPECT_EQ(seen.run.exitStatus, 1);
            EXPECT_NE(err.find(": Input/output error\n"), std::string::npos) << err;
            EXPECT_EQ(err.find("Input/output error"), err.rfind("Input/output error")) << err;
            if (err.find("default.mtl left unchanged") != std::string::npos) {
                EXPECT_EQ(seen.after, unchanged.Snapshot());
            }
        }
        EXPECT_GT(points, 4u) << command.what;
    }
}

// Once the renames are done, a folder that cannot be opened or synced to
// make them durable is told, and the run exits with 1; the files are in
// place, as the line says. For a merge, a restore and a rebuild.
TEST_F(FailingSystemCalls, AFolderSyncThatFailsIsToldWithTheFilesInPlace) {
    for (const Command& command : kCommands) {
        if (command.mtlinfo || command.merged) {
            continue;
        }
        const Seen clean = RunFaulty(command, "", "", "");
        ASSERT_EQ(clean.run.exitStatus, 0) << clean.run.err;
        // The folder is synced by the last fsync of a run, and opened for it
        // by its last openat.
        auto last = [&command](const char* call) {
            TempFolder logs;
            RunOptions options;
            options.runner = {"strace", "-f", "-qq", "-o", logs.PathOf("log"), "-e", std::string("trace=") + call};
            options.arguments = command.arguments;
            TempFolder folder;
            Fill(folder, command.merged, command.withOriginal);
            RunTool(folder.Path(), options);
            std::ifstream log(logs.PathOf("log"));
            size_t calls = 0;
            for (std::string line; std::getline(log, line);) {
                calls += line.find(call) != std::string::npos ? 1 : 0;
            }
            return std::to_string(calls);
        };
        struct Case {
            const char* call;
            const char* error;
            const char* words;
        };
        const Case cases[] = {{"fsync", "EIO", "Input/output error"}, {"openat", "EMFILE", "Too many open files"}};
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << command.what << ", the folder's " << c.call << " fails with " << c.error);
            Seen seen = RunFaulty(command, c.call, c.error, last(c.call));
            EXPECT_EQ(seen.injected, 1u);
            EXPECT_EQ(seen.run.out, clean.run.out);
            EXPECT_EQ(seen.run.err,
                      std::string("mtlmerge: default.mtl was replaced, but the folder could not be synced, "
                                  "so the change may not survive a crash: ") +
                          c.words + "\n");
            EXPECT_EQ(seen.run.exitStatus, 1);
            EXPECT_EQ(seen.after, clean.after);
        }
    }
}

}  // namespace
