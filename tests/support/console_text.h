#pragma once

// What the tool prints for a UTF-8 text when its output is redirected. The
// Linux build prints UTF-8 as it is; the Windows build prints the ANSI code
// page, which under the tests' Wine is 1252 (tools/test-windows.sh sees to
// it), with "?" for each UTF-16 code unit it cannot hold.

#include <cstdint>
#include <string>

#include "tests/support/under_wine.h"

inline std::string InCodePage1252(const std::string& utf8) {
    // Code page 1252 is Latin-1 but for these characters in 0x80..0x9F.
    static const char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                       0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    for (size_t at = 0; at < utf8.size();) {
        unsigned char lead = static_cast<unsigned char>(utf8[at]);
        size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        uint32_t codePoint = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (size_t k = 1; k < length && at + k < utf8.size(); ++k) {
            codePoint = codePoint << 6 | (static_cast<unsigned char>(utf8[at + k]) & 0x3F);
        }
        at += length;
        if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF)) {
            out += static_cast<char>(codePoint);
            continue;
        }
        char byte = '?';
        for (int k = 0; k < 32; ++k) {
            if (kHigh[k] == codePoint) {
                byte = static_cast<char>(0x80 + k);
            }
        }
        out += byte;
        if (codePoint >= 0x10000) {
            out += '?';  // the second code unit of the pair
        }
    }
    return out;
}

// The text as the tool under test prints it.
inline std::string AsToolPrints(const std::string& utf8) { return ToolRunsUnderWine() ? InCodePage1252(utf8) : utf8; }
