/*
 * Turns ids and stored bytes into display text; names pass through Quoted, whole or cut.
 */
#include "printable_text.h"

#include <cinttypes>
#include <cstdio>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

std::string HexId(uint64_t id) {
    // Two characters for 0x, sixteen digits and the terminating NUL.
    char text[19];
    std::snprintf(text, sizeof text, "0x%016" PRIx64, id);
    return text;
}

std::string Quoted(const std::string& bytes) {
    std::string text = "\"";
    for (char byte : bytes) {
        // Where char is signed, bytes from 0x80 up would otherwise index kHexDigits negatively.
        unsigned char c = static_cast<unsigned char>(byte);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            text += byte;
        } else {
            text += "\\x";
            // High nibble first, so byte 0x1F ends in 1F.
            text += kHexDigits[c >> 4];
            text += kHexDigits[c & 0x0F];
        }
    }
    return text + "\"";
}

std::string QuotedAsWritten(const std::string& bytes) {
    size_t nul = bytes.find('\0');
    if (nul == std::string::npos) {
        return Quoted(bytes);
    }
    return Quoted(bytes.substr(0, nul)) + " (cut at a NUL from " + Quoted(bytes) + ")";
}
