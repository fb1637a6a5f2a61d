#include "entry_fields.h"

#include "library/byte_cursor.h"
#include "library/library_format.h"

namespace lf = library_format;

namespace {

std::string Text(ByteCursor& cursor) {
    int32_t length = cursor.Length();
    const unsigned char* bytes = cursor.Take(static_cast<size_t>(length));
    return bytes != nullptr ? std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)) : "";
}

}  // namespace

EntryFields ReadEntryFields(const unsigned char* bytes, size_t available) {
    EntryFields fields;
    ByteCursor cursor(bytes, available);
    fields.id = cursor.U64();
    fields.name = Text(cursor);
    cursor.Skip(lf::kMaterialBlockASize + lf::kMaterialBlockBSize + lf::kMaterialBlockCSize);
    // Counts are used as loop bounds only, never to size storage; a checked
    // entry holds the bytes for every item it counts.
    int32_t params = cursor.Length();
    for (int32_t j = 0; j < params && !cursor.Failed(); ++j) {
        cursor.Skip(lf::kTagSize);
        int32_t valueBytes = cursor.Length();
        cursor.Skip(static_cast<size_t>(valueBytes));
        fields.valueLengths.push_back(valueBytes);
    }
    int32_t textures = cursor.Length();
    for (int32_t j = 0; j < textures && !cursor.Failed(); ++j) {
        cursor.Skip(lf::kTextureBlockASize + lf::kTextureBlockBSize + lf::kTextureBlockCSize);
        fields.textureNames.push_back(Text(cursor));
    }
    return fields;
}
