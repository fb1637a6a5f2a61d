// Any bytes, merged into a filled map: no crash, no leak, a rejected library
// leaves the map as it was, the tool's merge writes exactly what the plain
// reader and the writer make of them after a small default.mtl, and both
// take a library exactly when the check does.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/library_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string failure = CheckMergeIntoFilledMap(data, size);
    if (failure.empty()) {
        failure = CheckVerdictAgreesWithReaders(data, size);
    }
    if (failure.empty()) {
        failure = CheckFileReaderIntoFilledMap(data, size);
    }
    if (!failure.empty()) {
        std::fprintf(stderr, "merge_library_fuzzer: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
