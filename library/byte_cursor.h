#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "library_format.h"

// Where and why a read of an entry's field did not fit.
struct FieldFault {
    EntryField field = EntryField::Id;
    int64_t value = 0;     // the length or count read, for the fields that declare one
    size_t needed = 0;     // bytes the field needs (fixed pieces and declared lengths)
    size_t bytesLeft = 0;  // bytes present where the field starts
};

// The rules of an entry's length fields, for every cursor: a length or count
// is signed in the file and never negative in a library that can be read;
// a text needs one byte more than its length for the NUL, which a 32-bit
// capacity cannot give the longest one.
inline bool IsLength(int32_t value) { return value >= 0; }
inline bool IsTextLength(int32_t length) { return length != INT32_MAX; }

// Reads the fields of an entry from a block of memory. A read that would pass
// the end, a negative length, or a name too long for its storage fails the
// cursor and records which field it was; the failure is sticky and every
// later read yields zero or null, so a walk over the fields runs as a
// straight line of reads and is checked once.
class ByteCursor {
public:
    // An empty block may have no address; a cursor gives out a valid one
    // for the empty reads there, null only for a failure.
    ByteCursor(const unsigned char* begin, size_t size)
        : begin(begin != nullptr ? begin : &kNothing),
          at(this->begin),
          end(this->begin + (begin != nullptr ? size : 0)) {}

    // The next n bytes of `field`, or null when they are not all there.
    const unsigned char* Take(size_t n, EntryField field) {
        if (__builtin_expect(n > static_cast<size_t>(end - at), 0)) {
            return Fail(field, 0, n);
        }
        const unsigned char* taken = at;
        at += n;
        return taken;
    }

    uint64_t U64(EntryField field) {
        const unsigned char* p = Take(8, field);
        return p != nullptr ? library_format::LoadU64(p) : 0;
    }

    // A length or count field: signed in the file, never negative in a
    // library that can be read. A negative one fails the cursor and yields 0.
    int32_t Length(EntryField field) {
        const unsigned char* p = Take(library_format::kLengthSize, field);
        int32_t value = p != nullptr ? library_format::LoadI32(p) : 0;
        if (__builtin_expect(!IsLength(value), 0)) {
            Fail(field, value, 0);
            return 0;
        }
        return value;
    }

    // `length` bytes of data that the field before declared.
    const unsigned char* Data(int32_t length, EntryField field) {
        return Take(static_cast<size_t>(length), field, length);
    }

    // A length followed by that many bytes of text. Its storage needs one
    // byte more than its length for the NUL, which a 32-bit capacity cannot
    // give the longest one.
    const unsigned char* Text(EntryField lengthField, EntryField textField, int32_t& length) {
        length = Length(lengthField);
        if (__builtin_expect(!IsTextLength(length), 0) && !Failed()) {
            return Fail(textField, length, static_cast<size_t>(length));
        }
        return Data(length, textField);
    }

    // The same, for a reader that only needs to know the data is there.
    bool Pass(int32_t length, EntryField field) { return Data(length, field) != nullptr; }
    bool PassText(EntryField lengthField, EntryField textField) {
        int32_t length = 0;
        return Text(lengthField, textField, length) != nullptr;
    }

    bool Failed() const { return at == nullptr; }
    const FieldFault& Fault() const { return fault; }
    size_t Position() const { return static_cast<size_t>(at - begin); }

private:
    static constexpr unsigned char kNothing = 0;

    const unsigned char* Take(size_t n, EntryField field, int64_t declared) {
        if (__builtin_expect(n > static_cast<size_t>(end - at), 0)) {
            return Fail(field, declared, n);
        }
        const unsigned char* taken = at;
        at += n;
        return taken;
    }

    // The first failure is the one recorded. After it nothing is left:
    // every read yields null, an empty one too.
    const unsigned char* Fail(EntryField field, int64_t value, size_t needed) {
        if (at != nullptr) {
            fault.field = field;
            fault.value = value;
            fault.needed = needed;
            fault.bytesLeft = static_cast<size_t>(end - at);
            at = end = nullptr;
        }
        return nullptr;
    }

    const unsigned char* begin;
    const unsigned char* at;  // null once a read failed
    const unsigned char* end;
    FieldFault fault;
};
