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
        case Mode::Folder: return ShowFolder(command.json);
        case Mode::Files: return CheckFiles(command.files, command.json);
        case Mode::List: return ListEntries(command.files[0], command.json);
        case Mode::Conflicts: return ShowConflicts(command.json);
        case Mode::Help: platform::WriteOutput(sentences::MtlinfoHelp()); return kEveryLibraryRead;
        case Mode::Version: platform::WriteOutput(sentences::MtlinfoVersion(MTLINFO_VERSION)); return kEveryLibraryRead;
    }
    return kUsageError;
}

// Makes what the command line names the system's: a folder given is entered,
// as if mtlinfo had been started in it (a folder dropped onto mtlinfo.exe),
// and a lone name that is a folder is such a folder. A file named that is
// not there at all is a mistake of the command line ("/help", a name
// mistyped), as a folder that cannot be entered is, for mtlmerge too: said
// once on stderr, before anything is read; false then. One that is there
// but cannot be read gets its verdict.
bool TakeArguments(CommandLine& command) {
    if (command.mode == Mode::Files && command.files.size() == 1 && command.asGiven[0]) {
        platform::InputFile input = platform::OpenRegularFile(command.files[0].c_str());
        if (input.stream != nullptr) {
            std::fclose(input.stream);
        } else if (input.notRegular == platform::EntryKind::Folder) {
            command.mode = Mode::Folder;
        }
    }
    if (command.mode == Mode::Conflicts && !command.files.empty() &&
        platform::InspectPath(command.files[0].c_str()).kind == platform::PathKind::RegularFile) {
        // A pack named, or dropped, where its folder belongs.
        platform::WriteError(sentences::ConflictsLooksAtAFolder(command.files[0]));
        return false;
    }
    if (command.mode == Mode::Folder || command.mode == Mode::Conflicts) {
        std::string why;
        if (!command.files.empty() && !platform::EnterFolder(command.files[0], why)) {
            platform::WriteError(sentences::MtlinfoCannotEnterFolder(command.files[0], why));
            return false;
        }
        return true;
    }
    if (command.mode != Mode::Files && command.mode != Mode::List) {
        return true;
    }
    for (const std::string& file : command.files) {
        platform::InputFile input = platform::OpenRegularFile(file.c_str());
        if (input.stream != nullptr) {
            std::fclose(input.stream);
        } else if (input.missing) {
            platform::WriteError(sentences::MtlinfoFileError(file, sentences::CannotBeOpened(input.error)));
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
        CommandLine command = ParseCommandLine(platform::CommandArguments(argc, argv),
                                               platform::OptionsMayStartWithASlash(), platform::FilesNamedBy);
        if (!command.usageError.empty()) {
            platform::WriteError(sentences::MtlinfoUsageError(command.usageError));
            status = kUsageError;
        } else {
            status = TakeArguments(command) ? Run(command) : kUsageError;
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
