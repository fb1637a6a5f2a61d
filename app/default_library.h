#pragma once

#include <string>

#include "library_reading.h"
#include "platform/platform.h"

// The folder's own library, read first and rewritten with the merged result.
struct DefaultLibrary {
    static constexpr const char* kName = "default.mtl";

    std::string pathOnDisk;  // kName, or the case variant the folder holds
    LibraryOutcome reading;  // whether it could be opened, and was accepted

    // Whether a folder entry of this name is a library besides default.mtl:
    // not "." or "..", nor default.mtl in any letter case. (Whether it is a
    // file at all is asked apart.)
    static bool IsOtherLibraryName(const std::string& name) {
        return name != "." && name != ".." && platform::CompareNamesIgnoringCase(name.c_str(), kName) != 0;
    }
};
