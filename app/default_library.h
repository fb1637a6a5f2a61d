#pragma once

#include <string>

#include "library_reading.h"

// The folder's own library, read first and rewritten with the merged result.
struct DefaultLibrary {
    static constexpr const char* kName = "default.mtl";

    std::string pathOnDisk;  // kName, or the case variant the folder holds
    LibraryOutcome reading;  // whether it could be opened, and was accepted
};
