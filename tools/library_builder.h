#pragma once

// Builds material library files byte by byte. It knows the file layout on its
// own, without the tool's reader or writer, so that tests can check those
// against it, and it can also build the broken files that a writer never
// would.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

struct ParamSpec {
    uint32_t tag = 0;
    Bytes values;  // byteLength is values.size()
};

struct TextureSpec {
    Bytes blockA = Bytes(12, 0);
    Bytes blockB = Bytes(8, 0);
    Bytes blockC = Bytes(16, 0);
    std::string name;
};

struct MaterialSpec {
    uint64_t id = 0;
    std::string name;
    Bytes blockA = Bytes(15, 0);
    Bytes blockB = Bytes(8, 0);
    Bytes blockC = Bytes(4, 0);
    std::vector<ParamSpec> params;
    std::vector<TextureSpec> textures;
};

class LibraryBuilder {
public:
    // A header: magic, version, material count, reserved.
    LibraryBuilder& Header(int32_t materialCount, int32_t reserved = 0, uint32_t version = 57,
                           const char* magic = "MTLB");
    LibraryBuilder& Material(const MaterialSpec& material);
    LibraryBuilder& U32(uint32_t value);
    LibraryBuilder& U64(uint64_t value);
    LibraryBuilder& Raw(const Bytes& bytes);
    LibraryBuilder& Text(const std::string& text);  // its bytes, no length

    const Bytes& Build() const { return bytes; }

private:
    Bytes bytes;
};

// A complete library: a header counting `materials` and their entries.
Bytes BuildLibrary(const std::vector<MaterialSpec>& materials);

// A material whose every byte follows from `id` and `variant`, with the
// given numbers of parameters and textures.
MaterialSpec MakeMaterial(uint64_t id, uint32_t variant = 0, int params = 2, int textures = 1);

// Writes bytes to a file; false on failure.
bool WriteFileBytes(const std::string& path, const Bytes& bytes);

// Everything from the stream's position to its end.
Bytes ReadStreamBytes(FILE* file);
