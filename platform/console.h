#pragma once

// Console output of both programs, and the console window of their own that
// a double click opens.

#include <string>

namespace platform {

// Called first thing in a program. A standard stream the program was started
// without (closed by its caller) is given the null device, so that no file
// the program opens takes its place and receives its lines; standard output
// then counts as not written. A broken pipe does not end the program: the
// write fails and is counted as not written. (A Windows program started
// without any console or handles has nobody to write to: that is no
// failure.)
void PrepareStandardStreams();

// Console output: UTF-8 text to standard output or standard error. What
// goes to standard output is held back (by a buffer of the program's own on
// POSIX systems, by the C library's stream on Windows) until enough has
// gathered, FlushOutput is called, a line goes to standard error or the run
// ends; a Windows console window is written at once. Standard error is
// written at once, after what standard output holds, so that lines keep
// their order when both go to one file or pipe. On Windows a console shows
// every character, whatever its code page; output redirected to a file or
// pipe is in the console's output code page when that is UTF-8 (chcp
// 65001), otherwise in the ANSI code page ("?" for what it cannot hold), with
// CRLF line ends.
void WriteOutput(const std::string& text);
void FlushOutput() noexcept;
void WriteError(const std::string& text);
// UTF-8 to standard output as it is, whatever any code page says (a console
// window still shows every character): for output that programs read.
void WriteUtf8Output(const std::string& text);

// Flushes standard output and tells whether anything written to it did not
// go out (a full disk, a closed pipe, an I/O error). Allocates nothing.
bool OutputFailed() noexcept;
// The system's words for the first such failure.
std::string OutputFailureWords();

enum class LineStream { Output, Error };

// A line for standard output or error made ready while there is memory, for
// when there is none left: Write allocates nothing.
class ReadyLine {
public:
    explicit ReadyLine(LineStream stream);
    ~ReadyLine();
    ReadyLine(const ReadyLine&) = delete;
    ReadyLine& operator=(const ReadyLine&) = delete;

    // Makes `text` (UTF-8) the line. Throws std::bad_alloc, keeping the
    // line made before.
    void Prepare(const std::string& text);
    bool Ready() const;
    // Writes the line, if one was made, after what standard output holds.
    void Write() const noexcept;

private:
    struct Line;
    LineStream stream;
    Line* line = nullptr;
};

// Whether the program runs in a console window that closes as it ends and
// that a person can see: on Windows, when the console belongs to this
// process alone (it was opened for it, by a double click say), input and
// output are that console and its window is visible. Never elsewhere.
bool ConsoleClosesWithProgram();

// Called once at the end of a run, after all output. When the console
// closes with the program (ConsoleClosesWithProgram), it asks for a key
// with `keyPrompt` before the window closes.
void FinishConsole(const std::string& keyPrompt);

}  // namespace platform
