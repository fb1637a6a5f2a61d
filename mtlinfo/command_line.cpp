#include "command_line.h"

#include "folder/sentences.h"

namespace {

// -h and /? too, as Windows programs and users have it.
bool IsHelp(const std::string& argument) { return argument == "--help" || argument == "-h" || argument == "/?"; }

bool IsOption(const std::string& argument) { return (argument.size() > 1 && argument[0] == '-') || argument == "/?"; }

CommandLine UsageError(const std::string& message) {
    CommandLine command;
    command.usageError = message;
    return command;
}

// An option that stands alone.
CommandLine ModeAlone(Mode mode, const std::vector<std::string>& arguments) {
    if (arguments.size() != 1) {
        return UsageError(sentences::TakesNoOtherArgument(arguments[0]));
    }
    CommandLine command;
    command.mode = mode;
    return command;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments, const FileExpansion& filesNamedBy) {
    if (arguments.empty()) {
        return CommandLine();
    }
    const std::string& first = arguments[0];
    if (IsHelp(first)) {
        return ModeAlone(Mode::Help, arguments);
    }
    if (first == "--version") {
        return ModeAlone(Mode::Version, arguments);
    }
    if (first == "--conflicts") {
        return ModeAlone(Mode::Conflicts, arguments);
    }
    if (first == "--list") {
        if (arguments.size() != 2) {
            return UsageError(sentences::TakesOneFileName("--list"));
        }
        if (arguments[1].empty()) {
            return UsageError(sentences::EmptyArgument("file"));
        }
        CommandLine command;
        command.mode = Mode::List;
        command.files = filesNamedBy(arguments[1]);
        if (command.files.size() != 1) {
            return UsageError(sentences::PatternNamesMoreThanOne("--list", arguments[1], command.files.size()));
        }
        return command;
    }
    CommandLine command;
    command.mode = Mode::Files;
    bool optionsEnded = false;
    for (const std::string& argument : arguments) {
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && IsOption(argument)) {
            bool known = IsHelp(argument) || argument == "--version" || argument == "--list" ||
                         argument == "--conflicts";
            return UsageError(known ? sentences::CannotFollowFileNames(argument) : sentences::UnknownOption(argument));
        } else if (argument.empty()) {
            return UsageError(sentences::EmptyArgument("file"));
        } else {
            for (std::string& file : filesNamedBy(argument)) {
                command.files.push_back(std::move(file));
            }
        }
    }
    if (command.files.empty()) {
        return UsageError(sentences::FileNamesAfterDashDash());
    }
    return command;
}
