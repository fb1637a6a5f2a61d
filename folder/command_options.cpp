#include "command_options.h"

namespace command_options {

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The name of an option without its dashes: "restore" of "--restore".
std::string NameOf(const char* option) {
    std::string name = option;
    return name.substr(name.find_first_not_of('-'));
}

}  // namespace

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
    for (const char* option : known) {
        if (option[0] == '-' && name == NameOf(option)) {
            return option;
        }
    }
    return "";
}

bool LooksLikeAnOption(const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; }

}  // namespace command_options
