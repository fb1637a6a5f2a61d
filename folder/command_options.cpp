/*
 * Matches command-line arguments against a list of known spellings and returns the list's own
 * spelling, so later checks such as the one for help compare against one fixed form. The help
 * spellings sit in one array that feeds both the list and that check.
 */
#include "command_options.h"

#include <iterator>

namespace command_options {

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The name of an option without its dashes: "restore" of "--restore".
std::string NameOf(const char* option) {
    // Needs a character other than a dash: for "--", find_first_not_of gives npos and substr
    // throws.
    std::string name = option;
    return name.substr(name.find_first_not_of('-'));
}

// -h and /? too, as Windows programs and users have it.
const char* const kHelpSpellings[] = {"--help", "-h", "/?"};

}  // namespace

std::vector<const char*> WithCommonOptions(std::vector<const char*> own) {
    own.insert(own.end(), std::begin(kHelpSpellings), std::end(kHelpSpellings));
    own.push_back("--version");
    return own;
}

bool IsHelp(const std::string& option) {
    for (const char* spelling : kHelpSpellings) {
        if (option == spelling) {
            return true;
        }
    }
    return false;
}

std::string OptionOf(const std::string& argument, const std::vector<const char*>& known, bool slashToo) {
    for (const char* option : known) {
        if (argument == option) {
            return option;
        }
    }
    if (!slashToo || argument.size() < 2 || argument[0] != '/') {
        return "";
    }
    std::string name;
    for (size_t k = 1; k < argument.size(); ++k) {
        name += LowerAscii(argument[k]);
    }
    // Only the argument was lowered, so "/RESTORE" becomes "restore" and meets "--restore", while
    // a known option with capitals would never match here.
    for (const char* option : known) {
        if (option[0] == '-' && name == NameOf(option)) {
            return option;
        }
    }
    return "";
}

bool LooksLikeAnOption(const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; }

}  // namespace command_options
