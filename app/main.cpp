// mtlmerge: merges the material libraries of a folder into its default.mtl.

#include <new>

#include "folder/program_end.h"
#include "folder/sentences.h"
#include "merge_command.h"
#include "merge_driver.h"
#include "merge_status.h"
#include "out_of_memory.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "restore_driver.h"

namespace {

int Run(const MergeCommand& command) {
    if (!command.filesGiven.empty()) {
        platform::WriteError(sentences::MergesAFolderLine(command.filesGiven));
        return kMergeUsageError;
    }
    if (!command.usageError.empty()) {
        platform::WriteError(sentences::UsageErrorLine(sentences::Program::Mtlmerge, command.usageError));
        return kMergeUsageError;
    }
    switch (command.mode) {
        case MergeMode::Help: platform::WriteOutput(sentences::MergeHelpLines()); return kMergeDone;
        case MergeMode::Version:
            platform::WriteOutput(sentences::VersionLine(sentences::Program::Mtlmerge, MTLMERGE_VERSION));
            return kMergeDone;
        case MergeMode::Merge:
        case MergeMode::Restore:
        case MergeMode::Rebuild: break;
    }
    // A folder given (or dropped onto the program) is merged as if the
    // program had been started in it.
    std::string why;
    if (!command.folder.empty() && !platform::EnterFolder(command.folder, why)) {
        platform::WriteError(sentences::CannotEnterFolderLine(sentences::Program::Mtlmerge, command.folder, why));
        return kMergeUsageError;
    }
    if (command.mode == MergeMode::Restore) {
        return RestoreBackup();
    }
    if (command.mode == MergeMode::Rebuild) {
        return RebuildFromOriginal();
    }
    // In a window that closes with the program, a run that merged nothing
    // says why; a console or a script gets the lines it always got.
    return RunMerge(platform::ConsoleClosesWithProgram());
}

}  // namespace

int main(int argc, char** argv) {
    platform::PrepareStandardStreams();
    int status;
    try {
        status = Run(ParseMergeCommand(platform::CommandArguments(argc, argv), platform::OptionsMayStartWithASlash(),
                                       [](const std::string& argument) {
                                           return platform::InspectPath(argument.c_str()).kind ==
                                                  platform::PathKind::RegularFile;
                                       }));
    } catch (const std::bad_alloc&) {
        // Out of memory reading the command line or answering it: nothing
        // was touched. (A merge and a restore say so themselves.)
        SayOutOfMemory();
        status = kMergeNotDone;
    }
    return EndOfProgram(sentences::Program::Mtlmerge, status, kMergeDone, kMergeNotDone);
}
