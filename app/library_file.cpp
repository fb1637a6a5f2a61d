#include "library_file.h"

#include <cstdio>
#include <string>

#include "platform/platform.h"

bool ReadLibraryFile(LibraryReader& reader, MaterialMap& map, const char* path, const char* shownName,
                     std::string* openError) {
    platform::InputFile input = platform::OpenRegularFile(path);
    if (input.stream == nullptr) {
        if (openError != nullptr) {
            *openError = input.error;
        }
        return false;
    }
    int32_t materialCount = 0;
    bool merged = reader.Merge(map, input.stream, materialCount);
    std::fclose(input.stream);
    if (!merged) {
        return false;
    }
    platform::WriteOutput(std::string(shownName) + ": " + std::to_string(materialCount) + " materials\n");
    return true;
}

bool ReadMaterialLibrary(MaterialMap& map, const char* path) {
    LibraryReader reader;
    return ReadLibraryFile(reader, map, path, path);
}
