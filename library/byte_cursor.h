#pragma once

#include <cstddef>
#include <cstdint>

#include "library_format.h"

// Reads little-endian fields from a block of memory. A read that would pass
// the end, or a length that is negative, fails the cursor; the failure is
// sticky and every later read yields zero or null, so parsing code can run as
// a straight line of reads and check Failed() once.
class ByteCursor {
public:
    ByteCursor(const unsigned char* begin, size_t size) : position(begin), remaining(size) {}

    // Hands out the next n bytes, or null when they are not all there.
    const unsigned char* Take(size_t n) {
        if (failed || n > remaining) {
            failed = true;
            return nullptr;
        }
        const unsigned char* taken = position;
        position += n;
        remaining -= n;
        return taken;
    }

    uint32_t U32() {
        const unsigned char* p = Take(4);
        return p != nullptr ? library_format::LoadU32(p) : 0;
    }

    uint64_t U64() {
        const unsigned char* p = Take(8);
        return p != nullptr ? library_format::LoadU64(p) : 0;
    }

    // A length or count field: signed in the file, never negative in a
    // library that can be read. A negative one fails the cursor and yields 0.
    int32_t Length() {
        int32_t value = static_cast<int32_t>(U32());
        if (value < 0) {
            failed = true;
            return 0;
        }
        return value;
    }

    void Skip(size_t n) { Take(n); }

    bool Failed() const { return failed; }
    size_t Remaining() const { return remaining; }

private:
    const unsigned char* position;
    size_t remaining;
    bool failed = false;
};
