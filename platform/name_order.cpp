// The order in which folders are listed and the comparison of names without
// regard to letter case: both as NTFS does them, on every system.

#include <algorithm>

#include "names.h"
#include "platform.h"

namespace platform {

std::u16string UpperCasedUnits(const std::string& name) {
    std::u16string units = Utf16FromUtf8(name);
    for (char16_t& unit : units) {
        unit = UpperCaseUnit(unit);
    }
    return units;
}

// Code unit by code unit, a name that is a prefix of another first: the
// order of std::u16string itself.
bool ListsBefore(const std::u16string& keyA, const std::string& a, const std::u16string& keyB, const std::string& b) {
    int order = keyA.compare(keyB);
    // Names equal but for case (possible on case-sensitive file systems)
    // are ordered by their bytes, so that the order is total.
    return order != 0 ? order < 0 : a < b;
}

int CompareNamesIgnoringCase(const char* a, const char* b) {
    int order = UpperCasedUnits(a).compare(UpperCasedUnits(b));
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

bool ListsBefore(const std::string& a, const std::string& b) {
    return ListsBefore(UpperCasedUnits(a), a, UpperCasedUnits(b), b);
}

bool EndsWithIgnoringCase(const std::string& name, const std::u16string& suffixUnits) {
    std::u16string units = UpperCasedUnits(name);
    return units.size() >= suffixUnits.size() &&
           units.compare(units.size() - suffixUnits.size(), suffixUnits.size(), suffixUnits) == 0;
}

bool EndsWithIgnoringCase(const std::string& name, const std::string& suffix) {
    return EndsWithIgnoringCase(name, UpperCasedUnits(suffix));
}

}  // namespace platform
