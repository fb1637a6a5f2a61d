#pragma once

#include <string>
#include <vector>

#include "tests/support/tool_run.h"

// Runs the real mtlinfo binary in a folder with `arguments`. The binary is
// the one this build made, or the command in MTLINFO_TOOL (words separated
// by spaces, so a runner such as wine may stand before the program).
RunResult RunMtlinfo(const std::string& folder, const std::vector<std::string>& arguments = {},
                     RunOptions options = {});
