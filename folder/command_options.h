#pragma once

// How both programs tell their options from the names on a command line.

#include <string>
#include <vector>

namespace command_options {

// The option of `known` (each in the spelling the help gives it: "--restore",
// "-h", "/?") that `argument` stands for, or "" when it stands for none.
// With `slashToo`, as Windows users write options, a slash and the option's
// name in any letter case stand for it too: "/restore" and "/RESTORE" for
// "--restore", "/h" for "-h". Elsewhere "/restore" is a path, and only "/?",
// which no one takes for one, is known as it stands.
std::string OptionOf(const std::string& argument, const std::vector<const char*>& known, bool slashToo);

// A program's own options (as `known` above) with those every program has:
// the help, in its spellings, and "--version".
std::vector<const char*> WithCommonOptions(std::vector<const char*> own);

// Whether `option`, as OptionOf gives it, asks for the help.
bool IsHelp(const std::string& option);

// Whether an argument that stands for no known option is meant as one
// ("-x", "--bogus"), not as a name: a lone "-" is a name, and so is a path
// from the root ("/games"), on Windows too.
bool LooksLikeAnOption(const std::string& argument);

}  // namespace command_options
