#pragma once

// How the platform layer reads names: as UTF-16 code units, the way NTFS
// stores and compares them, whatever the system's own encoding. Shared by
// every backend, so that listing order, the default.mtl match and the
// "*.mtl" match are the same everywhere.

#include <string>

namespace platform {

// The UTF-16 code units of a UTF-8 name. Well-formed sequences give their
// code units; three-byte forms of surrogates give that surrogate (the
// Windows build carries the unpaired surrogates an NTFS name may hold that
// way). Every other byte that starts no well-formed sequence gives the code
// unit 0xDC00 + byte, a lone surrogate in U+DC80..U+DCFF, so a name that is
// not valid UTF-8 still has a fixed place in the order.
std::u16string Utf16FromUtf8(const std::string& text);

// The UTF-16 code units of bytes taken strictly as UTF-8: every byte that is
// not part of a well-formed sequence (the three-byte forms of surrogates
// included) gives 0xDC00 + byte, so that the bytes can be had back from the
// units (Python's os.fsencode does so).
std::u16string Utf16FromBytes(const std::string& bytes);

// Appends the UTF-8 form of a code point (a surrogate's three-byte form for
// a surrogate).
void AppendUtf8(std::string& out, char32_t codePoint);

// UTF-8 of UTF-16 code units; an unpaired surrogate becomes its three-byte
// form, so that Utf16FromUtf8 gives the same code units back.
std::string Utf8FromUtf16(const std::u16string& text);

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
// compared one by one after simple Unicode upper-casing (a name that is a
// prefix of another comes first); names equal that way are ordered by
// their bytes. A name that is not valid UTF-8 is compared as if each byte
// that starts no well-formed sequence were the code unit 0xDC00 + byte.
bool ListsBefore(const std::string& a, const std::string& b);

// Compares two names without regard to letter case, as NTFS does (the
// first half of ListsBefore): <0, 0 or >0.
int CompareNamesIgnoringCase(const char* a, const char* b);

// The UTF-16 code units of a name as the system names it: on Windows its own
// (an unpaired surrogate an NTFS name may hold included); elsewhere its bytes
// taken as UTF-8, each byte outside a well-formed sequence as U+DC00 + byte
// (Utf16FromBytes), so that the bytes can be had back.
std::u16string NameUnits(const std::string& name);

// Whether `name` matches `pattern` as a Windows program matches the
// wildcards of a file argument: "*" stands for any run of code units, "?"
// for one, everything else for itself compared as CompareNamesIgnoringCase
// compares, and a pattern ending in ".*" also matches without that part
// ("*.*" matches every name, "pack.*" also "pack").
bool MatchesWildcards(const std::string& name, const std::string& pattern);

}  // namespace platform
