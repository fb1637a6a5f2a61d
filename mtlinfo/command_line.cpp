#include "command_line.h"

#include "folder/sentences.h"

namespace {

bool IsOption(const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; }

CommandLine UsageError(const std::string& message) {
    CommandLine command;
    command.usageError = message;
    return command;
}

// An option that stands alone, with `operands` file names after it.
CommandLine ModeWithOperands(Mode mode, const std::vector<std::string>& arguments, size_t operands) {
    if (arguments.size() != operands + 1) {
        return UsageError(operands == 0 ? sentences::TakesNoOtherArgument(arguments[0])
                                        : sentences::TakesOneFileName(arguments[0]));
    }
    CommandLine command;
    command.mode = mode;
    command.files.assign(arguments.begin() + 1, arguments.end());
    return command;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        return CommandLine();
    }
    const std::string& first = arguments[0];
    if (first == "--help") {
        return ModeWithOperands(Mode::Help, arguments, 0);
    }
    if (first == "--version") {
        return ModeWithOperands(Mode::Version, arguments, 0);
    }
    if (first == "--conflicts") {
        return ModeWithOperands(Mode::Conflicts, arguments, 0);
    }
    if (first == "--list") {
        return ModeWithOperands(Mode::List, arguments, 1);
    }
    CommandLine command;
    command.mode = Mode::Files;
    bool optionsEnded = false;
    for (const std::string& argument : arguments) {
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && IsOption(argument)) {
            bool known = argument == "--help" || argument == "--version" || argument == "--list" ||
                         argument == "--conflicts";
            return UsageError(known ? sentences::CannotFollowFileNames(argument) : sentences::UnknownOption(argument));
        } else {
            command.files.push_back(argument);
        }
    }
    if (command.files.empty()) {
        return UsageError(sentences::FileNamesAfterDashDash());
    }
    return command;
}
