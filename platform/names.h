#pragma once

// How the platform layer reads names: as UTF-16 code units, the way NTFS
// stores and compares them, whatever the system's own encoding. Shared by
// every backend, so that listing order, the default.mtl match and the
// "*.mtl" match are the same everywhere.

#include <string>

#include "unicode_text.h"

namespace platform {

// The upper case of a code unit as the $UpCase table of an NTFS volume
// formatted by Windows 8 or later holds it. That table is older than today's
// Unicode and keeps some letters as they are that Unicode upper-cases (the
// final sigma, the dotless i, title-case digraphs, Georgian Mkhedruli,
// Cherokee small letters, letters added since): a folder is listed by it.
// Surrogates map to themselves.
char16_t UpperCaseUnit(char16_t unit);

// What names are compared by, ignoring case: their UTF-16 code units as the
// system names them (NameUnits), each upper-cased. Two names are equal but
// for case when these are equal, and list in the order of these (code unit
// by code unit, a prefix first).
std::u16string UpperCasedUnits(const std::string& name);

// ListsBefore for names whose UpperCasedUnits are known: the order of those,
// and for names equal but for case, the order of their bytes.
bool ListsBefore(const std::u16string& keyA, const std::string& a, const std::u16string& keyB, const std::string& b);

// Whether `name` ends in `suffix`, compared as CompareNamesIgnoringCase
// compares; the second form for a suffix whose UpperCasedUnits are known.
bool EndsWithIgnoringCase(const std::string& name, const std::string& suffix);
bool EndsWithIgnoringCase(const std::string& name, const std::u16string& suffixUnits);

// The order in which an NTFS volume lists names: their UTF-16 code units
// compared one by one after upper-casing each by UpperCaseUnit, NTFS's own
// table (a name that is a prefix of another comes first); names equal that way are ordered by
// their bytes. A name that is not valid UTF-8 is compared as if each byte
// that starts no well-formed sequence were the code unit 0xDC00 + byte.
bool ListsBefore(const std::string& a, const std::string& b);

// Compares two names without regard to letter case, as NTFS does (the
// first half of ListsBefore): <0, 0 or >0.
int CompareNamesIgnoringCase(const char* a, const char* b);

// Whether `name` matches `pattern` as a Windows program matches the
// wildcards of a file argument: "*" stands for any run of code units, "?"
// for one, everything else for itself compared as CompareNamesIgnoringCase
// compares, and a pattern ending in ".*" also matches without that part
// ("*.*" matches every name, "pack.*" also "pack").
bool MatchesWildcards(const std::string& name, const std::string& pattern);

}  // namespace platform
