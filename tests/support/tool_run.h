#pragma once

#include <chrono>
#include <string>
#include <vector>

// Runs the real mtlmerge binary in a folder and captures what it does. The
// binary is the one this build made, or the command in MTLMERGE_TOOL (words
// separated by spaces, so a runner may stand before the program).
// The tool starts with SIGXFSZ and SIGPIPE at their default actions, as a
// shell starts it: a file size limit or a reader gone kills it unless it
// ignores the signal itself. (The Windows build under Wine gets them
// ignored: Windows has no such signals.)
// Where the tool's standard output and error go.
enum class ToolStreams {
    Apart,         // each to a pipe of its own
    OnePipe,       // both to one pipe, as "2>&1 | ..." gives them (RunResult::out holds both)
    OneFile,       // both to one file, as "> log.txt 2>&1" gives them (RunResult::out holds the file)
    OutputFull,    // standard output to /dev/full, where every write fails
    OutputClosed,  // standard output closed
    OutputBroken,  // standard output to a pipe whose reader is gone, as "| head -1" leaves it
};

struct RunOptions {
    bool asNobody = false;         // run as the unprivileged user (needs root)
    long long fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes
    long long memoryLimit = -1;    // RLIMIT_AS in bytes
    long long stackLimit = -1;     // RLIMIT_STACK in bytes, which also sizes the stacks of its threads
    // Another program to run instead of mtlmerge, as words (see CommandWords).
    std::vector<std::string> command;
    std::vector<std::string> arguments;    // passed after the program's own words
    int umask = -1;                        // the umask it starts with; -1 keeps the test's
    std::vector<std::string> runner;       // words put before the tool's command (a tracer, say)
    std::vector<std::string> environment;  // "NAME=value" entries added to the tool's environment
    // When above 0: a run that takes longer is killed (SIGKILL), and its
    // result says it timed out.
    int timeoutSeconds = 0;
    ToolStreams streams = ToolStreams::Apart;
};

// Runner words that trace the tool with strace and `straceArguments`.
// LeakSanitizer cannot work under a tracer, so a sanitized binary runs
// without it and keeps its other checks.
std::vector<std::string> UnderStrace(const std::vector<std::string>& straceArguments);

// The words of the command in the environment variable `variable` when it is
// set and not empty, split at spaces, otherwise `builtBinary` alone.
std::vector<std::string> CommandWords(const char* variable, const std::string& builtBinary);

struct RunResult {
    int exitStatus = -1;  // -1 when the process was killed by a signal
    int signal = 0;
    std::string out;  // standard output, with CRLF line ends turned into LF
    std::string err;
    bool timedOut = false;  // killed after RunOptions::timeoutSeconds
};

RunResult RunTool(const std::string& folder, const RunOptions& options = {});

// A run started in the background, for tests that act while the tool works
// (signals, runs side by side). Its output waits in pipes until FinishTool.
struct RunningTool {
    int pid = -1;
    int outFd = -1;
    int errFd = -1;
    int timeoutSeconds = 0;  // counted from the start
    std::chrono::steady_clock::time_point started;
    int fileFd = -1;  // ToolStreams::OneFile: the file both streams go to
};

RunningTool StartTool(const std::string& folder, const RunOptions& options = {});
// Reads the output to its end, reaps the process and says what it did.
RunResult FinishTool(RunningTool& tool);

// The text with every CRLF turned into LF: Windows console lines made plain.
std::string WithoutCarriageReturns(const std::string& text);

// True when permission tests can run: they need root to switch users.
bool CanSwitchToNobody();

// Whether the kernel keeps a user from linking files it does not own
// (protected_hardlinks), which is how the tests make the old default.mtl one
// that may not be linked: user 65534 may write root's set-user-id file of
// mode 04666, but not link it.
bool LinksAreProtected();
