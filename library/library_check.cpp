#include "library_check.h"

#include <cinttypes>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstring>

#include "byte_cursor.h"
#include "entry_walk.h"
#include "library_format.h"
#include "printable_text.h"

namespace lf = library_format;

HeaderVerdict CheckHeader(const unsigned char* bytes, size_t size) {
    HeaderVerdict verdict;
    unsigned char header[lf::kHeaderSize] = {};
    verdict.headerBytes = size < sizeof header ? size : sizeof header;
    if (verdict.headerBytes > 0) {
        std::memcpy(header, bytes, verdict.headerBytes);
    }
    std::memcpy(verdict.magic, header, sizeof verdict.magic);
    verdict.version = lf::LoadU32(header + 4);
    verdict.materialCount = lf::LoadI32(header + 8);
    verdict.reserved = lf::LoadI32(header + 12);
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

// The check's view of an entry's fields: each must fit the bytes present.
class CheckVisitor {
public:
    CheckVisitor(const unsigned char* bytes, size_t size) : cursor(bytes, size) {}

    bool Id() { return Fits(cursor.Take(lf::kIdSize, EntryField::Id)); }
    bool Name() { return Text(EntryField::NameLength, EntryField::Name); }
    bool MaterialBlocks() { return Fits(cursor.Take(lf::kMaterialBlocksSize, EntryField::MaterialBlocks)); }
    bool ParamCount(int32_t& count) { return Count(EntryField::ParamCount, count); }
    bool ParamTag() { return Fits(cursor.Take(lf::kTagSize, EntryField::ParamTag)); }
    bool ParamValues() {
        int32_t length = cursor.Length(EntryField::ValueLength);
        return Fits(cursor.Data(length, EntryField::Values));
    }
    bool TextureCount(int32_t& count) { return Count(EntryField::TextureCount, count); }
    bool TextureBlocks() { return Fits(cursor.Take(lf::kTextureBlocksSize, EntryField::TextureBlocks)); }
    bool TextureName() { return Text(EntryField::TextureNameLength, EntryField::TextureName); }
    void Item(EntryItem kind, int32_t number, int32_t count) {
        item = kind;
        itemNumber = number;
        itemCount = count;
    }

    const ByteCursor& Cursor() const { return cursor; }
    EntryItem item = EntryItem::None;
    int32_t itemNumber = 0;
    int32_t itemCount = 0;
    bool cutAtNul = false;  // a name holds a NUL

private:
    bool Fits(const unsigned char*) const { return !cursor.Failed(); }
    bool Count(EntryField field, int32_t& count) {
        count = cursor.Length(field);
        return !cursor.Failed();
    }
    bool Text(EntryField lengthField, EntryField textField) {
        int32_t length = 0;
        const unsigned char* text = cursor.Text(lengthField, textField, length);
        if (text != nullptr && length > 0 && std::memchr(text, 0, static_cast<size_t>(length)) != nullptr) {
            cutAtNul = true;
        }
        return Fits(text);
    }

    ByteCursor cursor;
};

// Checks the entry at the start of [bytes, bytes + available): its size when
// it fits, with `cutAtNul` set when one of its names holds a NUL; otherwise
// 0 with `fault` filled (entryOffset 0).
size_t CheckEntry(const unsigned char* bytes, size_t available, EntryFault& fault, bool& cutAtNul) {
    CheckVisitor visitor(bytes, available);
    if (WalkEntry(visitor)) {
        cutAtNul = visitor.cutAtNul;
        return visitor.Cursor().Position();
    }
    const FieldFault& field = visitor.Cursor().Fault();
    fault = EntryFault();
    fault.field = field.field;
    fault.value = field.value;
    fault.needed = field.needed;
    fault.bytesLeft = field.bytesLeft;
    fault.hasId = available >= lf::kIdSize;
    fault.id = fault.hasId ? lf::LoadU64(bytes) : 0;
    fault.itemKind = visitor.item;
    fault.item = visitor.itemNumber;
    fault.itemCount = visitor.itemCount;
    return 0;
}

}  // namespace

int32_t CheckEntries(const unsigned char* bytes, size_t size, int32_t count, size_t& end, EntryFault& fault,
                     std::vector<EntryLocation>* entries) {
    size_t position = 0;
    int32_t fitting = 0;
    for (; fitting < count; ++fitting) {
        bool cutAtNul = false;
        size_t entrySize = CheckEntry(bytes + position, size - position, fault, cutAtNul);
        if (entrySize == 0) {
            fault.entryOffset = position;
            break;
        }
        if (entries != nullptr) {
            entries->push_back({lf::LoadU64(bytes + position), position, cutAtNul});
        }
        position += entrySize;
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
    int32_t fitting = CheckEntries(bytes + start, size - start, verdict.header.EntryCount(), end, verdict.fault, entries);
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

namespace {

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
    size_t present = header.headerBytes < 4 ? header.headerBytes : 4;
    return Quoted(std::string(reinterpret_cast<const char*>(header.magic), present));
}

// The words for a header field the file ends inside of.
std::string EndsEarly(const HeaderVerdict& header, size_t fieldEnd) {
    size_t n = header.headerBytes;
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
        case HeaderRule::None:
            break;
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
    return "field";
}

bool DeclaresData(EntryField field) {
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
        what = Format("the %s need%s ", noun, plural ? "" : "s") + ByteCount(fault.needed) +
               ButLeft(fault.bytesLeft);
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
    std::string where = fault.hasId ? "id " + HexId(fault.id) + Format(", at byte %zu", fault.entryOffset)
                                    : Format("at byte %zu", fault.entryOffset);
    return Format("entry %" PRId32 " of %" PRId32 " (%s): ", verdict.faultyEntry, verdict.header.materialCount,
                  where.c_str()) +
           DescribeFault(fault);
}
