/*
 * Starts a program in a given folder with chosen streams, limits, user and environment, and
 * gathers its output and the way it ended. StartTool puts the words and the environment together,
 * makes the pipes and forks; the RunningTool it returns carries the descriptors, the pid and the
 * start time to FinishTool, which drains the pipes, then reaps the process. RunTool is the two in
 * a row. A started run must be handed to FinishTool once, since that closes its descriptors and
 * waits for its process.
 */
#include "tests/support/tool_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/support/under_wine.h"

std::vector<std::string> CommandWords(const char* variable, const std::string& builtBinary) {
    const char* configured = std::getenv(variable);
    std::string command = configured != nullptr && *configured != '\0' ? configured : builtBinary;
    std::vector<std::string> words;
    // Splits at any run of white space and knows no quotes: "wine  /b/x.exe" gives two words. With
    // the variable unset and `builtBinary` empty, the list is empty.
    std::istringstream split(command);
    for (std::string word; split >> word;) {
        words.push_back(word);
    }
    return words;
}

std::vector<std::string> UnderStrace(const std::vector<std::string>& straceArguments) {
    const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
    // These words go in front of the tool's own. The leak setting is appended because a later
    // option overrides an earlier one: "a=1" becomes "a=1:detect_leaks=0".
    std::vector<std::string> words = {
        "env", "ASAN_OPTIONS=" + std::string(sanitizerOptions != nullptr ? sanitizerOptions : "") + ":detect_leaks=0",
        "strace"};
    words.insert(words.end(), straceArguments.begin(), straceArguments.end());
    return words;
}

