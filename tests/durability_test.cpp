// What the real binary asks of the system while it replaces default.mtl,
// traced with strace: every byte of the new file written, then the file
// synced, closed and renamed over default.mtl, and only then the folder
// synced, so that after a crash default.mtl is the old library or the whole
// new one.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/merge_expectations.h"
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

TEST(Durability, NewFileSyncedBeforeTheRenameAndTheFolderAfterIt) {
    if (ToolRunsUnderWine()) {
        GTEST_SKIP() << "traces the system calls of a Linux binary";
    }
    ASSERT_TRUE(HaveStrace()) << "strace is needed (tools/install-deps.sh installs it)";
    TempFolder folder, traceFolder;
    Library base = Range(1, 50, 0);
    Library pack = Range(40, 3000, 1);  // several writes' worth
    folder.Write("default.mtl", BuildLibrary(base));
    folder.Write("pack.mtl", BuildLibrary(pack));
    const std::string log = traceFolder.PathOf("trace.log");
    RunOptions options;
    // LeakSanitizer cannot work under a tracer; a sanitized binary keeps its
    // other checks.
    const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
    options.runner = {"env", "ASAN_OPTIONS=" + std::string(sanitizerOptions != nullptr ? sanitizerOptions : "") +
                                 ":detect_leaks=0",
                      "strace", "-f", "-qq", "-s", "0", "-o", log, "-e",
                      "trace=open,openat,creat,write,writev,pwrite64,pwritev,pwritev2,fsync,fdatasync,"
                      "sync_file_range,syncfs,sync,close,rename,renameat,renameat2"};
    RunResult run = RunTool(folder.Path(), options);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const Bytes merged = Merged({base, pack});
    ASSERT_EQ(folder.Read("default.mtl"), merged);

    std::vector<Call> calls = ReadTrace(log);
    const std::string temporaryPrefix = "\"default.mtl.";
    long long fd = -1;
    size_t created = 0, lastWrite = 0, synced = 0, closed = 0, renamed = 0, folderOpened = 0, folderSynced = 0;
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
        } else if (renamed == 0 && IsOneOf(call.name, {"rename", "renameat", "renameat2"}) &&
                   call.arguments.find(temporaryPrefix) != std::string::npos) {
            EXPECT_NE(call.arguments.find("\"default.mtl\""), std::string::npos) << call.arguments;
            EXPECT_EQ(call.result, 0);
            renamed = k;
        } else if (renamed != 0 && folderOpened == 0 && IsOneOf(call.name, {"open", "openat"}) &&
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
    EXPECT_GT(renamed, closed) << "renamed over default.mtl only once synced and closed";
    EXPECT_GT(folderSynced, renamed) << "the folder is synced after the rename";
}

}  // namespace
