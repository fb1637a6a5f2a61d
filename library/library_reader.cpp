#include "library_reader.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "byte_cursor.h"
#include "library_format.h"
#include "platform/platform.h"

namespace lf = library_format;

namespace {

// A name needs one byte more than its length for the terminating NUL.
int32_t NameLength(ByteCursor& cursor) {
    int32_t n = cursor.Length();
    if (n == INT32_MAX) {
        cursor.Skip(SIZE_MAX);  // fails the cursor
        return 0;
    }
    return n;
}

// Walks one entry without touching the map: the check that every entry fits.
void SkipMaterialEntry(ByteCursor& cursor) {
    cursor.Skip(lf::kIdSize);
    cursor.Skip(static_cast<size_t>(NameLength(cursor)));
    cursor.Skip(lf::kMaterialBlockASize + lf::kMaterialBlockBSize + lf::kMaterialBlockCSize);
    // Each parameter and texture takes bytes, so a count that the file cannot
    // back ends these loops at the first failed read.
    for (int32_t j = cursor.Length(); j > 0 && !cursor.Failed(); --j) {
        cursor.Skip(lf::kTagSize);
        cursor.Skip(static_cast<size_t>(cursor.Length()));
    }
    for (int32_t j = cursor.Length(); j > 0 && !cursor.Failed(); --j) {
        cursor.Skip(lf::kTextureBlockASize + lf::kTextureBlockBSize + lf::kTextureBlockCSize);
        cursor.Skip(static_cast<size_t>(NameLength(cursor)));
    }
}

void ReadText(ByteCursor& cursor, TextBuffer& text) {
    int32_t n = NameLength(cursor);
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

// Fills the map's record for one entry that SkipMaterialEntry has accepted.
void ReadMaterialEntry(ByteCursor& cursor, MaterialMap& map) {
    uint64_t id = cursor.U64();
    auto [position, inserted] = map.try_emplace(id);
    Material& material = position->second;
    if (!inserted) {
        material.Reset();
    }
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

}  // namespace

bool MergeLibraryBytes(MaterialMap& map, const unsigned char* bytes, size_t size, int32_t& materialCount) {
    // Header bytes that the file does not hold count as zero.
    unsigned char header[lf::kHeaderSize] = {};
    if (size > 0) {
        std::memcpy(header, bytes, size < sizeof header ? size : sizeof header);
    }
    if (std::memcmp(header, lf::kMagic, sizeof lf::kMagic) != 0 || lf::LoadU32(header + 4) != lf::kVersion) {
        return false;
    }
    int32_t count = lf::LoadI32(header + 8);
    int32_t reserved = lf::LoadI32(header + 12);
    if (count > lf::kMaxMaterialCount || reserved != 0) {
        return false;
    }

    const unsigned char* entries = bytes + (size < lf::kHeaderSize ? size : lf::kHeaderSize);
    size_t entryBytes = size < lf::kHeaderSize ? 0 : size - lf::kHeaderSize;
    ByteCursor check(entries, entryBytes);
    for (int32_t k = 0; k < count && !check.Failed(); ++k) {
        SkipMaterialEntry(check);
    }
    if (check.Failed()) {
        return false;
    }

    ByteCursor cursor(entries, entryBytes);
    for (int32_t k = 0; k < count; ++k) {
        ReadMaterialEntry(cursor, map);
    }
    materialCount = count;
    return true;
}

bool LibraryReader::Read(MaterialMap& map, const char* path, const char* shownName) {
    if (!platform::ReadRegularFile(path, contents)) {
        return false;
    }
    int32_t materialCount = 0;
    if (!MergeLibraryBytes(map, contents.data(), contents.size(), materialCount)) {
        return false;
    }
    std::printf("%s: %li materials\n", shownName, static_cast<long>(materialCount));
    return true;
}

bool ReadMaterialLibrary(MaterialMap& map, const char* path) {
    LibraryReader reader;
    return reader.Read(map, path, path);
}
