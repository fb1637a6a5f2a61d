#include "library_check.h"

#include <cassert>
#include <cinttypes>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "byte_cursor.h"
#include "entry_walk.h"
#include "library_format.h"
#include "printable_text.h"

namespace lf = library_format;

// Missing bytes count as zero, so a file that ends inside the header is still judged by the same
// rules. One of 8 bytes, with the right magic and version, reads as count 0 and reserved 0 and
// breaks none of them.
HeaderVerdict CheckHeader(const unsigned char* bytes, size_t size) {
    HeaderVerdict verdict;
    unsigned char header[lf::kHeaderSize] = {};
    verdict.headerBytes = size < sizeof header ? size : sizeof header;
    // An empty library may come with a null address, which memcpy must not be given even for zero
    // bytes.
    if (verdict.headerBytes > 0) {
        std::memcpy(header, bytes, verdict.headerBytes);
    }
    std::memcpy(verdict.magic, header, sizeof verdict.magic);
    verdict.version = lf::LoadU32(header + 4);
    verdict.materialCount = lf::LoadI32(header + 8);
    verdict.reserved = lf::LoadI32(header + 12);
    // The first broken rule is the one reported, as later fields mean little when the magic or
    // version is wrong. The count is tested only against its upper bound, so a negative one passes
    // here.
    if (std::memcmp(verdict.magic, lf::kMagic, sizeof lf::kMagic) != 0) {
        verdict.broken = HeaderRule::Magic;
    } else if (verdict.version != lf::kVersion) {
        verdict.broken = HeaderRule::Version;
    } else if (verdict.materialCount > lf::kMaxMaterialCount) {
        verdict.broken = HeaderRule::MaterialCount;
    } else if (verdict.reserved != 0) {
        verdict.broken = HeaderRule::Reserved;
    }
    return verdict;
}

namespace {

// The bytes of a library fetched as the check asks for them, a window at a
// time, read as a cursor reads: the fixed fields of a few bytes are taken,
// and data of a declared length is passed over without reading it, so that
// a file of any size is checked in this much memory. Its rules are the
// memory cursor's (byte_cursor.h).
class WindowCursor {
public:
    WindowCursor(size_t size, size_t start, const LibraryBytesAt& read, size_t windowSize)
        : size(size), position(start), read(read), windowSize(windowSize), window(new unsigned char[windowSize]) {}

    // A fixed field: never more than a window. What a read finds decides
    // where the library ends: a file may have shrunk, or hold more than its
    // size said, as some files of the system do.
    const unsigned char* Take(size_t n, EntryField field) {
        // The caller makes the window at least as large as the largest fixed field, so a field
        // that fits the file also fits the window.
        if (failed || n > windowSize) {
            return Fail(field, 0, n);
        }
        // The window is filled anew from the current position, not in fixed steps, so a field is
        // never split. With a window of 64 filled at 0, taking 8 bytes at position 60 would reach
        // 68, so the next window starts at 60.
        if (position < windowStart || position + n > windowStart + windowBytes) {
            windowBytes = read(position, window.get(), windowSize);
            windowStart = position;
            // If the size is 100 and a window of 64 is read at 50, getting 40 bytes moves the end
            // to 90, and getting all 64 moves it to 114. The end is never put before the position,
            // so `size - position` cannot wrap.
            if (windowBytes < windowSize || position + windowBytes > size) {
                size = position + windowBytes;
            }
        }
        if (n > size - position) {
            return Fail(field, 0, n);
        }
        // Points into the window, so it holds only until the next Take, which may overwrite it.
        const unsigned char* taken = window.get() + (position - windowStart);
        position += n;
        return taken;
    }

    int32_t Length(EntryField field) {
        const unsigned char* p = Take(lf::kLengthSize, field);
        int32_t value = p != nullptr ? lf::LoadI32(p) : 0;
        if (!IsLength(value)) {
            Fail(field, value, 0);
            return 0;
        }
        return value;
    }

    bool Pass(int32_t length, EntryField field) {
        const size_t n = static_cast<size_t>(length);
        // Past the end as known so far: a file that grew since holds the
        // bytes passed over if it holds their last.
        if (!failed && n > size - position) {
            unsigned char last;
            if (read(position + n - 1, &last, 1) == 1) {
                size = position + n;
            }
        }
        if (failed || n > size - position) {
            Fail(field, length, n);
            return false;
        }
        position += n;
        return true;
    }

