/*
 * Runs the library writer and reader on byte vectors, passing the written data through a temporary
 * file that is closed on every path.
 */
#include "tests/support/library_io.h"

#include <cstdio>
#include <stdexcept>

Bytes WrittenBytes(MaterialMap& map) {
    FILE* file = std::tmpfile();
    if (file == nullptr) {
        throw std::runtime_error("tmpfile failed");
    }
    // Buffered output may fail only when flushed, so the flush counts as part of the write.
    if (!WriteMaterialLibrary(file, map) || std::fflush(file) != 0) {
        std::fclose(file);
        throw std::runtime_error("WriteMaterialLibrary failed");
    }
    std::rewind(file);
    Bytes bytes = ReadStreamBytes(file);
    std::fclose(file);
    return bytes;
}

bool Merge(MaterialMap& map, const Bytes& library, int32_t* materialCount) {
    int32_t count = 0;
    bool accepted = MergeLibraryBytes(map, library.data(), library.size(), count);
    if (materialCount != nullptr) {
        *materialCount = count;
    }
    return accepted;
}
