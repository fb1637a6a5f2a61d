/*
 * Turns the raw entries of a library into material records. MergeLibraryBytes has the whole
 * library checked, picks the winning entry of each identifier, and for each winner gets a record
 * from RecordFor and has ApplyEntry fill it. ApplyEntry hands a visitor to WalkEntry, which calls
 * back field by field. The visitor's calls share one cursor and the current list element, so they
 * only work in file order.
 */
#include "library_reader.h"

#include <cstring>
#include <iterator>
#include <vector>

#include "byte_cursor.h"
#include "entry_walk.h"
#include "library_check.h"
#include "library_format.h"
#include "merge_rule.h"

namespace lf = library_format;

namespace {

// Fills a record from an entry's fields as they come.
class ApplyVisitor {
public:
    ApplyVisitor(const unsigned char* bytes, size_t size, Material& material)
        : cursor(bytes, size), material(material) {}

    bool Id() {
        material.id = cursor.U64(EntryField::Id);
        return !cursor.Failed();
    }
    bool Name() { return ReadText(material.name, EntryField::NameLength, EntryField::Name); }
    bool MaterialBlocks() {
        const unsigned char* blocks = cursor.Take(lf::kMaterialBlocksSize, EntryField::MaterialBlocks);
        if (blocks == nullptr) {
            return false;
        }
        // The three blocks lie back to back, at offsets 0, 15 and 23 of the 27 bytes taken. The
        // array sizes in Material must add up to kMaterialBlocksSize, or these copies read the
        // wrong bytes.
        std::memcpy(material.blockA, blocks, sizeof material.blockA);
        std::memcpy(material.blockB, blocks + sizeof material.blockA, sizeof material.blockB);
        std::memcpy(material.blockC, blocks + sizeof material.blockA + sizeof material.blockB, sizeof material.blockC);
        return true;
    }
    bool ParamCount(int32_t& count) {
        count = material.paramCount = cursor.Length(EntryField::ParamCount);
        material.params.Resize(count);
        return !cursor.Failed();
    }
    bool ParamTag() {
        // Kept for ParamValues, which fills the same element. The pointer holds because the list
        // is resized only in ParamCount, before its first element.
        param = &material.params.At(item);
        const unsigned char* tag = cursor.Take(lf::kTagSize, EntryField::ParamTag);
        if (tag == nullptr) {
            return false;
        }
        std::memcpy(param->tag, tag, sizeof param->tag);
        return true;
    }
    bool ParamValues() {
        int32_t length = cursor.Length(EntryField::ValueLength);
        const unsigned char* values = cursor.Data(length, EntryField::Values);
        if (values == nullptr) {
            return false;
        }
        // For 10 bytes, values ends with size 2 but has had room for 3 floats, so the copy below
        // also writes the 2 trailing bytes, beyond the size but inside the storage.
        param->ResizeValueBytes(length);
        if (length > 0) {
            std::memcpy(param->values.Items(), values, static_cast<size_t>(length));
        }
        return true;
    }
    bool TextureCount(int32_t& count) {
        count = material.textureCount = cursor.Length(EntryField::TextureCount);
        material.textures.Resize(count);
        return !cursor.Failed();
    }
    bool TextureBlocks() {
        texture = &material.textures.At(item);
        const unsigned char* blocks = cursor.Take(lf::kTextureBlocksSize, EntryField::TextureBlocks);
        if (blocks == nullptr) {
            return false;
        }
        std::memcpy(texture->blockA, blocks, sizeof texture->blockA);
        std::memcpy(texture->blockB, blocks + sizeof texture->blockA, sizeof texture->blockB);
        std::memcpy(texture->blockC, blocks + sizeof texture->blockA + sizeof texture->blockB, sizeof texture->blockC);
        return true;
    }
    bool TextureName() { return ReadText(texture->name, EntryField::TextureNameLength, EntryField::TextureName); }
    // Items are numbered from 1, list elements from 0. The one index serves both lists, so it must
    // be set before ParamTag or TextureBlocks uses it.
    void Item(EntryItem, int32_t number, int32_t) { item = number - 1; }

private:
    // Resize to the length, then the raw bytes into the storage Buffer()
    // hands out: the text holds exactly those bytes and its NUL.
    bool ReadText(TextBuffer& text, EntryField lengthField, EntryField textField) {
        int32_t length = 0;
        const unsigned char* bytes = cursor.Text(lengthField, textField, length);
        if (cursor.Failed()) {
            return false;
        }
        text.Resize(length);
        char* storage = text.Buffer();
        // memcpy must not be given a null pointer even for zero bytes, so an empty text skips the
        // copy.
        if (length > 0) {
            std::memcpy(storage, bytes, static_cast<size_t>(length));
        }
        return true;
    }

    ByteCursor cursor;
    Material& material;
    int32_t item = 0;
    MaterialParam* param = nullptr;
    MaterialTexture* texture = nullptr;
};

}  // namespace

void ApplyEntry(const unsigned char* bytes, size_t available, Material& material) {
    ApplyVisitor visitor(bytes, available, material);
    WalkEntry(visitor);
}

Material& RecordFor(MaterialMap& map, uint64_t id) {
    // A library in identifier order, as this tool writes them, goes in at
    // the end without a search.
    auto position = map.end();
    // With 3 and 7 in the map, 9 skips the search, 7 finds its own record, and 5 gets the position
    // of 7, just before which it belongs.
    if (!map.empty() && std::prev(position)->first >= id) {
        position = map.lower_bound(id);
        if (position != map.end() && position->first == id) {
            position->second.Reset();
            // Reset has set the id to 0.
            position->second.id = id;
            return position->second;
        }
    }
    // The identifier is known to be absent here, and the position is the right hint, so the
    // insertion needs no search from the root.
    Material& record = map.try_emplace(position, id)->second;
    record.id = id;
    return record;
}

bool MergeLibraryBytes(MaterialMap& map, const unsigned char* bytes, size_t size, int32_t& materialCount) {
    std::vector<EntryLocation> entries;
    LibraryVerdict verdict = CheckLibrary(bytes, size, &entries);
    if (!verdict.accepted) {
        return false;
    }
    // Only an identifier's last entry in the library fills its record; the
    // record it replaces, read from an earlier library, is reset first.
    LastReadWins rule;
    rule.Reserve(entries.size());
    // Every entry counts as the winner until a later one replaces it. Positions are indexes into
    // entries, so what Offer returns indexes this list too: for identifiers 5, 9, 5 the third
    // offer returns 0, and entries 1 and 2 remain.
    std::vector<bool> wins(entries.size(), true);
    for (size_t k = 0; k < entries.size(); ++k) {
        uint64_t replaced = rule.Offer(entries[k].id, k);
        if (replaced != LastReadWins::kNew) {
            wins[static_cast<size_t>(replaced)] = false;
        }
    }
    for (size_t k = 0; k < entries.size(); ++k) {
        if (wins[k]) {
            ApplyEntry(bytes + entries[k].offset, size - entries[k].offset, RecordFor(map, entries[k].id));
        }
    }
    materialCount = verdict.header.materialCount;
    return true;
}