namespace {

std::vector<std::string> ToolCommand() { return CommandWords("MTLMERGE_TOOL", MTLMERGE_BINARY); }

// Reads both pipes to their end without letting either fill up. With a
// timeout, the process is killed once it has passed; true then.
bool Drain(int pid, std::chrono::steady_clock::time_point started, int timeoutSeconds, int outFd, int errFd,
           std::string& out, std::string& err) {
    // A descriptor is set to -1 once closed; poll skips negative ones, so the array needs no
    // shuffling.
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open = 2;
    auto deadline = started + std::chrono::seconds(timeoutSeconds);
    bool killed = false;
    while (open > 0) {
        int wait = -1;
        if (timeoutSeconds > 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // The deadline can pass twice: the first time kills the process, the second gives up
            // reading. With a timeout of 60, pipes still held by a grandchild are let go after
            // about 65 seconds.
            if (left.count() <= 0 && !killed) {
                kill(pid, SIGKILL);
                killed = true;
                // What the process started may hold the pipes: a few more
                // seconds for what is in them, then no more.
                deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                left = std::chrono::seconds(5);
            } else if (left.count() <= 0) {
                break;
            }
            // The cast dropped the fraction, so one is added to wake after the deadline: 1.7 ms
            // left count as 1, and poll waits 2.
            wait = static_cast<int>(left.count()) + 1;
        }
        int ready = poll(fds, 2, wait);
        // A wait that ran out or was interrupted brings no events; going round looks at the clock
        // again.
        if (ready <= 0) {
            continue;
        }
        for (int k = 0; k < 2; ++k) {
            // A pipe whose writers are gone may report POLLHUP without POLLIN; the read then
            // returns 0, which is how the end is noticed.
            if (fds[k].fd >= 0 && (fds[k].revents & (POLLIN | POLLHUP | POLLERR))) {
                char chunk[4096];
                ssize_t got = read(fds[k].fd, chunk, sizeof chunk);
                if (got > 0) {
                    sinks[k]->append(chunk, static_cast<size_t>(got));
                } else {
                    close(fds[k].fd);
                    fds[k].fd = -1;
                    --open;
                }
            }
        }
    }
    // Descriptors are still open here only when the reading was given up at the second deadline.
    for (pollfd& fd : fds) {
        if (fd.fd >= 0) {
            close(fd.fd);
        }
    }
    return killed;
}

// The build tree may lie where the unprivileged user cannot reach (a clone
// under /root, say), so runs as that user start a copy of the binary in a
// folder everyone may enter. Made once per program and test process, removed
// at its end.
std::string ProgramForNobody(const std::string& program) {
    static std::map<std::string, std::string> copies;
    // A program not seen before gets an empty entry, and the reference writes the finished path
    // back into the map for the next run.
    std::string& copy = copies[program];
    if (copy.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string folder = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/mtlmerge-tool-XXXXXX";
        if (mkdtemp(folder.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed for " + folder);
        }
        namespace fs = std::filesystem;
        // mkdtemp makes the folder with mode 0700, which would keep the unprivileged user out;
        // this opens it to 0755.
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
        copy = folder + "/" + fs::path(program).filename().string();
        fs::copy_file(program, copy);
        fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        static std::vector<std::string> toRemove;
        // An empty list means the handler is not registered yet. The list is static so that a
        // lambda without captures can reach it, and it is constructed before the registration, so
        // the handler runs before it is destroyed.
        if (toRemove.empty()) {
            std::atexit([] {
                std::error_code ignored;
                for (const std::string& made : toRemove) {
                    std::filesystem::remove_all(made, ignored);
                }
            });
        }
        toRemove.push_back(folder);
    }
    return copy;
}

}  // namespace

std::string WithoutCarriageReturns(const std::string& text) {
    std::string result;
    for (size_t k = 0; k < text.size(); ++k) {
        // Only a carriage return directly before a line feed is dropped: "a\r\r\nb" becomes
        // "a\r\nb", and a lone one stays.
        if (!(text[k] == '\r' && k + 1 < text.size() && text[k + 1] == '\n')) {
            result += text[k];
        }
    }
    return result;
}

bool CanSwitchToNobody() { return geteuid() == 0; }

bool LinksAreProtected() {
    std::ifstream protection("/proc/sys/fs/protected_hardlinks");
    int protectedLinks = 0;
    // A file that is missing or does not start with a number counts as no protection.
    return (protection >> protectedLinks) && protectedLinks == 1;
}

RunningTool StartTool(const std::string& folder, const RunOptions& options) {
    std::vector<std::string> command = options.command.empty() ? ToolCommand() : options.command;
    // Done before the runner and the arguments are added, while the single word is surely the
    // program. A command that brings its own runner words is left as it is.
    if (options.asNobody && command.size() == 1) {
        command[0] = ProgramForNobody(command[0]);
    }
    command.insert(command.end(), options.arguments.begin(), options.arguments.end());
    // The order is now runner, command, arguments: {"strace", "-f"}, {"/b/x"} and {"--restore"}
    // run as "strace -f /b/x --restore".
    command.insert(command.begin(), options.runner.begin(), options.runner.end());
    std::vector<char*> argv;
    for (std::string& word : command) {
        // These pointers lead into the strings of `command`, which must not change from here until
        // the exec.
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // Made before the fork: the child only execs. The entries given come
    // first, where a lookup finds them before any inherited one.
    std::vector<std::string> environment = options.environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.push_back(*entry);
    }
    // A second loop, because adding entries can move the strings and leave earlier pointers
    // dangling.
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    int outPipe[2], errPipe[2];
    // Close-on-exec, so that a second tool started beside this one does not
    // hold these pipes open.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    int fileFd = -1;
    if (options.streams == ToolStreams::OneFile) {
        // A file of no name, which goes with its last descriptor.
        std::string name = (std::filesystem::temp_directory_path() / "mtlmerge-streams-XXXXXX").string();
        fileFd = mkstemp(name.data());
        if (fileFd < 0) {
            throw std::runtime_error("mkstemp failed");
        }
        unlink(name.c_str());
    }
    pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    // The child tells its own failures by exit status: 124 for the broken pipe, 125 for the
    // folder, 126 for the user, 127 for the exec. It leaves by _exit, so that the handler which
    // removes the copied programs does not run in it.
    if (child == 0) {
        switch (options.streams) {
            case ToolStreams::Apart:
                dup2(outPipe[1], STDOUT_FILENO);
                dup2(errPipe[1], STDERR_FILENO);
                break;
            // Nothing writes to the error pipe here, so Drain finds its end as soon as the child's
            // copies are closed.
            case ToolStreams::OnePipe:
                dup2(outPipe[1], STDOUT_FILENO);
                dup2(outPipe[1], STDERR_FILENO);
                break;
            case ToolStreams::OneFile:
                // One open file for both, as a shell makes it: one position.
                dup2(fileFd, STDOUT_FILENO);
                dup2(fileFd, STDERR_FILENO);
                close(fileFd);
                break;
            case ToolStreams::OutputFull: {
                int full = open("/dev/full", O_WRONLY);
                dup2(full, STDOUT_FILENO);
                close(full);
                dup2(errPipe[1], STDERR_FILENO);
                break;
            }
            case ToolStreams::OutputClosed:
                close(STDOUT_FILENO);
                dup2(errPipe[1], STDERR_FILENO);
                break;
            case ToolStreams::OutputBroken: {
                int broken[2];
                if (pipe(broken) != 0) {
                    _exit(124);
                }
                // Without any reader left, a write to standard output raises SIGPIPE, or fails
                // with EPIPE where that is ignored.
                close(broken[0]);
                dup2(broken[1], STDOUT_FILENO);
                close(broken[1]);
                dup2(errPipe[1], STDERR_FILENO);
                break;
            }
        }
        close(outPipe[0]);
        close(outPipe[1]);
        close(errPipe[0]);
        close(errPipe[1]);
        int devNull = open("/dev/null", O_RDONLY);
        // A tool that reads its input meets the end at once instead of waiting on the test's own.
        dup2(devNull, STDIN_FILENO);
        // Whatever the test process inherited: that the tool survives a file
        // size limit or a reader gone must be its own doing. A Windows
        // program knows no signals; there a full disk or a broken pipe is a
        // failed write, which is what ignoring the signals gives it under
        // Wine.
        signal(SIGXFSZ, ToolRunsUnderWine() ? SIG_IGN : SIG_DFL);
        signal(SIGPIPE, ToolRunsUnderWine() ? SIG_IGN : SIG_DFL);
        // Zero is a real umask, and zero a real limit below, so only negative values mean unset.
        if (options.umask >= 0) {
            umask(static_cast<mode_t>(options.umask));
        }
        if (options.fileSizeLimit >= 0) {
            // Soft and hard limit are set alike, so an unprivileged tool cannot raise its own
            // again. A runner placed before the tool is under the same limits.
            rlimit limit = {static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.stackLimit >= 0) {
            rlimit limit = {static_cast<rlim_t>(options.stackLimit), static_cast<rlim_t>(options.stackLimit)};
            setrlimit(RLIMIT_STACK, &limit);
        }
        if (options.memoryLimit >= 0) {
            rlimit limit = {static_cast<rlim_t>(options.memoryLimit), static_cast<rlim_t>(options.memoryLimit)};
            setrlimit(RLIMIT_AS, &limit);
        }
        // The user goes last: once setuid has given up root, the groups could no longer be
        // changed.
        if (options.asNobody && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
            _exit(126);
        }
        // Entered as the final user, so a folder closed to that user ends the child with 125.
        if (chdir(folder.c_str()) != 0) {
            _exit(125);
        }
        // A program name without a slash is looked up in the PATH of the test process, not in the
        // one of `envp`.
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // The parent's write ends must go, or Drain would never see the end of either pipe.
    close(outPipe[1]);
    close(errPipe[1]);
    RunningTool tool;
    tool.pid = child;
    tool.outFd = outPipe[0];
    tool.errFd = errPipe[0];
    tool.timeoutSeconds = options.timeoutSeconds;
    // Time a test spends before FinishTool counts too, but the limit is enforced only in Drain:
    // nothing kills the tool until then.
    tool.started = std::chrono::steady_clock::now();
    tool.fileFd = fileFd;
    return tool;
}

RunResult FinishTool(RunningTool& tool) {
    RunResult result;
    // Drained before the wait: a process blocked on a full pipe would never end.
    result.timedOut =
        Drain(tool.pid, tool.started, tool.timeoutSeconds, tool.outFd, tool.errFd, result.out, result.err);
    int status = 0;
    while (waitpid(tool.pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error("waitpid failed");
        }
    }
    if (tool.fileFd >= 0) {
        // The child wrote through the same open file, so the position stands at the end of its
        // output and has to be put back first.
        lseek(tool.fileFd, 0, SEEK_SET);
        char chunk[4096];
        for (ssize_t got; (got = read(tool.fileFd, chunk, sizeof chunk)) > 0;) {
            result.out.append(chunk, static_cast<size_t>(got));
        }
        close(tool.fileFd);
    }
    // The caller's handle goes back to -1 everywhere, so it no longer names closed descriptors or
    // a reaped pid.
    tool = RunningTool();
    // A run killed by SIGKILL keeps exitStatus at -1 and gets that signal's number; a normal exit
    // leaves signal at 0.
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    // Done on the whole text, since a CRLF may fall across two chunks. The error text is left as
    // it came.
    result.out = WithoutCarriageReturns(result.out);
    return result;
}

RunResult RunTool(const std::string& folder, const RunOptions& options) {
    RunningTool tool = StartTool(folder, options);
    return FinishTool(tool);
}
