#pragma once

// The Windows test programs (tests/windows_programs/), run beside the
// Windows build of the tools under Wine, in the same Wine prefix: the folder
// that holds them is named by MTLMERGE_WINDOWS_TEST_PROGRAMS, and they run
// through the runner of MTLMERGE_TOOL (wine).

#include <string>
#include <vector>

#include "tests/support/tool_run.h"

// Whether the tools under test are the Windows build with the test programs
// at hand. A test of Windows behaviour skips when this is false and the
// tools are not run under Wine; under Wine the test programs must be there.
bool WindowsTestProgramsAvailable();

// The words that run the Windows test program `name` ("hold_without_sharing").
std::vector<std::string> WindowsTestProgram(const std::string& name);

// How a Windows program started under Wine names an absolute POSIX path:
// through Wine's drive Z:, which shows the whole file system.
std::string WindowsPathOf(const std::string& posixPath);

// How the tool under test names an absolute POSIX path: as it stands, or
// under Wine through drive Z:.
std::string AsToolNamesIt(const std::string& posixPath);

// The Windows path of the program that a tool command runs: the last word
// of "wine /build/mtlmerge.exe".
std::string WindowsProgramOf(const std::vector<std::string>& command);

// The command line `commandLine` run exactly as it stands, as cmd hands the
// line a user typed to a program (the C run-time's rules then split it), by
// the Windows test program run_command_line, with the output captured.
// With `newConsole` the command gets a console of its own (without a
// window) while its output still goes to the test: output redirected from
// a console, whose code page counts.
RunResult RunCommandLine(const std::string& folder, const std::string& commandLine, bool newConsole = false);

// A file of a folder held open with share mode 0, as an antivirus scan or
// an unfinished copy holds it, for the lifetime of this object (or until
// Release). Construction returns once the file is held.
class FileHeldWithoutSharing {
public:
    // Sharing::Read lets others read it; ReadAndWrite read and write it,
    // but not delete or rename it, as a program that has the file open for
    // editing does; All read, write and delete it.
    enum class Sharing { None, Read, ReadAndWrite, All };
    // With `asSoonAsItOpens`, `name` is a pattern ("*", "?"), and the first
    // file that matches is held as soon as it can be opened, as an on-access
    // scanner holds a file once its writer closes it: construction returns
    // once the holder looks for it, and Held says when it holds it.
    FileHeldWithoutSharing(const std::string& folder, const std::string& name, Sharing sharing = Sharing::None,
                           bool asSoonAsItOpens = false);
    ~FileHeldWithoutSharing();
    FileHeldWithoutSharing(const FileHeldWithoutSharing&) = delete;
    FileHeldWithoutSharing& operator=(const FileHeldWithoutSharing&) = delete;

    // What the system tells another program that opens the file meanwhile
    // (its words for a sharing violation), without the full stop at the
    // end, as the tools print a system's reason.
    const std::string& Refusal() const { return refusal; }

    // Lets the file go and waits for the holder to end; true when it ended
    // well.
    bool Release();

    // Waits until the file is held; false when the holder could not hold it
    // (the file went first).
    bool Held();

private:
    int pid = -1;
    int inputFd = -1;
    int outputFd = -1;
    std::string name;
    std::string refusal;
};