    bool PassText(EntryField lengthField, EntryField textField) {
        int32_t length = Length(lengthField);
        // The longest length is recorded against the text, not its length field, because the
        // number itself was read without trouble.
        if (!IsTextLength(length) && !failed) {
            Fail(textField, length, static_cast<size_t>(length));
        }
        return !failed && Pass(length, textField);
    }

    bool Failed() const { return failed; }
    const FieldFault& Fault() const { return fault; }
    size_t Position() const { return position; }
    size_t Size() const { return size; }

private:
    const unsigned char* Fail(EntryField field, int64_t value, size_t needed) {
        // Later calls on a failed cursor come through here too; they must not replace the first
        // fault, which is the one that explains the rejection.
        if (!failed) {
            failed = true;
            fault.field = field;
            fault.value = value;
            fault.needed = needed;
            fault.bytesLeft = size - position;
        }
        return nullptr;
    }

    size_t size;
    size_t position;
    // A reference, so the caller's function must outlive the cursor.
    const LibraryBytesAt& read;
    size_t windowSize;
    std::unique_ptr<unsigned char[]> window;
    size_t windowStart = 0;
    size_t windowBytes = 0;
    bool failed = false;
    FieldFault fault;
};

// The bytes of the eight at `p` that are zero, as a mask of their top bits
// (non-zero exactly when one is).
inline uint64_t ZeroBytes(const unsigned char* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return (word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull;
}

// Whether [text, text + n) holds a NUL. Names are a few dozen bytes: up to
// 32 of them are looked at eight at a time, in words that overlap so as to
// stay inside the text, faster than a call made for long ones.
inline bool HoldsNul(const unsigned char* text, size_t n) {
    if (n >= 32) {
        return std::memchr(text, 0, n) != nullptr;
    }
    if (n >= 16) {
        return (ZeroBytes(text) | ZeroBytes(text + 8) | ZeroBytes(text + n - 16) | ZeroBytes(text + n - 8)) != 0;
    }
    if (n >= 8) {
        return (ZeroBytes(text) | ZeroBytes(text + n - 8)) != 0;
    }
    for (size_t k = 0; k < n; ++k) {
        if (text[k] == 0) {
            return true;
        }
    }
    return false;
}

// A text read whole: whether it holds a NUL, where writing it cuts it.
inline bool CheckText(ByteCursor& cursor, EntryField lengthField, EntryField textField, bool& cutAtNul) {
    int32_t length = 0;
    const unsigned char* text = cursor.Text(lengthField, textField, length);
    if (text != nullptr && HoldsNul(text, static_cast<size_t>(length))) {
        cutAtNul = true;
    }
    return text != nullptr;
}

// A text passed over: what it holds is not looked at.
bool CheckText(WindowCursor& cursor, EntryField lengthField, EntryField textField, bool&) {
    return cursor.PassText(lengthField, textField);
}

// The check's view of an entry's fields: each must fit the bytes present.
template <typename Cursor>
class CheckVisitor {
public:
    explicit CheckVisitor(Cursor& cursor) : cursor(cursor) {}

    bool Id() {
        const unsigned char* taken = cursor.Take(lf::kIdSize, EntryField::Id);
        // Kept apart from the value, as 0 may be a real identifier. It lets a fault in a later
        // field still say which entry it is in.
        hasId = taken != nullptr;
        id = hasId ? lf::LoadU64(taken) : 0;
        return hasId;
    }
    bool Name() { return CheckText(cursor, EntryField::NameLength, EntryField::Name, cutAtNul); }
    bool MaterialBlocks() { return Fits(cursor.Take(lf::kMaterialBlocksSize, EntryField::MaterialBlocks)); }
    bool ParamCount(int32_t& count) { return Count(EntryField::ParamCount, count); }
    bool ParamTag() { return Fits(cursor.Take(lf::kTagSize, EntryField::ParamTag)); }
    bool ParamValues() {
        // A length that fails comes back as 0, and passing 0 bytes on a failed cursor still
        // returns false, so no test is needed between the two.
        int32_t length = cursor.Length(EntryField::ValueLength);
        return cursor.Pass(length, EntryField::Values);
    }
    bool TextureCount(int32_t& count) { return Count(EntryField::TextureCount, count); }
    bool TextureBlocks() { return Fits(cursor.Take(lf::kTextureBlocksSize, EntryField::TextureBlocks)); }
    bool TextureName() { return CheckText(cursor, EntryField::TextureNameLength, EntryField::TextureName, cutAtNul); }
    void Item(EntryItem kind, int32_t number, int32_t count) {
        // Noted before the item's fields are read, so that a fault inside them can say which item
        // it was.
        item = kind;
        itemNumber = number;
        itemCount = count;
    }

    // Why the walk ended, for an entry that started at `entryOffset`.
    EntryFault Fault(size_t entryOffset) const {
        const FieldFault& field = cursor.Fault();
        EntryFault fault;
        fault.field = field.field;
        fault.value = field.value;
        fault.needed = field.needed;
        fault.bytesLeft = field.bytesLeft;
        fault.hasId = hasId;
        fault.id = id;
        fault.itemKind = item;
        fault.item = itemNumber;
        fault.itemCount = itemCount;
        fault.entryOffset = entryOffset;
        return fault;
    }

    bool hasId = false;
    uint64_t id = 0;
    bool cutAtNul = false;  // a name holds a NUL (looked at only in texts read whole)

private:
    bool Fits(const unsigned char*) const { return !cursor.Failed(); }
    bool Count(EntryField field, int32_t& count) {
        count = cursor.Length(field);
        // The count alone cannot tell a true 0 from the 0 that stands for a negative one; the
        // cursor's state can.
        return !cursor.Failed();
    }

    Cursor& cursor;
    EntryItem item = EntryItem::None;
    int32_t itemNumber = 0;
    int32_t itemCount = 0;
};

// The check's quick view of an entry's fields: whether each fits, by the
// rules of every cursor, and whether a name holds a NUL; nothing about why
// one does not fit, which the describing walk (CheckVisitor) then tells.
class FitVisitor {
public:
    FitVisitor(const unsigned char* begin, const unsigned char* end) : begin(begin), at(begin), end(end) {}

    bool Id() { return Take(lf::kIdSize); }
    bool Name() { return Text(); }
    bool MaterialBlocks() { return Take(lf::kMaterialBlocksSize); }
    bool ParamCount(int32_t& count) { return Length(count); }
    bool ParamTag() { return Take(lf::kTagSize); }
    bool ParamValues() {
        int32_t length = 0;
        return Length(length) && Take(static_cast<size_t>(length));
    }
    bool TextureCount(int32_t& count) { return Length(count); }
    bool TextureBlocks() { return Take(lf::kTextureBlocksSize); }
    bool TextureName() { return Text(); }
    void Item(EntryItem, int32_t, int32_t) {}

    size_t Size() const { return static_cast<size_t>(at - begin); }
    bool cutAtNul = false;

private:
    bool Take(size_t n) {
        if (n > static_cast<size_t>(end - at)) {
            return false;
        }
        at += n;
        return true;
    }
    bool Length(int32_t& value) {
        if (lf::kLengthSize > static_cast<size_t>(end - at)) {
            return false;
        }
        value = lf::LoadI32(at);
        at += lf::kLengthSize;
        return IsLength(value);
    }
    bool Text() {
        int32_t length = 0;
        if (!Length(length) || !IsTextLength(length) || static_cast<size_t>(length) > static_cast<size_t>(end - at)) {
            return false;
        }
        cutAtNul = cutAtNul || HoldsNul(at, static_cast<size_t>(length));
        at += length;
        return true;
    }

    const unsigned char* begin;
    const unsigned char* at;
    const unsigned char* end;
};

// Why the entry at the start of [bytes, bytes + available), which does not
// fit, does not (entryOffset 0).
EntryFault DescribeMisfit(const unsigned char* bytes, size_t available) {
    ByteCursor cursor(bytes, available);
    CheckVisitor<ByteCursor> visitor(cursor);
    [[maybe_unused]] const bool fits = WalkEntry(visitor);
    assert(!fits && "both views of an entry see the same fields fit");
    return visitor.Fault(0);
}

}  // namespace

bool EntryFault::CuredByMoreBytes() const {
    const bool text = field == EntryField::Name || field == EntryField::TextureName;
    const auto declared = static_cast<int32_t>(value);
    return IsLength(declared) && (!text || IsTextLength(declared));
}

int32_t CheckEntries(const unsigned char* bytes, size_t size, int32_t count, size_t& end, EntryFault& fault,
                     std::vector<EntryLocation>* entries) {
    size_t position = 0;
    int32_t fitting = 0;
    for (; fitting < count; ++fitting) {
        FitVisitor visitor(bytes + position, bytes + size);
        if (!WalkEntry(visitor)) {
            fault = DescribeMisfit(bytes + position, size - position);
            fault.entryOffset = position;
            break;
        }
        if (entries != nullptr) {
            entries->push_back({lf::LoadU64(bytes + position), position, visitor.cutAtNul});
        }
        position += visitor.Size();
    }
    end = position;
    return fitting;
}

LibraryVerdict CheckLibrary(const unsigned char* bytes, size_t size, std::vector<EntryLocation>* entries) {
    LibraryVerdict verdict;
    verdict.fileSize = size;
    verdict.header = CheckHeader(bytes, size);
    if (!verdict.header.Accepted()) {
        return verdict;
    }
    if (entries != nullptr) {
        entries->clear();
        entries->reserve(static_cast<size_t>(verdict.header.EntryCount()));
    }
    const size_t start = verdict.header.headerBytes;
    size_t end = 0;
    int32_t fitting =
        CheckEntries(bytes + start, size - start, verdict.header.EntryCount(), end, verdict.fault, entries);
    if (fitting < verdict.header.EntryCount()) {
        verdict.faultyEntry = fitting + 1;
        verdict.fault.entryOffset += start;
        return verdict;
    }
    if (entries != nullptr) {
        for (EntryLocation& entry : *entries) {
            entry.offset += start;
        }
    }
    verdict.accepted = true;
    verdict.entriesEnd = start + end;
    return verdict;
}

LibraryVerdict CheckLibraryAt(size_t size, const LibraryBytesAt& read, std::vector<EntryLocation>* entries,
                              size_t windowSize) {
    LibraryVerdict verdict;
    // The whole header is asked for whatever the size says: a file may hold
    // more, or its reads may fail.
    unsigned char header[lf::kHeaderSize];
    size_t got = read(0, header, sizeof header);
    verdict.fileSize = got < sizeof header || got > size ? got : size;
    verdict.header = CheckHeader(header, got);
    if (!verdict.header.Accepted()) {
        return verdict;
    }
    if (entries != nullptr) {
        entries->clear();
        entries->reserve(static_cast<size_t>(verdict.header.EntryCount()));
    }
    WindowCursor cursor(verdict.fileSize, verdict.header.headerBytes, read,
                        windowSize < kLargestFixedField ? kLargestFixedField : windowSize);
    for (int32_t k = 0; k < verdict.header.EntryCount(); ++k) {
        const size_t start = cursor.Position();
        CheckVisitor<WindowCursor> visitor(cursor);
        if (!WalkEntry(visitor)) {
            verdict.faultyEntry = k + 1;
            verdict.fault = visitor.Fault(start);
            return verdict;
        }
        if (entries != nullptr) {
            entries->push_back({visitor.id, start, false});
        }
    }
    verdict.accepted = true;
    verdict.entriesEnd = cursor.Position();
    // The size its reads found: a file that grew while it was checked holds
    // its entries and what follows them, never less than they take.
    verdict.fileSize = cursor.Size();
    return verdict;
}

namespace {

// Text beyond 255 characters is cut off, so this is for short pieces; parts whose length is set
// elsewhere are joined on as strings.
std::string Format(const char* format, ...) {
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

// The magic as found, as far as the file holds it.
std::string QuotedMagic(const HeaderVerdict& header) {
    // Only bytes really in the file are quoted, not the zeros that fill up a short header.
    size_t present = header.headerBytes < 4 ? header.headerBytes : 4;
    return Quoted(std::string(reinterpret_cast<const char*>(header.magic), present));
}

// The words for a header field the file ends inside of.
std::string EndsEarly(const HeaderVerdict& header, size_t fieldEnd) {
    size_t n = header.headerBytes;
    // For a version field, which ends at byte 8, a file of 6 bytes gives " (the file ends after 6
    // bytes)". This tells the reader that the value shown is partly made of filled-in zeros.
    return n < fieldEnd ? Format(" (the file ends after %zu byte%s)", n, n == 1 ? "" : "s") : "";
}

std::string DescribeHeader(const HeaderVerdict& header) {
    switch (header.broken) {
        case HeaderRule::Magic:
            if (header.headerBytes == 0) {
                return "an empty file, not a material library";
            }
            return "magic " + QuotedMagic(header) + EndsEarly(header, 4) + ", a material library starts with \"MTLB\"";
        case HeaderRule::Version:
            return Format("version %" PRIu32 "%s, this tool reads %" PRIu32, header.version,
                          EndsEarly(header, 8).c_str(), lf::kVersion);
        case HeaderRule::MaterialCount:
            return Format("%" PRId32 " materials%s, a library holds at most %" PRId32, header.materialCount,
                          EndsEarly(header, 12).c_str(), lf::kMaxMaterialCount);
        case HeaderRule::Reserved:
            return Format("reserved field %" PRId32 "%s, it must be 0", header.reserved, EndsEarly(header, 16).c_str());
        case HeaderRule::None: break;
    }
    return "";
}

// What a field is, as in "a <noun> of 12 bytes" or "the <noun> needs 4 bytes".
const char* NounFor(EntryField field) {
    switch (field) {
        case EntryField::Id: return "id";
        case EntryField::NameLength: return "name length";
        case EntryField::Name: return "name";
        case EntryField::MaterialBlocks: return "material blocks";
        case EntryField::ParamCount: return "parameter count";
        case EntryField::ParamTag: return "tag";
        case EntryField::ValueLength: return "value length";
        case EntryField::Values: return "value block";
        case EntryField::TextureCount: return "texture count";
        case EntryField::TextureBlocks: return "texture blocks";
        case EntryField::TextureNameLength: return "texture name length";
        case EntryField::TextureName: return "texture name";
    }
    // Reached only by a value outside the enumeration; there is no default case, so a compiler can
    // warn when a new field lacks its noun.
    return "field";
}

bool DeclaresData(EntryField field) {
    // For these fields the fault's value is the length declared for the data. For the others it is
    // 0, or the negative number that was read.
    return field == EntryField::Name || field == EntryField::Values || field == EntryField::TextureName;
}

// "1 byte", "12 bytes".
std::string ByteCount(uint64_t n) { return Format("%" PRIu64 " byte%s", n, n == 1 ? "" : "s"); }

// "but 1 byte is left", "but 0 bytes are left".
std::string ButLeft(size_t n) { return ", but " + ByteCount(n) + (n == 1 ? " is left" : " are left"); }

std::string DescribeFault(const EntryFault& fault) {
    const char* noun = NounFor(fault.field);
    std::string what;
    if (DeclaresData(fault.field)) {
        std::string declared = Format("a %s of ", noun) + ByteCount(static_cast<uint64_t>(fault.value));
        if (fault.value == INT32_MAX && fault.bytesLeft >= fault.needed) {
            what = declared + ", longer than a name can be";
        } else {
            what = declared + ButLeft(fault.bytesLeft);
        }
    } else if (fault.value < 0) {
        what = Format("a negative %s, %" PRId64, noun, fault.value);
    } else {
        bool plural = fault.field == EntryField::MaterialBlocks || fault.field == EntryField::TextureBlocks;
        what = Format("the %s need%s ", noun, plural ? "" : "s") + ByteCount(fault.needed) + ButLeft(fault.bytesLeft);
    }
    if (fault.itemKind != EntryItem::None) {
        const char* item = fault.itemKind == EntryItem::Parameter ? "parameter" : "texture";
        what += Format(" (%s %" PRId32 " of %" PRId32 ")", item, fault.item, fault.itemCount);
    }
    return what;
}

}  // namespace

std::string DescribeRejection(const LibraryVerdict& verdict) {
    if (verdict.accepted) {
        return "";
    }
    if (!verdict.header.Accepted()) {
        return DescribeHeader(verdict.header);
    }
    const EntryFault& fault = verdict.fault;
    // The identifier is named only if all of it was read. An entry cut off inside it gives, for
    // instance, "entry 3 of 5 (at byte 120): the id needs 8 bytes, but 3 bytes are left".
    std::string where = fault.hasId ? "id " + HexId(fault.id) + Format(", at byte %zu", fault.entryOffset)
                                    : Format("at byte %zu", fault.entryOffset);
    return Format("entry %" PRId32 " of %" PRId32 " (%s): ", verdict.faultyEntry, verdict.header.materialCount,
                  where.c_str()) +
           DescribeFault(fault);
}
