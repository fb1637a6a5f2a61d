// The order in which folders are listed and the comparison of names without
// regard to letter case: both as NTFS does them, on every system.

#include <algorithm>

#include "names.h"
#include "platform.h"

namespace platform {

namespace {

// Upper-cased UTF-16 code units, compared one by one; a name that is a
// prefix of another comes first.
int CompareUpperCased(const std::u16string& a, const std::u16string& b) {
    size_t common = std::min(a.size(), b.size());
    for (size_t k = 0; k < common; ++k) {
        char16_t ua = UpperCaseUnit(a[k]);
        char16_t ub = UpperCaseUnit(b[k]);
        if (ua != ub) {
            return ua < ub ? -1 : 1;
        }
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

}  // namespace

int CompareNamesIgnoringCase(const char* a, const char* b) {
    return CompareUpperCased(Utf16FromUtf8(a), Utf16FromUtf8(b));
}

bool ListsBefore(const std::string& a, const std::string& b) {
    int order = CompareUpperCased(Utf16FromUtf8(a), Utf16FromUtf8(b));
    // Names equal but for case (possible on case-sensitive file systems)
    // are ordered by their bytes, so that the order is total.
    return order != 0 ? order < 0 : a < b;
}

bool EndsWithIgnoringCase(const std::string& name, const std::string& suffix) {
    std::u16string units = Utf16FromUtf8(name);
    std::u16string tail = Utf16FromUtf8(suffix);
    return units.size() >= tail.size() && CompareUpperCased(units.substr(units.size() - tail.size()), tail) == 0;
}

}  // namespace platform
