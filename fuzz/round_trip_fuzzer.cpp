// Any library the reader accepts is written, read back and written again
// unchanged; into an empty map the tool's file reader, which applies entries
// as it reads them, does exactly what the byte reader does; and the readers
// take a library exactly when the check does.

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
