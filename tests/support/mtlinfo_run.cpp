/*
 * Overwrites the command and arguments in the caller's options, then defers to RunTool.
 */
#include "tests/support/mtlinfo_run.h"

RunResult RunMtlinfo(const std::string& folder, const std::vector<std::string>& arguments, RunOptions options) {
    options.command = CommandWords("MTLINFO_TOOL", MTLINFO_BINARY);
    options.arguments = arguments;
    return RunTool(folder, options);
}
