// The order in which folders are listed and the comparison of names without
// regard to letter case: both as NTFS does them, on every system.

#include <algorithm>

#include "names.h"
#include "platform.h"

namespace platform {

// NameUnits, not plain UTF-8: on Linux the three-byte form of a surrogate is
// not well-formed and counts byte by byte, as mtlinfo's JSON shows it; on
// Windows it is the surrogate an NTFS name holds.
std::u16string UpperCasedUnits(const std::string& name) {
    std::u16string units = NameUnits(name);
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

namespace {

// The one "*" to go back to is the last one seen: whatever an earlier one
// would take, the later one can take as well.
bool Matches(const std::u16string& name, const std::u16string& pattern) {
    size_t at = 0, next = 0;
    size_t starAt = std::u16string::npos, starName = 0;
    while (at < name.size()) {
        if (next < pattern.size() && pattern[next] == u'*') {
            starAt = next++;
            starName = at;
        } else if (next < pattern.size() && (pattern[next] == u'?' || pattern[next] == name[at])) {
            ++next;
            ++at;
        } else if (starAt != std::u16string::npos) {
            next = starAt + 1;
            at = ++starName;
        } else {
            return false;
        }
    }
    while (next < pattern.size() && pattern[next] == u'*') {
        ++next;
    }
    return next == pattern.size();
}

}  // namespace

bool MatchesWildcards(const std::string& name, const std::string& pattern) {
    std::u16string nameUnits = UpperCasedUnits(name);
    std::u16string patternUnits = UpperCasedUnits(pattern);
    if (Matches(nameUnits, patternUnits)) {
        return true;
    }
    size_t size = patternUnits.size();
    return size >= 2 && patternUnits.compare(size - 2, 2, u".*") == 0 &&
           Matches(nameUnits, patternUnits.substr(0, size - 2));
}

}  // namespace platform
