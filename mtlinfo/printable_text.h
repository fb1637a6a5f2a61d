#pragma once

#include <cstdint>
#include <string>

// An id as "0x" and 16 lower-case hex digits, as the verdict lines show it.
std::string HexId(uint64_t id);

// A name stored in a library, in double quotes, with every byte outside
// printable ASCII (and the quote and backslash) written as \xHH, so that
// any bytes show unambiguously on any console.
std::string Quoted(const std::string& bytes);

// A name as the writer writes it back: cut at its first NUL byte. A name
// that is cut says so and shows what was stored:
// "abc" (cut at a NUL from "abc\x00def").
std::string QuotedAsWritten(const std::string& bytes);
