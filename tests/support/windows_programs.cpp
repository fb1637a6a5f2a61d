/*
 * Runs Windows test programs through the runner words that stand before the tool in MTLMERGE_TOOL,
 * and turns POSIX paths into the names Windows programs use. A single command line goes through
 * RunTool, whereas holding a file takes a child process steered by two pipes: it reports on its
 * output, and the end of its input tells it to let go. The pid and the descriptors of a holder
 * become -1 once given up, which is how Held and Release know what is already done.
 */
#include "tests/support/windows_programs.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "tests/support/tool_run.h"
#include "tests/support/under_wine.h"

namespace {

std::string ProgramsFolder() {
    const char* folder = std::getenv("MTLMERGE_WINDOWS_TEST_PROGRAMS");
    return folder != nullptr ? folder : "";
}

// The runner words of the tool under test: all of MTLMERGE_TOOL but its
// program.
std::vector<std::string> Runner() {
    std::vector<std::string> words = CommandWords("MTLMERGE_TOOL", "");
    // "wine /b/x.exe" leaves {"wine"}. A program without a runner leaves an empty list, just as an
    // unset variable does.
    if (!words.empty()) {
        words.pop_back();
    }
    return words;
}

}  // namespace

bool WindowsTestProgramsAvailable() {
    if (!ToolRunsUnderWine()) {
        return false;
    }
    // An incomplete setup under Wine throws instead of returning false, so the tests do not skip
    // unnoticed.
    if (ProgramsFolder().empty() || Runner().empty()) {
        throw std::runtime_error(
            "under Wine, MTLMERGE_WINDOWS_TEST_PROGRAMS must name the folder of the Windows test programs and "
            "MTLMERGE_TOOL the runner and the program");
    }
    return true;
}

std::vector<std::string> WindowsTestProgram(const std::string& name) {
    std::vector<std::string> words = Runner();
    words.push_back(ProgramsFolder() + "/" + name + ".exe");
    return words;
}

std::string WindowsPathOf(const std::string& posixPath) {
    // "/tmp/a" becomes "Z:\tmp\a". The path must be absolute, as a relative one would be taken
    // from the drive's current folder.
    std::string path = "Z:" + posixPath;
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
    return path;
}

std::string AsToolNamesIt(const std::string& posixPath) {
    return ToolRunsUnderWine() ? WindowsPathOf(posixPath) : posixPath;
}

std::string WindowsProgramOf(const std::vector<std::string>& command) {
    if (command.empty()) {
        throw std::runtime_error("no tool command");
    }
    return WindowsPathOf(command.back());
}

RunResult RunCommandLine(const std::string& folder, const std::string& commandLine, bool newConsole) {
    RunOptions options;
    options.command = WindowsTestProgram("run_command_line");
    // The environment carries the line as it stands: arguments would be
    // quoted anew on their way.
    options.environment = {"MTLMERGE_COMMAND_LINE=" + commandLine};
    if (newConsole) {
        options.environment.push_back("MTLMERGE_NEW_CONSOLE=1");
    }
    return RunTool(folder, options);
}

FileHeldWithoutSharing::FileHeldWithoutSharing(const std::string& folder, const std::string& name, Sharing sharing,
                                               bool asSoonAsItOpens) {
    std::vector<std::string> command = WindowsTestProgram("hold_without_sharing");
    switch (sharing) {
        case Sharing::None: break;
        case Sharing::Read: command.push_back("--share-read"); break;
        case Sharing::ReadAndWrite: command.push_back("--share-read-write"); break;
        case Sharing::All: command.push_back("--share-all"); break;
    }
    if (asSoonAsItOpens) {
        command.push_back("--as-soon-as-it-opens");
    }
    // No shell stands between, so execvp passes a pattern such as "*" on unexpanded.
    command.push_back(name);
    std::vector<char*> argv;
    for (std::string& word : command) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    int input[2], output[2];
    // Close-on-exec matters for the input pipe above all: a program started later that inherited
    // its write end would keep the holder's input open, and Release would wait for it.
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // Standard error stays the test's, so that a holder's complaint shows.
        dup2(input[0], STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        if (chdir(folder.c_str()) != 0) {
            _exit(125);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // With the child's ends closed here, a holder that dies shows up as the end of its output
    // instead of a read that never returns.
    close(input[0]);
    close(output[1]);
    inputFd = input[1];
    outputFd = output[0];
    this->name = name;
    if (asSoonAsItOpens) {
        std::string line;
        char c = 0;
        // Read byte by byte, so that whatever follows this line stays in the pipe for Held.
        while (read(outputFd, &c, 1) > 0 && c != '\n') {
            line += c;
        }
        if (line.rfind("looking", 0) != 0) {
            // A constructor that throws gets no destructor call, so the child has to be ended and
            // reaped here.
            Release();
            throw std::runtime_error("hold_without_sharing does not look for " + name);
        }
        return;
    }
    if (!Held()) {
        Release();
        throw std::runtime_error("hold_without_sharing could not hold " + name);
    }
}

bool FileHeldWithoutSharing::Held() {
    // The answer was read earlier; a refusal text on record means the file was held.
    if (outputFd < 0) {
        return !refusal.empty();
    }
    // The one line it writes once the file is held; the end of its output
    // before that means it could not hold the file.
    std::string line;
    char c = 0;
    while (read(outputFd, &c, 1) > 0 && c != '\n') {
        line += c;
    }
    close(outputFd);
    outputFd = -1;
    const std::string held = "held: ";
    // A line cut short by the end of the output fails this comparison as well.
    if (line.compare(0, held.size(), held) != 0) {
        return false;
    }
    refusal = line.substr(held.size());
    // "held: Sharing violation.\r" leaves "Sharing violation": the carriage return goes first,
    // then the full stop.
    while (!refusal.empty() && (refusal.back() == '\r' || refusal.back() == '.' || refusal.back() == ' ')) {
        refusal.pop_back();
    }
    return true;
}

FileHeldWithoutSharing::~FileHeldWithoutSharing() { Release(); }

bool FileHeldWithoutSharing::Release() {
    // A second call returns false, whatever the first one returned.
    if (pid < 0) {
        return false;
    }
    // The end of its input is its signal to let go.
    close(inputFd);
    inputFd = -1;
    if (outputFd >= 0) {
        close(outputFd);
        outputFd = -1;
    }
    int status = 0;
    // Only an interrupted wait is repeated.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    // A holder that was killed, or never started and left with 125 or 127, counts as not ended
    // well.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
