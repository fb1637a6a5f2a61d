#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "library_format.h"

// Where and why a read of an entry's field did not fit.
struct FieldFault {
    EntryField field = EntryField::Id;
    int64_t value = 0;      // the length or count read, for the fields that declare one
    size_t needed = 0;      // bytes the field needs (fixed pieces and declared lengths)
    size_t bytesLeft = 0;   // bytes present where the field starts
};

// The bytes of a block of memory, for a FieldCursor.
class MemoryBytes {
public:
    MemoryBytes(const unsigned char* begin, size_t size) : begin(begin), size(size) {}
    size_t Size() const { return size; }
    // The n bytes at `position` in `at`; false when they are not all there.
    bool Take(size_t position, size_t n, const unsigned char*& at) const {
        at = begin + position;
        return Has(position, n);
    }
    // Whether the n bytes at `position` are there.
    bool Has(size_t position, size_t n) const { return n <= size - position; }

private:
    const unsigned char* begin;
    size_t size;
};

// Reads the fields of an entry from `Bytes` (MemoryBytes, or bytes fetched
// as they are needed: Size, Take and Has as above; Size may shrink when
// Take finds the bytes end early). A read that would pass the end, a
// negative length, or a name too long for its storage fails the cursor and
// records which field it was; the failure is sticky and every later read
// yields zero, null or false, so a walk over the fields runs as a straight
// line of reads and is checked once.
template <typename Bytes>
class FieldCursor {
public:
    explicit FieldCursor(Bytes bytes, size_t position = 0) : bytes(std::move(bytes)), position(position) {}

    // The next n bytes of `field`, or null when they are not all there.
    const unsigned char* Take(size_t n, EntryField field) {
        const unsigned char* taken = nullptr;
        if (failed || !bytes.Take(position, n, taken)) {
            return Fail(field, 0, n);
        }
        position += n;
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
        if (value < 0) {
            Fail(field, value, 0);
            return 0;
        }
        return value;
    }

    // `length` bytes of data that the field before declared.
    const unsigned char* Data(int32_t length, EntryField field) {
        const unsigned char* taken = nullptr;
        if (failed || !bytes.Take(position, static_cast<size_t>(length), taken)) {
            return Fail(field, length, static_cast<size_t>(length));
        }
        position += static_cast<size_t>(length);
        return taken;
    }

    // Passes over `length` bytes of data that the field before declared,
    // without reading them: whether they are there.
    bool Pass(int32_t length, EntryField field) {
        if (failed || !bytes.Has(position, static_cast<size_t>(length))) {
            Fail(field, length, static_cast<size_t>(length));
            return false;
        }
        position += static_cast<size_t>(length);
        return true;
    }

    // A length followed by that many bytes of text. Its storage needs one
    // byte more than its length for the NUL, which a 32-bit capacity cannot
    // give the longest one.
    const unsigned char* Text(EntryField lengthField, EntryField textField, int32_t& length) {
        return TextTooLong(lengthField, textField, length) ? nullptr : Data(length, textField);
    }

    // The same, passed over.
    bool PassText(EntryField lengthField, EntryField textField) {
        int32_t length = 0;
        return !TextTooLong(lengthField, textField, length) && Pass(length, textField);
    }

    bool Failed() const { return failed; }
    const FieldFault& Fault() const { return fault; }
    size_t Position() const { return position; }

private:
    bool TextTooLong(EntryField lengthField, EntryField textField, int32_t& length) {
        length = Length(lengthField);
        if (length == INT32_MAX && !failed) {
            Fail(textField, length, static_cast<size_t>(length));
        }
        return failed;
    }

    const unsigned char* Fail(EntryField field, int64_t value, size_t needed) {
        if (!failed) {
            failed = true;
            fault.field = field;
            fault.value = value;
            fault.needed = needed;
            fault.bytesLeft = bytes.Size() - position;
        }
        return nullptr;
    }

    Bytes bytes;
    size_t position;
    bool failed = false;
    FieldFault fault;
};

// The cursor over a block of memory.
class ByteCursor : public FieldCursor<MemoryBytes> {
public:
    ByteCursor(const unsigned char* begin, size_t size) : FieldCursor(MemoryBytes(begin, size)) {}
};
