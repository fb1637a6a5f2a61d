#include "library_check.h"

#include <cinttypes>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstring>

#include "library_format.h"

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

constexpr size_t kMaterialBlocksSize = lf::kMaterialBlockASize + lf::kMaterialBlockBSize + lf::kMaterialBlockCSize;
constexpr size_t kTextureBlocksSize = lf::kTextureBlockASize + lf::kTextureBlockBSize + lf::kTextureBlockCSize;

// Walks the fields of one entry. The first field that does not fit fills the
// fault and ends the walk; every step before it is a bounds check and a load.
class EntryWalk {
public:
    EntryWalk(const unsigned char* bytes, size_t size, EntryFault& fault) : bytes(bytes), size(size), fault(fault) {}

    // Passes over a piece of `n` bytes.
    bool Fixed(size_t n, EntryField field) {
        if (n > size - position) {
            return Fail(field, n, 0);
        }
        position += n;
        return true;
    }

    // Reads a length or count field; a negative one does not fit anything.
    bool Count(EntryField field, int32_t& value) {
        if (!Fixed(4, field)) {
            return false;
        }
        value = lf::LoadI32(bytes + position - 4);
        return value >= 0 || Fail(field, 0, value);
    }

    // Passes over `length` bytes of data declared by the field before.
    bool Data(int32_t length, EntryField field) {
        if (static_cast<size_t>(length) > size - position) {
            return Fail(field, static_cast<size_t>(length), length);
        }
        position += static_cast<size_t>(length);
        return true;
    }

    // A name's storage needs one byte more than its length for the NUL, which
    // a 32-bit capacity cannot give the longest one.
    bool Name(EntryField lengthField, EntryField nameField) {
        int32_t length = 0;
        if (!Count(lengthField, length)) {
            return false;
        }
        if (length == INT32_MAX) {
            return Fail(nameField, static_cast<size_t>(length), length);
        }
        return Data(length, nameField);
    }

    void SetItem(int32_t item, int32_t itemCount) {
        fault.item = item;
        fault.itemCount = itemCount;
    }

    size_t Position() const { return position; }

private:
    bool Fail(EntryField field, size_t needed, int64_t value) {
        fault.field = field;
        fault.needed = needed;
        fault.value = value;
        fault.bytesLeft = size - position;
        return false;
    }

    const unsigned char* bytes;
    size_t size;
    size_t position = 0;
    EntryFault& fault;
};

bool WalkEntry(EntryWalk& walk) {
    if (!walk.Fixed(lf::kIdSize, EntryField::Id) || !walk.Name(EntryField::NameLength, EntryField::Name) ||
        !walk.Fixed(kMaterialBlocksSize, EntryField::MaterialBlocks)) {
        return false;
    }
    int32_t params = 0;
    if (!walk.Count(EntryField::ParamCount, params)) {
        return false;
    }
    // Every parameter and texture takes bytes, so a count the bytes cannot
    // back ends its loop at the first piece that is not there.
    for (int32_t j = 0; j < params; ++j) {
        walk.SetItem(j + 1, params);
        int32_t valueBytes = 0;
        if (!walk.Fixed(lf::kTagSize, EntryField::ParamTag) || !walk.Count(EntryField::ValueLength, valueBytes) ||
            !walk.Data(valueBytes, EntryField::Values)) {
            return false;
        }
    }
    walk.SetItem(0, 0);
    int32_t textures = 0;
    if (!walk.Count(EntryField::TextureCount, textures)) {
        return false;
    }
    for (int32_t j = 0; j < textures; ++j) {
        walk.SetItem(j + 1, textures);
        if (!walk.Fixed(kTextureBlocksSize, EntryField::TextureBlocks) ||
            !walk.Name(EntryField::TextureNameLength, EntryField::TextureName)) {
            return false;
        }
    }
    return true;
}

}  // namespace

size_t CheckEntry(const unsigned char* bytes, size_t available, EntryFault& fault) {
    fault = EntryFault();
    EntryWalk walk(bytes, available, fault);
    if (WalkEntry(walk)) {
        return walk.Position();
    }
    fault.hasId = available >= lf::kIdSize;
    fault.id = fault.hasId ? lf::LoadU64(bytes) : 0;
    if (fault.field != EntryField::ParamTag && fault.field != EntryField::ValueLength &&
        fault.field != EntryField::Values && fault.field != EntryField::TextureBlocks &&
        fault.field != EntryField::TextureNameLength && fault.field != EntryField::TextureName) {
        fault.item = 0;
        fault.itemCount = 0;
    }
    return 0;
}

