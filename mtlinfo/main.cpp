// mtlinfo: shows, without changing anything, how mtlmerge would read the
// libraries of a folder, why it would leave one out, what a library holds
// and which library's definition of a material wins.

#include <cstdio>
#include <new>

#include "command_line.h"
#include "exit_status.h"
#include "folder/program_end.h"
#include "folder/sentences.h"
#include "modes.h"
#include "platform/platform.h"

namespace {

// Saying that mtlinfo ran out of memory must not need memory: the line is
// made before main, while there is some.
platform::ReadyLine outOfMemoryLine(platform::LineStream::Error);
[[maybe_unused]] const bool outOfMemoryLineMade = [] {
    try {
        outOfMemoryLine.Prepare(sentences::MtlinfoOutOfMemoryLine());
    } catch (const std::bad_alloc&) {
    }
    return true;
}();

int Run(const CommandLine& command) {
    switch (command.mode) {
        case Mode::Folder: return ShowFolder(command.json);
        case Mode::Files: return CheckFiles(command.files, command.json);
        case Mode::List: return ListEntries(command.files[0], command.json);
        case Mode::Conflicts: return ShowConflicts(command.json);
        case Mode::Help: platform::WriteOutput(sentences::MtlinfoHelpLines()); return kAllWouldBeDone;
        case Mode::Version:
            platform::WriteOutput(sentences::VersionLine(sentences::Program::Mtlinfo, MTLINFO_VERSION));
            return kAllWouldBeDone;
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
    // Examined, not opened: a folder that may not be read is a folder all
    // the same, which cannot be entered or listed.
    if (command.mode == Mode::Files && command.files.size() == 1 && command.asGiven[0] &&
        platform::InspectPath(command.files[0].c_str()).kind == platform::PathKind::Folder) {
        command.mode = Mode::Folder;
    }
    if (command.mode == Mode::Conflicts && !command.files.empty() &&
        platform::InspectPath(command.files[0].c_str()).kind == platform::PathKind::RegularFile) {
        // A pack named, or dropped, where its folder belongs.
        platform::WriteError(sentences::ConflictsLooksAtAFolderLine(command.files[0]));
        return false;
    }
    if (command.mode == Mode::Folder || command.mode == Mode::Conflicts) {
        std::string why;
        if (!command.files.empty() && !platform::EnterFolder(command.files[0], why)) {
            platform::WriteError(sentences::CannotEnterFolderLine(sentences::Program::Mtlinfo, command.files[0], why));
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
            platform::WriteError(sentences::WasNotReadLine(sentences::Program::Mtlinfo, file, input.error));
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
            platform::WriteError(sentences::UsageErrorLine(sentences::Program::Mtlinfo, command.usageError));
            status = kUsageError;
        } else {
            status = TakeArguments(command) ? Run(command) : kUsageError;
        }
    } catch (const std::bad_alloc&) {
        outOfMemoryLine.Write();
        status = kSomethingWouldNotBeDone;
    }
    // What mtlinfo says is all it does: said only in part, it failed.
    return EndOfProgram(sentences::Program::Mtlinfo, status, kAllWouldBeDone, kSomethingWouldNotBeDone);
}
