/*
 * Builds JSON text in a pending buffer and hands it to the output in chunks. Keys and values go
 * through StartValue, which places the comma, line break and indent from the state of the
 * innermost open level. A key sets a flag that makes the value after it skip that separator, so
 * each key must be followed by exactly one value before its object is closed.
 */
#include "json_writer.h"

#include <cassert>

#include "platform/names.h"
#include "platform/platform.h"

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendEscape(std::string& out, char16_t unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += kHexDigits[unit >> shift & 0xF];
    }
}

bool IsHigh(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

void JsonWriter::Key(const char* key) {
    // The separator belongs before the key, so it is written here, and afterKey then keeps the
    // value on the key's line.
    StartValue();
    pending += '"';
    pending += key;  // the program's own keys: plain ASCII
    pending += "\": ";
    afterKey = true;
}

void JsonWriter::Units(const std::u16string& units) {
    StartValue();
    pending += '"';
    for (size_t k = 0; k < units.size(); ++k) {
        char16_t unit = units[k];
        switch (unit) {
            case '"': pending += "\\\""; continue;
            case '\\': pending += "\\\\"; continue;
            case '\n': pending += "\\n"; continue;
            case '\r': pending += "\\r"; continue;
            case '\t': pending += "\\t"; continue;
            default: break;
        }
        // JSON forbids raw control characters below 0x20. DEL would be allowed, but is escaped as
        // well.
        if (unit < 0x20 || unit == 0x7F) {
            AppendEscape(pending, unit);
        } else if (IsHigh(unit) && k + 1 < units.size() && IsLow(units[k + 1])) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // low half is then stepped over, or it would be written again as unpaired.
            platform::AppendUtf8(pending,
                                 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{units[k + 1]} - 0xDC00));
            ++k;
        } else if (IsHigh(unit) || IsLow(unit)) {
            AppendEscape(pending, unit);  // unpaired: no character of UTF-8
        } else {
            platform::AppendUtf8(pending, unit);
        }
    }
    pending += '"';
}

void JsonWriter::Bytes(const std::string& bytes) { Units(platform::Utf16FromBytes(bytes)); }

void JsonWriter::Name(const std::string& name) { Units(platform::NameUnits(name)); }

void JsonWriter::Integer(int64_t value) {
    StartValue();
    pending += std::to_string(value);
}

void JsonWriter::Bool(bool value) {
    StartValue();
    pending += value ? "true" : "false";
}

void JsonWriter::Null() {
    StartValue();
    pending += "null";
}

void JsonWriter::Finish() {
    assert(levels.empty() && !afterKey && "a document is finished once every object and array is closed");
    pending += '\n';
    // Hands over what is left since the last chunk, which for a short document is all of it.
    out.Add(pending);
    pending.clear();
}

void JsonWriter::StartValue() {
    if (afterKey) {
        afterKey = false;
        return;
    }
    if (levels.empty()) {
        return;
    }
    Level& level = levels.back();
    if (level.oneLine) {
        pending += level.filled ? ", " : "";
    } else {
        pending += level.filled ? ",\n" : "\n";
        Indent();
    }
    level.filled = true;
}

void JsonWriter::Open(char bracket, Layout layout) {
    StartValue();
    pending += bracket;
    // StartValue has to run before this push, so that the comma and the filled mark go to the
    // enclosing level and not to the new one.
    levels.push_back({false, layout == OneLine || (!levels.empty() && levels.back().oneLine)});
}

void JsonWriter::Close(char bracket) {
    assert(!levels.empty() && !afterKey && "only what was opened is closed, and never after a key");
    Level level = levels.back();
    levels.pop_back();
    // The level is already popped, so the bracket lines up with the line that opened it. An empty
    // object or array stays closed up, as {} or [].
    if (level.filled && !level.oneLine) {
        pending += '\n';
        Indent();
    }
    pending += bracket;
    // A document of many entries goes out in chunks as it is made.
    if (pending.size() >= 4096) {
        out.Add(pending);
        pending.clear();
    }
}

void JsonWriter::Indent() { pending.append(2 * levels.size(), ' '); }
