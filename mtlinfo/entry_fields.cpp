/*
 * Turns the raw bytes of one library entry into the id, name, value lengths and texture names a
 * listing shows. ReadEntryFields hands a visitor to WalkEntry, and the visitor moves one cursor
 * through the bytes as it fills the EntryFields. A step that keeps nothing must still advance the
 * cursor, since the next field is read from where the last one ended.
 */
#include "entry_fields.h"

#include "library/byte_cursor.h"
#include "library/entry_walk.h"
#include "library/library_format.h"

namespace lf = library_format;

namespace {

// The listing's view of an entry's fields: the names and value lengths are
// kept, the opaque blocks and tags passed over.
class ListingVisitor {
public:
    ListingVisitor(const unsigned char* bytes, size_t size, EntryFields& fields)
        : cursor(bytes, size), fields(fields) {}

    bool Id() {
        fields.id = cursor.U64(EntryField::Id);
        return !cursor.Failed();
    }
    bool Name() { return Text(EntryField::NameLength, EntryField::Name, fields.name); }
    bool MaterialBlocks() { return Skip(lf::kMaterialBlocksSize, EntryField::MaterialBlocks); }
    // Counts are used as loop bounds only, never to size storage; a checked
    // entry holds the bytes for every item it counts.
    bool ParamCount(int32_t& count) {
        count = cursor.Length(EntryField::ParamCount);
        return !cursor.Failed();
    }
    bool ParamTag() { return Skip(lf::kTagSize, EntryField::ParamTag); }
    // The length is read first because it says how many bytes Data has to pass over. The length is
    // kept and the values are not.
    bool ParamValues() {
        int32_t length = cursor.Length(EntryField::ValueLength);
        cursor.Data(length, EntryField::Values);
        fields.valueLengths.push_back(length);
        return !cursor.Failed();
    }
    bool TextureCount(int32_t& count) {
        count = cursor.Length(EntryField::TextureCount);
        return !cursor.Failed();
    }
    bool TextureBlocks() { return Skip(lf::kTextureBlocksSize, EntryField::TextureBlocks); }
    // The string is added before it is read, so a texture name that yields no bytes still holds
    // its place as an empty string.
    bool TextureName() {
        fields.textureNames.emplace_back();
        return Text(EntryField::TextureNameLength, EntryField::TextureName, fields.textureNames.back());
    }
    void Item(EntryItem, int32_t, int32_t) {}

private:
    bool Skip(size_t n, EntryField field) {
        cursor.Take(n, field);
        return !cursor.Failed();
    }
    bool Text(EntryField lengthField, EntryField textField, std::string& text) {
        int32_t length = 0;
        const unsigned char* bytes = cursor.Text(lengthField, textField, length);
        if (bytes != nullptr) {
            // Assigned by length, since a NUL inside the name would otherwise cut it short.
            text.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
        }
        return !cursor.Failed();
    }

    ByteCursor cursor;
    EntryFields& fields;
};

}  // namespace

EntryFields ReadEntryFields(const unsigned char* bytes, size_t available) {
    EntryFields fields;
    ListingVisitor visitor(bytes, available, fields);
    WalkEntry(visitor);
    return fields;
}
