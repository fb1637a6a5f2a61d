// What later runs make of the temporary files that killed runs left behind,
// on the system's own backend (under Wine for the Windows build): only names
// the replacement makes, only of processes gone from this machine; the old
// file of a run that died between its two renames becomes the backup at
// once, everything else is removed once nobody has touched it for an hour.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/file_replacement.h"
#include "platform/platform.h"
#include "tests/support/folder_comparison.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

unsigned long OwnProcessId() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

// The id of a process that has ended and been reaped.
unsigned long GoneProcessId() {
#ifdef _WIN32
    // This test program itself, running no test.
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=NoSuchTest";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &process)) {
        return 0;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return process.dwProcessId;
#else
    pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return static_cast<unsigned long>(child);
#endif
}

void Age(const TempFolder& folder, const std::string& name, std::chrono::minutes age) {
    fs::path path = fs::u8path(folder.PathOf(name));
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// The same for a folder, where the system lets its time be set (the C
// library of the Windows build sets the times of files only).
void AgeIfAllowed(const TempFolder& folder, const std::string& name, std::chrono::minutes age) {
    std::error_code ignored;
    fs::last_write_time(fs::u8path(folder.PathOf(name)), fs::file_time_type::clock::now() - age, ignored);
}

TEST(StaleTemporaries, OnlyOwnNamesOfGoneProcessesUntouchedForAnHour) {
    TempFolder folder;
    const unsigned long gone = GoneProcessId();
    const unsigned long self = OwnProcessId();
    ASSERT_NE(gone, 0ul);
    const std::string g = std::to_string(gone);
    struct Case {
        std::string name;
        int minutesOld;
        bool removed;
    };
    const std::vector<Case> cases = {
        {platform::TemporaryName("default.mtl", gone, 0), 61, true},
        {platform::TemporaryName("default.mtl", gone, 7), 24 * 60, true},
        // Touched within the hour: perhaps a run on another machine.
        {platform::TemporaryName("default.mtl", gone, 1), 50, false},
        // Its process still runs.
        {platform::TemporaryName("default.mtl", self, 0), 120, false},
        // Names the replacement does not make, or not for a temporary file:
        // another program's file it could not put back.
        {platform::SetAsideName("default.mtl", gone, 0), 120, false},
        {"default.mtl.0" + g + "-2.tmp", 120, false},
        {"default.mtl.+" + g + "-2.tmp", 120, false},
        {"default.mtl." + g + "-2.tmp.part", 120, false},
        {"default.mtl." + g + "-3.TMP", 120, false},
        {"default.mtl." + g + ".tmp", 120, false},
        {"default.mtl." + g + "-.tmp", 120, false},
        {"default.mtl.99999999999999999999999-0.tmp", 120, false},
        {"xdefault.mtl." + g + "-4.tmp", 120, false},
        {"stone.mtl." + g + "-0.tmp", 120, false},
        {"default.mtl", 120, false},
        {"stone.mtl", 120, false},
    };
    for (const Case& c : cases) {
        folder.Write(c.name, {'x'});
        Age(folder, c.name, std::chrono::minutes(c.minutesOld));
    }
    // Not a file.
    const std::string folderNamed = platform::TemporaryName("default.mtl", gone, 5);
    folder.MakeFolder(folderNamed);
    AgeIfAllowed(folder, folderNamed, std::chrono::minutes(120));
    {
        InFolder in(folder);
        platform::FinishKilledReplacements("default.mtl", "default.mtl.bak", "default.mtl.orig");
    }
    for (const Case& c : cases) {
        EXPECT_EQ(folder.Exists(c.name), !c.removed) << c.name;
    }
    EXPECT_TRUE(folder.Exists(folderNamed));
}

// A run that put its new file in default.mtl's place and died before it
// renamed the old one over default.mtl.bak left the old one under a
// temporary name of the backup: it becomes the backup, as the run would have
// made it, however fresh or old. While the run's new file is still there, it
// had replaced nothing: the second name is only the current default.mtl's,
// and goes with the new file once stale. But once the run has exchanged its
// new file with default.mtl, and until it removes it, the new file's name
// leads to the old file, the one kept (the same file, or a copy of the same
// bytes): that run had replaced default.mtl, and the name goes at once.
TEST(StaleTemporaries, TheFileAKilledRunKeptBecomesTheBackup) {
    const Bytes current = {'n', 'e', 'w'}, old = {'o', 'l', 'd'}, older = {'o', 'l', 'd', 'e', 'r'};
    const unsigned long gone = GoneProcessId();
    ASSERT_NE(gone, 0ul);
    const std::string kept = platform::TemporaryName("default.mtl.bak", gone, 1);
    const std::string fresh = platform::TemporaryName("default.mtl", gone, 0);
    // What the run's new file's name leads to, when it is still there.
    enum class NewName { Gone, TheNewFile, TheKeptFile, ACopyOfTheKeptFile };
    struct Case {
        const char* what;
        NewName newName;
        int minutesOld;
        bool keptIsRunning;  // the kept file is of a process still running
        std::map<std::string, Bytes> after;
    };
    const std::string running = platform::TemporaryName("default.mtl.bak", OwnProcessId(), 1);
    const std::map<std::string, Bytes> finished = {{"default.mtl", current}, {"default.mtl.bak", old}};
    const Case cases[] = {
        {"died between the renames", NewName::Gone, 0, false, finished},
        {"died between the renames, long ago", NewName::Gone, 24 * 60, false, finished},
        {"died before the renames",
         NewName::TheNewFile,
         0,
         false,
         {{"default.mtl", current}, {"default.mtl.bak", older}, {fresh, {'x'}}, {kept, old}}},
        {"died before the renames, an hour ago",
         NewName::TheNewFile,
         61,
         false,
         {{"default.mtl", current}, {"default.mtl.bak", older}}},
        {"died after the exchange", NewName::TheKeptFile, 0, false, finished},
        {"died after the exchange, a file of long ago", NewName::TheKeptFile, 24 * 60, false, finished},
        {"died after the exchange, the old file kept as a copy", NewName::ACopyOfTheKeptFile, 24 * 60, false, finished},
        {"still running",
         NewName::Gone,
         120,
         true,
         {{"default.mtl", current}, {"default.mtl.bak", older}, {running, old}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        folder.Write("default.mtl", current);
        folder.Write("default.mtl.bak", older);
        const std::string keptName = c.keptIsRunning ? running : kept;
        folder.Write(keptName, old);
        switch (c.newName) {
            case NewName::Gone: break;
            case NewName::TheNewFile: folder.Write(fresh, {'x'}); break;
            case NewName::TheKeptFile:
                fs::create_hard_link(fs::u8path(folder.PathOf(keptName)), fs::u8path(folder.PathOf(fresh)));
                break;
            case NewName::ACopyOfTheKeptFile: folder.Write(fresh, old); break;
        }
        Age(folder, keptName, std::chrono::minutes(c.minutesOld));
        if (c.newName != NewName::Gone) {
            Age(folder, fresh, std::chrono::minutes(c.minutesOld));
        }
        {
            InFolder in(folder);
            platform::FinishKilledReplacements("default.mtl", "default.mtl.bak", "default.mtl.orig");
        }
        EXPECT_SAME_FILES(folder.Snapshot(), c.after);
    }

    // A second name of default.mtl itself (made by hand, or its run's new
    // file removed) would only take the backup's place: it goes.
    TempFolder folder;
    folder.Write("default.mtl", current);
    folder.Write("default.mtl.bak", older);
    fs::create_hard_link(fs::u8path(folder.PathOf("default.mtl")), fs::u8path(folder.PathOf(kept)));
    {
        InFolder in(folder);
        platform::FinishKilledReplacements("default.mtl", "default.mtl.bak", "default.mtl.orig");
    }
    EXPECT_SAME_FILES(folder.Snapshot(),
                      (std::map<std::string, Bytes>{{"default.mtl", current}, {"default.mtl.bak", older}}));
}

TEST(StaleTemporaries, TheNameRuleIsTheReplacementsOwn) {
    unsigned long processId = 0;
    EXPECT_TRUE(platform::IsTemporaryName(platform::TemporaryName("DEFAULT.MTL", 4242, 17), "DEFAULT.MTL", processId));
    EXPECT_EQ(processId, 4242ul);
    EXPECT_FALSE(platform::IsTemporaryName(platform::TemporaryName("DEFAULT.MTL", 4242, 17), "default.mtl", processId));
    EXPECT_FALSE(platform::IsTemporaryName("default.mtl.4242-17.tmp", "default.mt", processId));
}

}  // namespace
