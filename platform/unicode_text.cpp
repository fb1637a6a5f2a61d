// UTF-8 and UTF-16 conversions of names.

#include "unicode_text.h"

namespace platform {

namespace {

// Converts between UTF-8 and UTF-16 with no error result: bytes that do not decode become lone low
// surrogates. Both conversions to UTF-16 run through Units, which tries DecodeSequence at each
// byte outside ASCII; they differ only in whether encoded surrogates are accepted. The way back
// joins surrogate pairs and hands each code point to AppendUtf8. Nothing is kept between calls.
bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The code point of the well-formed sequence at `text[at]`, with its length
// in `length`; false when the bytes there start none.
bool DecodeSequence(const std::string& text, size_t at, char32_t& codePoint, size_t& length) {
    unsigned char lead = static_cast<unsigned char>(text[at]);
    // The range of the second byte excludes overlong forms and code points
    // above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    // 0xC0 and 0xC1 could only start overlong forms, so they fall through to false, as a
    // continuation byte in lead position does.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        // E0 A0 80 is U+0800, the first to need three bytes. 0xED is not narrowed, so surrogates
        // decode here and Units decides about them.
        low = lead == 0xE0 ? 0xA0 : 0x80;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return false;
    }
    if (at + length > text.size()) {
        return false;
    }
    for (size_t k = 1; k < length; ++k) {
        unsigned char byte = static_cast<unsigned char>(text[at + k]);
        if (!IsContinuation(byte) || (k == 1 && (byte < low || byte > high))) {
            return false;
        }
        // E2 82 AC goes 0x02, 0x82, 0x20AC.
        codePoint = codePoint << 6 | (byte & 0x3F);
    }
    return true;
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The code units of `text`, each byte that starts no well-formed sequence
// giving 0xDC00 + byte; the three-byte forms of surrogates give that
// surrogate when `surrogateForms`, and count as no sequence otherwise.
std::u16string Units(const std::string& text, bool surrogateForms) {
    std::u16string units;
    // Enough for any input: no byte yields more than one unit, and four-byte sequences yield two.
    units.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        unsigned char byte = static_cast<unsigned char>(text[at]);
        char32_t codePoint = 0;
        size_t length = 1;
        if (byte < 0x80) {
            units += static_cast<char16_t>(byte);
        } else if (DecodeSequence(text, at, codePoint, length) &&
                   (surrogateForms || codePoint < 0xD800 || codePoint > 0xDFFF)) {
            if (codePoint >= 0x10000) {
                // U+1F600 leaves 0xF600, which gives 0xD83D and 0xDE00.
                codePoint -= 0x10000;
                units += static_cast<char16_t>(0xD800 + (codePoint >> 10));
                units += static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
            } else {
                units += static_cast<char16_t>(codePoint);
            }
        } else {
            units += static_cast<char16_t>(0xDC00 + byte);
            // A failed or refused decode may have left 2 to 4 here. Only one byte is consumed, so
            // the next gets its own try: E2 82 41 gives 0xDCE2, 0xDC82, 0x0041.
            length = 1;
        }
        at += length;
    }
    return units;
}

}  // namespace

// The range is not checked: the caller keeps the code point at or below 0x10FFFF.
void AppendUtf8(std::string& out, char32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | codePoint >> 6);
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | codePoint >> 12);
        out += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | codePoint >> 18);
        out += static_cast<char>(0x80 | (codePoint >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

std::u16string Utf16FromUtf8(const std::string& text) { return Units(text, true); }

std::u16string Utf16FromBytes(const std::string& bytes) { return Units(bytes, false); }

std::string Utf8FromUtf16(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t k = 0; k < text.size(); ++k) {
        char16_t unit = text[k];
        if (IsHighSurrogate(unit) && k + 1 < text.size() && IsLowSurrogate(text[k + 1])) {
            AppendUtf8(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{text[k + 1]} - 0xDC00));
            // The low half is already written; without this step it would follow again as a lone
            // surrogate.
            ++k;
        } else {
            // A unit that stood for a stray byte does not become that byte again: 0xDCFF is
            // written as ED B3 BF.
            AppendUtf8(out, unit);
        }
    }
    return out;
}

}  // namespace platform
