/*
 * Sorts the arguments in one pass into at most one mode option, the JSON flag and plain names,
 * then lets the chosen mode decide how many names it takes and whether they are expanded. The
 * first mistake ends the parse with a result that carries only its message, so usageError has to
 * be looked at before mode.
 */
#include "command_line.h"

#include "folder/command_options.h"
#include "folder/sentences.h"

namespace {

const std::vector<const char*> kOptions = command_options::WithCommonOptions({"--json", "--list", "--conflicts"});

// Starts from a fresh CommandLine, so nothing parsed earlier survives: mode reads Folder and json
// false even when --json came first.
CommandLine UsageError(const std::string& message) {
    CommandLine command;
    command.usageError = message;
    return command;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments, bool slashOptions,
                             const FileExpansion& filesNamedBy) {
    CommandLine command;
    std::string modeOption;  // the option that chose the mode, if one did
    std::string modeTyped;   // that option as it was typed, for the lines
    std::vector<std::string> names;
    bool optionsEnded = false, dashDash = false;
    for (const std::string& argument : arguments) {
        // Once "--" was seen the option stays empty, so a later "--list", or a second "--", ends
        // up among the names.
        const std::string option = optionsEnded ? "" : command_options::OptionOf(argument, kOptions, slashOptions);
        if (!optionsEnded && argument == "--") {
            optionsEnded = dashDash = true;
        } else if (option == "--json") {
            // A way of saying it, which goes with any mode, anywhere.
            if (command.json) {
                return UsageError(sentences::GivenTwiceWords(argument));
            }
            command.json = true;
        } else if (!option.empty()) {
            // Only mode options must precede the names: "a.mtl --json" passes because its branch
            // comes earlier, "a.mtl --list" is refused.
            if (!names.empty()) {
                return UsageError(sentences::CannotFollowFileNamesWords(argument));
            }
            // Help and the version stand alone.
            if ((command_options::IsHelp(option) || option == "--version") && arguments.size() != 1) {
                return UsageError(sentences::TakesNoOtherArgumentWords(argument));
            }
            // The same mode option given twice is refused here too.
            if (!modeOption.empty()) {
                return UsageError(sentences::NotTogetherWords(modeTyped, argument));
            }
            modeOption = option;
            modeTyped = argument;
        } else if (!optionsEnded && command_options::LooksLikeAnOption(argument)) {
            return UsageError(sentences::UnknownOptionWords(argument));
        } else if (argument.empty()) {
            // An unset variable of a script: no file, and not the folder
            // the script stands in.
            return UsageError(sentences::EmptyArgumentWords("file or folder"));
        } else {
            names.push_back(argument);
        }
    }
    if (command_options::IsHelp(modeOption) || modeOption == "--version") {
        command.mode = command_options::IsHelp(modeOption) ? Mode::Help : Mode::Version;
        return command;
    }
    if (modeOption == "--conflicts") {
        if (names.size() > 1) {
            return UsageError(sentences::OneFolderAtATimeWords(names.size()));
        }
        command.mode = Mode::Conflicts;
        command.files = names;
        return command;
    }
    if (modeOption == "--list") {
        if (names.size() != 1) {
            return UsageError(sentences::TakesOneFileNameWords(modeTyped));
        }
        command.mode = Mode::List;
        command.files = filesNamedBy(names[0]);
        if (command.files.size() != 1) {
            return UsageError(sentences::PatternNamesMoreThanOneWords(modeTyped, names[0], command.files.size()));
        }
        return command;
    }
    if (names.empty()) {
        // A bare "--" announces names, so having none is an error, while no arguments at all mean
        // the current folder.
        if (dashDash) {
            return UsageError(sentences::FileNamesAfterDashDashWords());
        }
        return command;  // the current folder
    }
    command.mode = Mode::Files;
    for (const std::string& name : names) {
        std::vector<std::string> named = filesNamedBy(name);
        // Must be worked out before the loop below moves the strings out of `named`. A pattern
        // that matches a.mtl and b.mtl gives false for both; one entry per file keeps asGiven in
        // step with files.
        bool asGiven = named.size() == 1 && named[0] == name;
        for (std::string& file : named) {
            command.files.push_back(std::move(file));
            command.asGiven.push_back(asGiven);
        }
    }
    return command;
}
