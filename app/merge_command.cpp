#include "merge_command.h"

#include "folder/command_options.h"
#include "folder/sentences.h"

namespace {

const std::vector<const char*> kOptions = command_options::WithCommonOptions({"--restore", "--rebuild"});

// An option that says what is done in the folder, instead of a merge.
bool IsModeOption(const std::string& option) { return option == "--restore" || option == "--rebuild"; }

MergeCommand UsageError(const std::string& problem) {
    MergeCommand command;
    command.usageError = problem;
    return command;
}

}  // namespace

MergeCommand ParseMergeCommand(const std::vector<std::string>& arguments, bool slashOptions,
                               const NamesAFile& namesAFile) {
    MergeCommand command;
    if (arguments.empty()) {
        return command;
    }
    // Each argument as the option it stands for, "" for a name; the lines
    // show what was typed.
    std::vector<std::string> options;
    for (const std::string& argument : arguments) {
        options.push_back(command_options::OptionOf(argument, kOptions, slashOptions));
    }
    const std::string& first = arguments[0];
    if (command_options::IsHelp(options[0]) || options[0] == "--version") {
        if (arguments.size() != 1) {
            return UsageError(sentences::TakesNoOtherArgumentWords(first));
        }
        command.mode = command_options::IsHelp(options[0]) ? MergeMode::Help : MergeMode::Version;
        return command;
    }
    std::vector<std::string> folders;
    bool optionsEnded = false, dashDash = false;
    for (size_t k = 0; k < arguments.size(); ++k) {
        const std::string& argument = arguments[k];
        const std::string& option = options[k];
        if (!optionsEnded && argument == "--") {
            optionsEnded = dashDash = true;
        } else if (!optionsEnded && k == 0 && IsModeOption(option)) {
            command.mode = option == "--restore" ? MergeMode::Restore : MergeMode::Rebuild;
        } else if (!optionsEnded && IsModeOption(option)) {
            if (options[0] == option) {
                return UsageError(sentences::GivenTwiceWords(argument));
            }
            return UsageError(IsModeOption(options[0]) ? sentences::NotTogetherWords(first, argument)
                                                       : sentences::MustComeFirstWords(argument));
        } else if (!optionsEnded && !option.empty()) {
            return UsageError(sentences::TakesNoOtherArgumentWords(argument));
        } else if (!optionsEnded && command_options::LooksLikeAnOption(argument)) {
            return UsageError(sentences::UnknownOptionWords(argument));
        } else if (argument.empty()) {
            // An unset variable in a script ("%MODS%"): no folder at all,
            // never the one the script stands in.
            return UsageError(sentences::EmptyArgumentWords("folder"));
        } else {
            folders.push_back(argument);
        }
    }
    // Packs dropped onto the program, or named, in place of their folder:
    // said as such, not as a folder that cannot be entered.
    for (const std::string& folder : folders) {
        if (namesAFile(folder)) {
            command.filesGiven.push_back(folder);
        }
    }
    if (!command.filesGiven.empty()) {
        return command;
    }
    if (folders.size() > 1) {
        return UsageError(sentences::OneFolderAtATimeWords(folders.size()));
    }
    if (folders.empty() && dashDash) {
        return UsageError(sentences::FolderAfterDashDashWords());
    }
    command.folder = folders.empty() ? "" : folders[0];
    return command;
}
