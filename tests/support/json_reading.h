#pragma once

// A JSON document read by a JSON parser that is not ours (Python's json
// module, run as python3), so that what the tools write is held to the
// standard and not to our own reading of it. The document is given back as
// a flat table of its values by path ("libraries[0].name"), each string as
// the bytes it stands for: its UTF-8, with each unpaired surrogate
// U+DC80..U+DCFF as the byte it escapes, as Python's os.fsencode gives a
// file's name back.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct JsonValue {
    std::string type;  // "object", "array", "string", "number", "bool", "null"
    std::string text;  // string: its bytes; number: as written; bool: "true" or "false"; array: its length
};

class JsonDocument {
public:
    // Parses `text`, which must be one JSON document (UTF-8, no key twice
    // in an object, nothing after it) that ends in a newline.
    explicit JsonDocument(const std::string& text);

    bool Valid() const { return valid; }
    const std::string& Error() const { return error; }

    bool Has(const std::string& path) const { return values.count(path) != 0; }
    const JsonValue& At(const std::string& path) const;
    // The value at `path`, which must be of that type (an empty text and a
    // failed expectation otherwise).
    std::string String(const std::string& path) const;
    long long Number(const std::string& path) const;
    bool Bool(const std::string& path) const;
    bool IsNull(const std::string& path) const;
    size_t Length(const std::string& path) const;  // of an array

private:
    bool valid = false;
    std::string error;
    std::map<std::string, JsonValue> values;
};
