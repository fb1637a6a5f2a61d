#pragma once

#include <cstdint>
#include <string>

// How bytes from a library are shown in words: one rule for ids and one for
// stored bytes, whoever shows them.

// An id as "0x" and 16 lower-case hex digits.
std::string HexId(uint64_t id);

// Stored bytes in double quotes, with every byte outside printable ASCII (and
// the quote and backslash) written as \xHH, so that any bytes show
// unambiguously on any console.
std::string Quoted(const std::string& bytes);

// A name as the writer writes it back: cut at its first NUL byte. A name
// that is cut says so and shows what was stored:
// "abc" (cut at a NUL from "abc\x00def").
std::string QuotedAsWritten(const std::string& bytes);
