// What the real binaries ask of the system, traced with strace. While
// mtlmerge replaces default.mtl: every byte of the new file written, then the
// file synced and closed, the old file linked under a temporary name (and,
// the first time, copied as the original, synced, which takes its name
// without replacing anything), the new one renamed over default.mtl and the
// old one over default.mtl.bak, and only
// then the folder synced, so that after a crash default.mtl is the old
// library or the whole new one, and default.mtl.bak the older backup or the
// old library. And of the folder's entries only files are ever opened.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/merge_expectations.h"
#include "tests/support/mtlinfo_run.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"
#include "tests/support/under_wine.h"

namespace {

// One traced call: "openat(AT_FDCWD, "x", ...) = 3".
struct Call {
    std::string name;
    std::string arguments;
    long long result = -1;
};

std::vector<Call> ReadTrace(const std::string& path) {
    std::vector<Call> calls;
    std::ifstream log(path);
    for (std::string line; std::getline(log, line);) {
        // "<pid>  name(arguments) = result"; data is not printed (-s 0), so
        // the last " = " is the result's.
        size_t open = line.find('(');
        size_t equals = line.rfind(" = ");
        size_t close = line.rfind(')', equals);
        if (open == std::string::npos || equals == std::string::npos || close == std::string::npos) {
            continue;
        }
        size_t start = line.find_first_not_of("0123456789 ");
        Call call;
        call.name = line.substr(start, open - start);
        call.arguments = line.substr(open + 1, close - open - 1);
        call.result = std::atoll(line.c_str() + equals + 3);
        calls.push_back(call);
    }
    return calls;
}

// The descriptor a call works on, when its first argument is one.
long long FirstDescriptor(const Call& call) {
    return call.arguments.empty() || !isdigit(static_cast<unsigned char>(call.arguments[0]))
               ? -1
               : std::atoll(call.arguments.c_str());
}

bool IsOneOf(const std::string& name, std::initializer_list<const char*> names) {
    for (const char* candidate : names) {
        if (name == candidate) {
            return true;
        }
    }
    return false;
}

bool HaveStrace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// Runs the tool under strace, tracing `calls`, with the trace in `log`.
RunOptions Traced(const std::string& log, const std::string& calls) {
    RunOptions options;
    options.runner = UnderStrace({"-f", "-qq", "-s", "0", "-o", log, "-e", "trace=" + calls});
    return options;
}

TEST(TracedRun, OnlyFilesAreOpened) {
    // A folder, a link to one and a FIFO named *.mtl are listed as what they
    // are and never opened: opening a FIFO could wait for a writer, and
    // nothing but a file can be a library.
    if (ToolRunsUnderWine()) {
        GTEST_SKIP() << "traces the system calls of a Linux binary";
    }
    ASSERT_TRUE(HaveStrace()) << "strace is needed (tools/install-deps.sh installs it)";
    TempFolder folder, traceFolder;
    Library base = Range(1, 3, 0);
    Library pack = Range(3, 2, 1);
    folder.Write("default.mtl", BuildLibrary(base));
    folder.Write("pack.mtl", BuildLibrary(pack));
    folder.MakeFolder("dir.mtl");
    std::filesystem::create_directory_symlink("dir.mtl", folder.PathOf("dirlink.mtl"));
    folder.MakeFifo("pipe.mtl");
    const std::string log = traceFolder.PathOf("trace.log");
    const std::string opens = "open,openat,openat2,creat";
    const std::vector<std::string> notFiles = {"\"dir.mtl\"", "\"dirlink.mtl\"", "\"pipe.mtl\""};
    auto expectNoneOpened = [&](const char* tool) {
        std::vector<Call> calls = ReadTrace(log);
        bool packOpened = false;
        for (const Call& call : calls) {
            packOpened = packOpened || call.arguments.find("\"pack.mtl\"") != std::string::npos;
            for (const std::string& name : notFiles) {
                EXPECT_EQ(call.arguments.find(name), std::string::npos)
                    << tool << ": " << call.name << "(" << call.arguments << ")";
            }
        }
        EXPECT_TRUE(packOpened) << tool << ": the trace shows no library opened";
    };

    RunResult merge = RunTool(folder.Path(), Traced(log, opens));
    EXPECT_EQ(merge.out, kBanner + LibraryLine("default.mtl", 3) + LibraryLine("pack.mtl", 2) + MergeLine(4));
    EXPECT_EQ(merge.err, "");
    EXPECT_EQ(merge.exitStatus, 0);
    EXPECT_EQ(folder.Read("default.mtl"), Merged({base, pack}));
    expectNoneOpened("mtlmerge");

    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"--conflicts"}}) {
        RunResult info = RunMtlinfo(folder.Path(), arguments, Traced(log, opens));
        EXPECT_EQ(info.exitStatus, 0) << info.out << info.err;
        expectNoneOpened(arguments.empty() ? "mtlinfo" : "mtlinfo --conflicts");
    }
}

