#pragma once

// Names and text as UTF-16 code units and back: what NTFS stores and
// compares names as, and what a JSON document writes its strings from.
// Shared by every backend and by the programs alike.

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

// The UTF-16 code units of a name as the system names it: on Windows its own
// (an unpaired surrogate an NTFS name may hold included); elsewhere its bytes
// taken as UTF-8, each byte outside a well-formed sequence as U+DC00 + byte
// (Utf16FromBytes), so that the bytes can be had back.
std::u16string NameUnits(const std::string& name);

}  // namespace platform
