#include "library_reader.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "byte_cursor.h"
#include "library_check.h"
#include "library_format.h"

namespace lf = library_format;

namespace {

void ReadText(ByteCursor& cursor, TextBuffer& text) {
    int32_t n = cursor.Length();
    text.Resize(n);
    char* storage = text.Buffer();
    const unsigned char* bytes = cursor.Take(static_cast<size_t>(n));
    if (n > 0) {
        std::memcpy(storage, bytes, static_cast<size_t>(n));
    }
}

template <size_t N>
void ReadBlock(ByteCursor& cursor, unsigned char (&block)[N]) {
    std::memcpy(block, cursor.Take(N), N);
}

// The map's record for `id`, reset when it was there already, inserted when
// it was not. An id above every id of the map goes in at the end without a
// search, which is how a library in identifier order is read.
MaterialMap::iterator RecordFor(MaterialMap& map, uint64_t id) {
    auto position = map.end();
    if (!map.empty() && std::prev(position)->first >= id) {
        position = map.lower_bound(id);
        if (position->first == id) {
            position->second.Reset();
            return position;
        }
    }
    return map.try_emplace(position, id);
}

// Fills the map's record for one entry that CheckEntry has accepted.
void ReadMaterialEntry(ByteCursor& cursor, MaterialMap& map) {
    uint64_t id = cursor.U64();
    Material& material = RecordFor(map, id)->second;
    material.id = id;
    ReadText(cursor, material.name);
    ReadBlock(cursor, material.blockA);
    ReadBlock(cursor, material.blockB);
    ReadBlock(cursor, material.blockC);

    material.paramCount = cursor.Length();
    material.params.Resize(material.paramCount);
    for (int32_t j = 0; j < material.paramCount; ++j) {
        MaterialParam& param = material.params.At(j);
        ReadBlock(cursor, param.tag);
        int32_t byteLength = cursor.Length();
        param.ResizeValueBytes(byteLength);
        const unsigned char* values = cursor.Take(static_cast<size_t>(byteLength));
        if (byteLength > 0) {
            std::memcpy(param.values.Items(), values, static_cast<size_t>(byteLength));
        }
    }

    material.textureCount = cursor.Length();
    material.textures.Resize(material.textureCount);
    for (int32_t j = 0; j < material.textureCount; ++j) {
        MaterialTexture& texture = material.textures.At(j);
        ReadBlock(cursor, texture.blockA);
        ReadBlock(cursor, texture.blockB);
        ReadBlock(cursor, texture.blockC);
        ReadText(cursor, texture.name);
    }
}

// Checks all `count` entries of `entries` and then applies them. They are
// applied in identifier order, entries with the same id in file order, which
// leaves the map as applying them in file order would, while successive
// lookups share most of their path through the tree. `order` is working
// storage.
bool MergeEntries(MaterialMap& map, const unsigned char* entries, size_t size, int32_t count,
                  std::vector<std::pair<uint64_t, size_t>>& order) {
    order.clear();
    size_t offset = 0;
    EntryFault fault;
    for (int32_t k = 0; k < count; ++k) {
        size_t entrySize = CheckEntry(entries + offset, size - offset, fault);
        if (entrySize == 0) {
            return false;
        }
        order.emplace_back(lf::LoadU64(entries + offset), offset);
        offset += entrySize;
    }
    if (!std::is_sorted(order.begin(), order.end())) {
        std::sort(order.begin(), order.end());  // the offset keeps equal ids in file order
    }
    for (const auto& [id, offset] : order) {
        ByteCursor cursor(entries + offset, size - offset);
        ReadMaterialEntry(cursor, map);
    }
    return true;
}

// Buffers kept between files up to this size; a larger one goes once its
// file is read.
constexpr size_t kKeptBufferSize = size_t{4} << 20;

}  // namespace

bool MergeLibraryBytes(MaterialMap& map, const unsigned char* bytes, size_t size, int32_t& materialCount) {
    HeaderVerdict verdict = CheckHeader(bytes, size);
    if (!verdict.Accepted()) {
        return false;
    }
    int32_t count = verdict.materialCount;
    size_t header = verdict.headerBytes;
    std::vector<std::pair<uint64_t, size_t>> order;
    if (!MergeEntries(map, bytes + header, size - header, count, order)) {
        return false;
    }
    materialCount = count;
    return true;
}

bool LibraryReader::Refill(FILE* file) {
    size_t unused = buffer.end - buffer.begin;
    if (buffer.begin > 0) {
        std::memmove(buffer.storage.get(), buffer.storage.get() + buffer.begin, unused);
        buffer.begin = 0;
        buffer.end = unused;
    }
    if (buffer.end == buffer.capacity) {
        size_t grown = buffer.capacity < chunkSize ? chunkSize : buffer.capacity * 2;
        std::unique_ptr<unsigned char[]> storage(new unsigned char[grown]);  // not zero-filled
        if (unused > 0) {
            std::memcpy(storage.get(), buffer.storage.get(), unused);
        }
        buffer.storage = std::move(storage);
        buffer.capacity = grown;
    }
    size_t got = std::fread(buffer.storage.get() + buffer.end, 1, buffer.capacity - buffer.end, file);
    buffer.end += got;
    return got > 0;
}

// Into an empty map the entries are applied as they come, so that a large
// library (default.mtl above all) is never held whole beside the records
// built from it. A library that turns out not to fit its bytes empties the
// map again, which is how it was.
bool LibraryReader::MergeStreaming(MaterialMap& map, FILE* file, int32_t count) {
    for (int32_t k = 0; k < count; ++k) {
        size_t entrySize = 0;
        for (;;) {
            EntryFault fault;
            entrySize = CheckEntry(buffer.storage.get() + buffer.begin, buffer.end - buffer.begin, fault);
            if (entrySize != 0) {
                break;
            }
            if (!Refill(file)) {
                map.clear();
                return false;
            }
        }
        ByteCursor cursor(buffer.storage.get() + buffer.begin, entrySize);
        ReadMaterialEntry(cursor, map);
        buffer.begin += entrySize;
    }
    return true;
}

// Into a map that holds records already, nothing may change before the whole
// library is known to fit its bytes: it is read whole first.
bool LibraryReader::MergeWhole(MaterialMap& map, FILE* file, int32_t count) {
    if (count <= 0) {
        return true;  // what follows the header is never looked at
    }
    while (Refill(file)) {
    }
    if (std::ferror(file)) {
        return false;
    }
    return MergeEntries(map, buffer.storage.get(), buffer.end, count, order);
}

bool LibraryReader::Merge(MaterialMap& map, FILE* file, int32_t& materialCount) {
    unsigned char header[lf::kHeaderSize];
    size_t got = std::fread(header, 1, sizeof header, file);
    HeaderVerdict verdict = CheckHeader(header, got);
    if (!verdict.Accepted()) {
        return false;
    }
    int32_t count = verdict.materialCount;
    buffer.begin = 0;
    buffer.end = 0;
    bool merged = map.empty() ? MergeStreaming(map, file, count) : MergeWhole(map, file, count);
    if (buffer.capacity > kKeptBufferSize) {
        buffer = Buffer();
    }
    if (merged) {
        materialCount = count;
    }
    return merged;
}

