// mtlinfo: shows, without changing anything, how mtlmerge would read the
// libraries of a folder, why it would leave one out, what a library holds
// and which library's definition of a material wins.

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

}  // namespace

int main(int argc, char** argv) {
    CommandLine command = ParseCommandLine(platform::CommandArguments(argc, argv), platform::FilesNamedBy);
    int status;
    if (!command.usageError.empty()) {
        platform::WriteError(sentences::MtlinfoUsageError(command.usageError));
        status = kUsageError;
    } else {
        try {
            status = Run(command);
        } catch (const std::bad_alloc&) {
            platform::WriteError(sentences::MtlinfoOutOfMemory());
            status = kLibraryLeftOut;
        }
    }
    platform::FinishConsole(sentences::KeyPrompt());
    return status;
}
