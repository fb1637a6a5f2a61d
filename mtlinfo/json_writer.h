#pragma once

// A JSON document written as it is made, into chunks of output: indented
// two spaces a level, but for an object or array asked for on one line
// (something small that reads best whole, a library's verdict say). Strings are written from UTF-16 code units: a pair
// of surrogates as the character it makes, an unpaired one (U+DC80..U+DCFF for a byte that is not UTF-8) as its \u
// escape, so that a reader gets the very units back; the document itself is always well-formed UTF-8.

#include <cstdint>
#include <string>
#include <vector>

#include "chunked_output.h"

// The version of the documents' layout, the first field of each: a program
// that reads them checks it. It goes up when a field is taken away or comes
// to mean something else, not when one is added.
constexpr int64_t kJsonFormatVersion = 1;

class JsonWriter {
public:
    explicit JsonWriter(ChunkedOutput& out) : out(out) {}

    enum Layout { Indented, OneLine };
    // Opens the document's outermost object with its format version.
    void BeginDocument() {
        BeginObject();
        Field("format_version", kJsonFormatVersion);
    }
    void BeginObject(Layout layout = Indented) { Open('{', layout); }
    void EndObject() { Close('}'); }
    void BeginArray(Layout layout = Indented) { Open('[', layout); }
    void EndArray() { Close(']'); }
    // The key of the next value of an object.
    void Key(const char* key);

    void Units(const std::u16string& units);
    // Bytes a library stores (a material's name): UTF-8 where they are, every
    // other byte as U+DC00 + byte.
    void Bytes(const std::string& bytes);
    // A file's or folder's name, as the system names it.
    void Name(const std::string& name);
    // This program's own words (UTF-8; a name within them as Bytes).
    void Text(const std::string& text) { Bytes(text); }
    void Integer(int64_t value);
    void Bool(bool value);
    void Null();

    // The key and a value in one.
    void Field(const char* key, int64_t value) {
        Key(key);
        Integer(value);
    }
    void BoolField(const char* key, bool value) {
        Key(key);
        Bool(value);
    }
    void TextField(const char* key, const std::string& text) {
        Key(key);
        Text(text);
    }
    void NameField(const char* key, const std::string& name) {
        Key(key);
        Name(name);
    }

    // Ends the document with a newline, once its outermost value is closed.
    void Finish();

private:
    // Before a value: the comma and line break after the one before it in its
    // array, unless a key has just been written.
    void StartValue();
    void Open(char bracket, Layout layout);
    void Close(char bracket);
    void Indent();

    ChunkedOutput& out;
    std::string pending;
    // Each open array or object: whether it holds a value yet, and whether it
    // is on one line (and so all within it).
    struct Level {
        bool filled;
        bool oneLine;
    };
    std::vector<Level> levels;
    bool afterKey = false;
};