// A private default.mtl stays private in every file made of it: the new
// file and the original's copy are created with no bit beyond the owner's,
// whatever the umask allows, and get the file's mode before they hold a
// byte; none is ever open to another user on its way.
TEST(Durability, FilesMadeOfAPrivateLibraryArePrivateFromTheStart) {
    if (ToolRunsUnderWine()) {
        GTEST_SKIP() << "traces the system calls of a Linux binary";
    }
    ASSERT_TRUE(HaveStrace()) << "strace is needed (tools/install-deps.sh installs it)";
    for (unsigned mode : {0600u, 0640u}) {
        SCOPED_TRACE(::testing::Message() << "mode 0" << std::oct << mode);
        TempFolder folder, traceFolder;
        const Library base = Range(1, 3, 0), pack = Range(3, 2, 1);
        folder.Write("default.mtl", BuildLibrary(base));
        folder.SetMode("default.mtl", mode);
        folder.Write("pack.mtl", BuildLibrary(pack));
        const std::string log = traceFolder.PathOf("trace.log");
        RunOptions options = Traced(log, "open,openat,creat");
        options.umask = 0;
        RunResult run = RunTool(folder.Path(), options);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        size_t created = 0;
        for (const Call& call : ReadTrace(log)) {
            if (call.arguments.find("O_CREAT") == std::string::npos ||
                call.arguments.find("default.mtl") == std::string::npos) {
                continue;
            }
            ++created;
            const unsigned asked =
                static_cast<unsigned>(std::stoul(call.arguments.substr(call.arguments.rfind(", ") + 2), nullptr, 8));
            EXPECT_EQ(asked & ~0600u, 0u) << call.name << "(" << call.arguments << ")";
        }
        EXPECT_GE(created, 2u) << "the new file and the original's copy";
        for (const char* name : {"default.mtl", "default.mtl.bak", "default.mtl.orig"}) {
            struct stat info;
            ASSERT_EQ(stat(folder.PathOf(name).c_str(), &info), 0) << name;
            EXPECT_EQ(info.st_mode & 07777, mode) << name;
        }
    }
}

