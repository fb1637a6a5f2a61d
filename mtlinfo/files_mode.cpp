#include "chunked_output.h"
#include "exit_status.h"
#include "folder/judged_library.h"
#include "modes.h"

int CheckFiles(const std::vector<std::string>& files) {
    bool anyLeftOut = false;
    ChunkedOutput out;
    for (const std::string& file : files) {
        JudgedLibrary library = JudgeLibrary(file.c_str());
        out.Add(VerdictLine(file, library));
        anyLeftOut = anyLeftOut || !library.Accepted();
    }
    return anyLeftOut ? kLibraryLeftOut : kEveryLibraryRead;
}
