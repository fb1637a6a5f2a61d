// Any library the reader accepts is written, read back and written again
// unchanged; as default.mtl alone, the tool's merge writes exactly what the
// plain reader and the writer make of it; and both take a library exactly
// when the check does.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/library_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string failure = CheckWriteReadRoundTrip(data, size);
    if (failure.empty()) {
        failure = CheckVerdictAgreesWithReaders(data, size);
    }
    if (failure.empty()) {
        failure = CheckFileReaderIntoEmptyMap(data, size);
    }
    if (!failure.empty()) {
        std::fprintf(stderr, "round_trip_fuzzer: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
