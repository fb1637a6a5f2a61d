#include "folder/program_end.h"

#include <new>

#include "platform/console.h"

int EndOfProgram(sentences::Program program, int status, int done, int notDone) noexcept {
    if (platform::OutputFailed() && status == done) {
        status = notDone;
    }
    try {
        if (platform::OutputFailed()) {
            platform::WriteError(sentences::OutputNotWrittenLine(program, platform::OutputFailureWords()));
        }
        platform::FinishConsole(sentences::KeyPromptLine());
    } catch (const std::bad_alloc&) {
        // What was said stands; a prompt there is no memory for must not
        // turn it into a crash.
        platform::FlushOutput();
    }
    return status;
}
