#pragma once

#include <string>

// The folder's own library, read first and rewritten with the merged result.
struct DefaultLibrary {
    static constexpr const char* kName = "default.mtl";

    std::string pathOnDisk;  // kName, or the case variant the folder holds
    bool accepted = false;   // the reader took it as a valid library
    bool opened = false;     // it could be opened for reading
    std::string openError;   // why not, in the system's words, when it exists
};
