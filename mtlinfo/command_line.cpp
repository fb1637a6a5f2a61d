#include "command_line.h"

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
        return UsageError(arguments[0] + " takes no other argument");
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
            return UsageError("--list takes one file name");
        }
        CommandLine command;
        command.mode = Mode::List;
        command.files = filesNamedBy(arguments[1]);
        if (command.files.size() != 1) {
            return UsageError("--list takes one file name, but " + arguments[1] + " names " +
                              std::to_string(command.files.size()) + " files");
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
            return UsageError(known ? argument + " cannot follow file names" : "unknown option " + argument);
        } else {
            for (std::string& file : filesNamedBy(argument)) {
                command.files.push_back(std::move(file));
            }
        }
    }
    if (command.files.empty()) {
        return UsageError("-- must be followed by file names");
    }
    return command;
}

std::string HelpText() {
    return "Usage: mtlinfo                 how mtlmerge would read the libraries of this folder\n"
           "       mtlinfo FILE...         whether mtlmerge would read each file, and if not, why\n"
           "       mtlinfo --list FILE     the entries of one library, in file order\n"
           "       mtlinfo --conflicts     which library wins each id defined more than once here\n"
           "       mtlinfo --help (or -h, /?) | --version\n"
           "\n"
           "mtlinfo only reads; it never writes or creates a file.\n"
           "Exit status: 0 when every library would be read, 1 when one is left out,\n"
           "2 for a usage error.\n";
}
