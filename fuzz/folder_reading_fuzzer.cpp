// Any bytes, as default.mtl and as packs of a folder of five libraries: the
// merge must accept, count and write exactly what the plain reader and the
// writer make of the same libraries.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/library_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string failure = CheckFolderReaderAgrees(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "folder_reading_fuzzer: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
