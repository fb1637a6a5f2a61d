// Upper-casing of UTF-16 code units as NTFS does it, from a table generated
// out of the $UpCase file of a freshly formatted volume
// (tools/make_upper_case_table.py).

#include <algorithm>
#include <cstdint>

#include "names.h"

namespace platform {

namespace {

// The units first, first + step, ... last map to unit + offset.
struct UpperCaseRun {
    char16_t first;
    char16_t last;
    uint8_t step;
    int32_t offset;
};

constexpr UpperCaseRun kRuns[] = {
#include "upper_case_table.inc"
};

}  // namespace

char16_t UpperCaseUnit(char16_t unit) {
    if (unit < 0x80) {
        return unit >= 'a' && unit <= 'z' ? static_cast<char16_t>(unit - 'a' + 'A') : unit;
    }
    // The runs are disjoint and sorted: only the last one starting at or
    // before the unit can hold it.
    const UpperCaseRun* after =
        std::upper_bound(std::begin(kRuns), std::end(kRuns), unit,
                         [](char16_t value, const UpperCaseRun& run) { return value < run.first; });
    if (after == std::begin(kRuns)) {
        return unit;
    }
    const UpperCaseRun& run = *(after - 1);
    if (unit > run.last || (unit - run.first) % run.step != 0) {
        return unit;
    }
    return static_cast<char16_t>(unit + run.offset);
}

}  // namespace platform
