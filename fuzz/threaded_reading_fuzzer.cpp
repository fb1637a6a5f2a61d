// Any bytes, read by the tool's file reader with the entries applied by three
// helper threads, each owning the records of its share of the identifiers:
// it must accept, count and merge exactly as the byte reader does on one
// thread, into a filled map and into an empty one.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engine/spin_wait.h"
#include "fuzz/library_properties.h"

// Every input hands pieces to the helpers and back: waking a sleeping thread
// costs more than reading a small input, so they look for work longer before
// they sleep.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    spin_wait::polls.store(20 * spin_wait::kPolls);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string failure = CheckThreadedReaderAgrees(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "threaded_reading_fuzzer: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