int32_t CheckEntries(const unsigned char* bytes, size_t size, int32_t count, size_t& end, EntryFault& fault,
                     std::vector<EntryLocation>* entries) {
    size_t position = 0;
    int32_t fitting = 0;
    for (; fitting < count; ++fitting) {
        size_t entrySize = CheckEntry(bytes + position, size - position, fault);
        if (entrySize == 0) {
            fault.entryOffset = position;
            break;
        }
        if (entries != nullptr) {
            entries->push_back({lf::LoadU64(bytes + position), position});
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

// The magic as found, with bytes outside printable ASCII escaped.
std::string QuotedMagic(const HeaderVerdict& header) {
    std::string text = "\"";
    size_t present = header.headerBytes < 4 ? header.headerBytes : 4;
    for (size_t k = 0; k < present; ++k) {
        unsigned char c = header.magic[k];
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            text += static_cast<char>(c);
        } else {
            text += Format("\\x%02X", c);
        }
    }
    return text + "\"";
}

// The words for a header field the file ends inside of.
std::string EndsEarly(const HeaderVerdict& header, size_t fieldEnd) {
    return header.headerBytes < fieldEnd ? Format(" (the file ends after %zu bytes)", header.headerBytes) : "";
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

struct FieldWords {
    const char* noun;  // what the field is, as in "a <noun> of 12 bytes" or "the <noun> needs 4 bytes"
    const char* item;  // "parameter" or "texture" for the fields of one, else null
};

FieldWords WordsFor(EntryField field) {
    switch (field) {
        case EntryField::Id: return {"id", nullptr};
        case EntryField::NameLength: return {"name length", nullptr};
        case EntryField::Name: return {"name", nullptr};
        case EntryField::MaterialBlocks: return {"material blocks", nullptr};
        case EntryField::ParamCount: return {"parameter count", nullptr};
        case EntryField::ParamTag: return {"tag", "parameter"};
        case EntryField::ValueLength: return {"value length", "parameter"};
        case EntryField::Values: return {"value block", "parameter"};
        case EntryField::TextureCount: return {"texture count", nullptr};
        case EntryField::TextureBlocks: return {"texture blocks", "texture"};
        case EntryField::TextureNameLength: return {"texture name length", "texture"};
        case EntryField::TextureName: return {"texture name", "texture"};
    }
    return {"field", nullptr};
}

bool DeclaresData(EntryField field) {
    return field == EntryField::Name || field == EntryField::Values || field == EntryField::TextureName;
}

// "1 byte", "12 bytes".
std::string ByteCount(uint64_t n) { return Format("%" PRIu64 " byte%s", n, n == 1 ? "" : "s"); }

// "but 1 byte is left", "but 0 bytes are left".
std::string ButLeft(size_t n) { return ", but " + ByteCount(n) + (n == 1 ? " is left" : " are left"); }

std::string DescribeFault(const EntryFault& fault) {
    FieldWords words = WordsFor(fault.field);
    std::string what;
    if (DeclaresData(fault.field)) {
        std::string declared = Format("a %s of ", words.noun) + ByteCount(static_cast<uint64_t>(fault.value));
        if (fault.value == INT32_MAX && fault.bytesLeft >= fault.needed) {
            what = declared + ", longer than a name can be";
        } else {
            what = declared + ButLeft(fault.bytesLeft);
        }
    } else if (fault.value < 0) {
        what = Format("a negative %s, %" PRId64, words.noun, fault.value);
    } else {
        bool plural = fault.field == EntryField::MaterialBlocks || fault.field == EntryField::TextureBlocks;
        what = Format("the %s need%s ", words.noun, plural ? "" : "s") + ByteCount(fault.needed) +
               ButLeft(fault.bytesLeft);
    }
    if (words.item != nullptr) {
        what += Format(" (%s %" PRId32 " of %" PRId32 ")", words.item, fault.item, fault.itemCount);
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
    std::string where = fault.hasId ? Format("id 0x%016" PRIx64 ", at byte %zu", fault.id, fault.entryOffset)
                                    : Format("at byte %zu", fault.entryOffset);
    return Format("entry %" PRId32 " of %" PRId32 " (%s): ", verdict.faultyEntry, verdict.header.materialCount,
                  where.c_str()) +
           DescribeFault(fault);
}