TEST(Durability, NewFileSyncedBeforeTheRenamesAndTheFolderAfterThem) {
    if (ToolRunsUnderWine()) {
        GTEST_SKIP() << "traces the system calls of a Linux binary";
    }
    ASSERT_TRUE(HaveStrace()) << "strace is needed (tools/install-deps.sh installs it)";
    TempFolder folder, traceFolder;
    Library base = Range(1, 50, 0);
    Library pack = Range(40, 3000, 1);  // several writes' worth
    folder.Write("default.mtl", BuildLibrary(base));
    folder.Write("default.mtl.bak", BuildLibrary(pack));  // an older backup
    folder.Write("pack.mtl", BuildLibrary(pack));
    const std::string log = traceFolder.PathOf("trace.log");
    RunResult run = RunTool(folder.Path(), Traced(log,
                                                  "open,openat,creat,write,writev,pwrite64,pwritev,pwritev2,fsync,"
                                                  "fdatasync,sync_file_range,syncfs,sync,close,rename,renameat,"
                                                  "renameat2,link,linkat"));
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const Bytes merged = Merged({base, pack});
    ASSERT_EQ(folder.Read("default.mtl"), merged);
    ASSERT_EQ(folder.Read("default.mtl.bak"), BuildLibrary(base));
    ASSERT_EQ(folder.Read("default.mtl.orig"), BuildLibrary(base));

    std::vector<Call> calls = ReadTrace(log);
    const std::string temporaryPrefix = "\"default.mtl.";
    long long fd = -1;
    size_t created = 0, lastWrite = 0, synced = 0, closed = 0, linked = 0, originalCreated = 0, originalSynced = 0,
           originalPlaced = 0, renamed = 0, keptRenamed = 0, folderOpened = 0, folderSynced = 0;
    long long originalFd = -1;
    long long bytesWritten = 0;
    for (size_t k = 0; k < calls.size(); ++k) {
        const Call& call = calls[k];
        if (fd < 0) {
            if (IsOneOf(call.name, {"open", "openat", "creat"}) &&
                call.arguments.find(temporaryPrefix) != std::string::npos &&
                call.arguments.find(".tmp\"") != std::string::npos && call.result >= 0) {
                fd = call.result;
                created = k;
            }
            continue;
        }
        if (closed == 0 && FirstDescriptor(call) == fd) {
            if (IsOneOf(call.name, {"write", "writev", "pwrite64", "pwritev", "pwritev2"})) {
                EXPECT_EQ(synced, 0u) << "written after the sync";
                bytesWritten += call.result;
                lastWrite = k;
            } else if (IsOneOf(call.name, {"fsync", "fdatasync"}) && synced == 0) {
                EXPECT_EQ(call.result, 0);
                synced = k;
            } else if (call.name == "close") {
                closed = k;
            }
        } else if (linked == 0 && IsOneOf(call.name, {"link", "linkat"})) {
            EXPECT_NE(call.arguments.find("\"default.mtl\""), std::string::npos) << call.arguments;
            EXPECT_NE(call.arguments.find("\"default.mtl.bak."), std::string::npos) << call.arguments;
            EXPECT_EQ(call.result, 0);
            linked = k;
        } else if (originalCreated == 0 && IsOneOf(call.name, {"open", "openat", "creat"}) &&
                   call.arguments.find("\"default.mtl.orig.") != std::string::npos && call.result >= 0) {
            // The folder has no original yet: the old file is kept as that
            // too, a copy synced to the disk, given its name without
            // replacing anything.
            originalCreated = k;
            originalFd = call.result;
        } else if (originalSynced == 0 && call.name == "fsync" && FirstDescriptor(call) == originalFd) {
            EXPECT_EQ(call.result, 0);
            originalSynced = k;
        } else if (originalPlaced == 0 && call.arguments.find("RENAME_NOREPLACE") != std::string::npos) {
            EXPECT_NE(call.arguments.find("\"default.mtl.orig\""), std::string::npos) << call.arguments;
            EXPECT_EQ(call.result, 0);
            originalPlaced = k;
        } else if (renamed == 0 && IsOneOf(call.name, {"rename", "renameat", "renameat2"}) &&
                   call.arguments.find(temporaryPrefix) != std::string::npos) {
            // Exchanged, so that what comes out of default.mtl's place can be
            // checked to be the file read.
            EXPECT_NE(call.arguments.find("\"default.mtl\""), std::string::npos) << call.arguments;
            EXPECT_NE(call.arguments.find("RENAME_EXCHANGE"), std::string::npos) << call.arguments;
            EXPECT_EQ(call.result, 0);
            renamed = k;
        } else if (renamed != 0 && keptRenamed == 0 && IsOneOf(call.name, {"rename", "renameat", "renameat2"})) {
            EXPECT_NE(call.arguments.find(temporaryPrefix), std::string::npos) << call.arguments;
            EXPECT_NE(call.arguments.find("\"default.mtl.bak\""), std::string::npos) << call.arguments;
            EXPECT_EQ(call.result, 0);
            keptRenamed = k;
        } else if (keptRenamed != 0 && folderOpened == 0 && IsOneOf(call.name, {"open", "openat"}) &&
                   call.arguments.find("\".\"") != std::string::npos && call.result >= 0) {
            folderOpened = k;
            fd = call.result;  // the folder's descriptor from here on
        } else if (folderOpened != 0 && call.name == "fsync" && FirstDescriptor(call) == fd) {
            folderSynced = k;
            break;
        }
    }
    ASSERT_GT(created, 0u) << "no temporary file was created";
    EXPECT_EQ(bytesWritten, static_cast<long long>(merged.size())) << "every byte went to the temporary file";
    EXPECT_GT(synced, lastWrite) << "the new file is synced after its last write";
    EXPECT_GT(closed, synced);
    EXPECT_GT(linked, closed) << "the old file is linked once the new one is whole";
    EXPECT_GT(originalCreated, linked);
    EXPECT_GT(originalSynced, originalCreated);
    EXPECT_GT(originalPlaced, originalSynced) << "the original is whole on the disk before it takes its name";
    EXPECT_GT(renamed, originalPlaced) << "renamed over default.mtl only once synced and closed, and the old file "
                                          "linked and kept as the original";
    EXPECT_GT(keptRenamed, renamed) << "the old file becomes default.mtl.bak right after";
    EXPECT_GT(folderSynced, keptRenamed) << "the folder is synced after both renames";
}

}  // namespace
