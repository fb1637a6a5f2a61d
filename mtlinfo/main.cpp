// mtlinfo: shows, without changing anything, how mtlmerge would read the
// libraries of a folder, why it would leave one out, what a library holds
// and which library's definition of a material wins.

#include <cstdio>
#include <new>

#include "command_line.h"
#include "exit_status.h"
#include "folder/sentences.h"
#include "modes.h"
#include "platform/platform.h"

namespace {

int Run(const CommandLine& command) {
    switch (command.mode) {
        case Mode::Folder: return ShowFolder();
        case Mode::Files: return CheckFiles(command.files);
        case Mode::List: return ListEntries(command.files[0]);
        case Mode::Conflicts: return ShowConflicts();
        case Mode::Help: platform::WriteOutput(sentences::MtlinfoHelp()); return kEveryLibraryRead;
        case Mode::Version: platform::WriteOutput(sentences::MtlinfoVersion(MTLINFO_VERSION)); return kEveryLibraryRead;
    }
    return kUsageError;
}

// A file named on the command line that is not there at all is a mistake
// of the command line ("/help", a name mistyped), as a folder that cannot be
// entered is for mtlmerge: said once on stderr, before anything is read.
// One that is there but cannot be read gets its verdict.
bool EveryNamedFileIsThere(const CommandLine& command) {
    if (command.mode != Mode::Files && command.mode != Mode::List) {
        return true;
    }
    for (const std::string& file : command.files) {
        platform::InputFile input = platform::OpenRegularFile(file.c_str());
        if (input.stream != nullptr) {
            std::fclose(input.stream);
        } else if (input.missing) {
            platform::WriteError(sentences::CannotOpenNamed(file, input.error));
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    platform::PrepareStandardStreams();
    int status;
    try {
        CommandLine command = ParseCommandLine(platform::CommandArguments(argc, argv), platform::FilesNamedBy);
        if (!command.usageError.empty()) {
            platform::WriteError(sentences::MtlinfoUsageError(command.usageError));
            status = kUsageError;
        } else {
            status = EveryNamedFileIsThere(command) ? Run(command) : kUsageError;
        }
    } catch (const std::bad_alloc&) {
        platform::WriteError(sentences::MtlinfoOutOfMemory());
        status = kLibraryLeftOut;
    }
    // What mtlinfo says is all it does: said only in part, it failed.
    if (platform::OutputFailed()) {
        status = status == kEveryLibraryRead ? kLibraryLeftOut : status;
        try {
            platform::WriteError(sentences::OutputNotWritten("mtlinfo", platform::OutputFailureWords()));
        } catch (const std::bad_alloc&) {
        }
    }
    platform::FinishConsole(sentences::KeyPrompt());
    return status;
}
