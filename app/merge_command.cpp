#include "merge_command.h"

#include "folder/sentences.h"

namespace {

// -h and /? too, as Windows programs and users have it.
bool IsHelp(const std::string& argument) { return argument == "--help" || argument == "-h" || argument == "/?"; }

// A lone "-" is a name; a path from the root ("/games") is a folder, for
// Windows as for other systems.
bool IsOption(const std::string& argument) { return (argument.size() > 1 && argument[0] == '-') || argument == "/?"; }

// An option that says what is done in the folder, instead of a merge.
bool IsModeOption(const std::string& argument) { return argument == "--restore" || argument == "--rebuild"; }

MergeCommand UsageError(const std::string& problem) {
    MergeCommand command;
    command.usageError = problem;
    return command;
}

}  // namespace

MergeCommand ParseMergeCommand(const std::vector<std::string>& arguments) {
    MergeCommand command;
    if (arguments.empty()) {
        return command;
    }
    const std::string& first = arguments[0];
    if (IsHelp(first) || first == "--version") {
        if (arguments.size() != 1) {
            return UsageError(sentences::TakesNoOtherArgument(first));
        }
        command.mode = IsHelp(first) ? MergeMode::Help : MergeMode::Version;
        return command;
    }
    std::vector<std::string> folders;
    bool optionsEnded = false, dashDash = false;
    for (size_t k = 0; k < arguments.size(); ++k) {
        const std::string& argument = arguments[k];
        if (!optionsEnded && argument == "--") {
            optionsEnded = dashDash = true;
        } else if (!optionsEnded && k == 0 && IsModeOption(argument)) {
            command.mode = argument == "--restore" ? MergeMode::Restore : MergeMode::Rebuild;
        } else if (!optionsEnded && IsModeOption(argument)) {
            if (k > 0 && arguments[0] == argument) {
                return UsageError(sentences::GivenTwice(argument));
            }
            return UsageError(k > 0 && IsModeOption(arguments[0]) ? sentences::NotTogether(arguments[0], argument)
                                                                  : sentences::MustComeFirst(argument));
        } else if (!optionsEnded && IsOption(argument)) {
            bool known = IsHelp(argument) || argument == "--version";
            return UsageError(known ? sentences::TakesNoOtherArgument(argument) : sentences::UnknownOption(argument));
        } else if (argument.empty()) {
            // An unset variable in a script ("%MODS%"): no folder at all,
            // never the one the script stands in.
            return UsageError(sentences::EmptyArgument("folder"));
        } else {
            folders.push_back(argument);
        }
    }
    if (folders.size() > 1) {
        return UsageError(sentences::OneFolderAtATime(folders.size()));
    }
    if (folders.empty() && dashDash) {
        return UsageError(sentences::FolderAfterDashDash());
    }
    command.folder = folders.empty() ? "" : folders[0];
    return command;
}
