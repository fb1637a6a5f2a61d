// The driver in a window that closes with the program: a run that merges
// nothing says so, and names the folder, before the window goes; a run that
// merges says nothing more, and a run from a console or a script prints
// what it always printed.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/merge_driver.h"
#include "folder/sentences.h"
#include "platform/platform.h"
#include "tests/support/folder_comparison.h"
#include "tests/support/merge_expectations.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Runs the driver in `folder`, its standard output and error captured.
struct DriverRun {
    int status = -1;
    std::string out, err;
    std::string folderShown;  // the folder as the system names the current one there
};

DriverRun RunDriverIn(const TempFolder& folder, bool sayWhyNothingWasMerged) {
    fs::path before = fs::current_path();
    fs::current_path(fs::u8path(folder.Path()));
    DriverRun run;
    run.folderShown = fs::current_path().u8string();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run.status = RunMerge(sayWhyNothingWasMerged);
    platform::FlushOutput();
    run.out = testing::internal::GetCapturedStdout();
    run.err = testing::internal::GetCapturedStderr();
    fs::current_path(before);
    return run;
}

TEST(MergeDriver, InAWindowOfItsOwnARunThatMergesNothingSaysWhy) {
    const Bytes notALibrary = {'h', 'i', '\n'};
    const Bytes newer = LibraryBuilder().Header(0, 0, 58).Build();
    struct Case {
        const char* what;
        bool withDefault;
        int leftOut;         // libraries besides default.mtl, none valid
        bool text;           // and a text file, which the merge passes over in silence
        std::string notice;  // after the folder's name
    };
    const Case cases[] = {
        {"an empty folder", false, 0, false, "Nothing was merged: no material library in @.\n"},
        {"default.mtl alone", true, 0, false, "\nNothing was merged: no library besides default.mtl in @.\n"},
        {"default.mtl and a text file", true, 0, true, "\nNothing was merged: no library besides default.mtl in @.\n"},
        {"a text file alone", false, 0, true, "Nothing was merged: no material library in @.\n"},
        {"one library, not valid", true, 1, false,
         "\nNothing was merged: the library besides default.mtl in @ could not be read; mtlinfo says why.\n"},
        {"one library, not valid, without default.mtl", false, 1, true,
         "Nothing was merged: the library in @ could not be read; mtlinfo says why.\n"},
        {"three libraries, none valid", false, 3, false,
         "Nothing was merged: none of the 3 libraries in @ could be read; mtlinfo says why.\n"},
        {"three libraries, none valid, beside default.mtl", true, 3, true,
         "\nNothing was merged: none of the 3 libraries besides default.mtl in @ could be read; mtlinfo says "
         "why.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        std::string lines = kBanner;
        std::string named;
        if (c.withDefault) {
            folder.Write("default.mtl", BuildLibrary(Range(1, 2, 0)));
            lines += LibraryLine("default.mtl", 2);
        }
        for (int k = 0; k < c.leftOut; ++k) {
            const std::string name = "newer" + std::to_string(k) + ".mtl";
            folder.Write(name, newer);
            named += "mtlmerge: " + name + " was left out: version 58, this tool reads 57\n";
        }
        if (c.text) {
            folder.Write("notes.mtl", notALibrary);
        }
        const int status = c.leftOut > 0 ? 1 : 0;
        auto before = folder.Snapshot();
        DriverRun inWindow = RunDriverIn(folder, true);
        std::string notice = c.notice;
        notice.replace(notice.find('@'), 1, inWindow.folderShown);
        EXPECT_EQ(inWindow.out, lines + notice);
        EXPECT_EQ(inWindow.err, named);
        EXPECT_EQ(inWindow.status, status);
        DriverRun fromAConsole = RunDriverIn(folder, false);
        EXPECT_EQ(fromAConsole.out, lines);
        EXPECT_EQ(fromAConsole.err, named);
        EXPECT_EQ(fromAConsole.status, status);
        EXPECT_SAME_FILES(folder.Snapshot(), before);
    }

    // A run that merges has nothing more to say.
    TempFolder folder;
    folder.Write("pack.mtl", BuildLibrary(Range(1, 2, 0)));
    DriverRun merged = RunDriverIn(folder, true);
    EXPECT_EQ(merged.out, kBanner + LibraryLine("pack.mtl", 2) + MergeLine(2));
    EXPECT_EQ(merged.status, 0);
}

// The folder a run is in, when the system cannot tell it (one removed
// under the run), is shown as "." in every line that names it.
TEST(MergeDriver, AFolderTheSystemCannotNameIsShownAsADot) {
    // (The folder, then the sentence's full stop.)
    EXPECT_EQ(sentences::NothingMergedLine(0, true, ""), "Nothing was merged: no library besides default.mtl in ..\n");
    EXPECT_EQ(sentences::CannotListFolderLine(sentences::Program::Mtlinfo, "", "No such file or directory"),
              "mtlinfo: cannot list the folder .: No such file or directory\n");
    EXPECT_EQ(sentences::WaitingForAnotherRunLine(""), "mtlmerge: waiting for another run in . to end\n");
    EXPECT_EQ(sentences::WaitingForAnotherRunLine("/games/x\x1B"),
              "mtlmerge: waiting for another run in /games/x\\x1B to end\n");
}

}  // namespace
