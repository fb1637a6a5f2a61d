/*
 * Appends fields to one growing byte vector, so the order of the chained calls is the order in the
 * file. BuildLibrary writes a header and then the materials, MakeMaterial supplies reproducible
 * contents for them, and the last two functions move bytes to and from C streams. Counts and block
 * sizes are written as given, without being compared with what follows.
 */
#include "tools/library_builder.h"

#include <cstdio>

LibraryBuilder& LibraryBuilder::U32(uint32_t value) {
    // Least significant byte first on any host: 57 becomes 39 00 00 00 in hex.
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<unsigned char>(value >> shift));
    }
    return *this;
}

LibraryBuilder& LibraryBuilder::U64(uint64_t value) {
    U32(static_cast<uint32_t>(value));
    return U32(static_cast<uint32_t>(value >> 32));
}

LibraryBuilder& LibraryBuilder::Raw(const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
}

LibraryBuilder& LibraryBuilder::Text(const std::string& text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
}

LibraryBuilder& LibraryBuilder::Header(int32_t materialCount, int32_t reserved, uint32_t version, const char* magic) {
    // Takes exactly four characters, so magic must point to at least four; no terminator is
    // written.
    Text(std::string(magic, 4));
    U32(version);
    // The cast keeps the bit pattern, so a count of -1 is written as four FF bytes.
    U32(static_cast<uint32_t>(materialCount));
    return U32(static_cast<uint32_t>(reserved));
}

LibraryBuilder& LibraryBuilder::Material(const MaterialSpec& m) {
    U64(m.id);
    U32(static_cast<uint32_t>(m.name.size())).Text(m.name);
    // The blocks carry no length, so one of another size than its default shifts every field after
    // it.
    Raw(m.blockA).Raw(m.blockB).Raw(m.blockC);
    U32(static_cast<uint32_t>(m.params.size()));
    for (const ParamSpec& p : m.params) {
        U32(p.tag).U32(static_cast<uint32_t>(p.values.size())).Raw(p.values);
    }
    U32(static_cast<uint32_t>(m.textures.size()));
    for (const TextureSpec& t : m.textures) {
        Raw(t.blockA).Raw(t.blockB).Raw(t.blockC);
        U32(static_cast<uint32_t>(t.name.size())).Text(t.name);
    }
    return *this;
}

Bytes BuildLibrary(const std::vector<MaterialSpec>& materials) {
    LibraryBuilder builder;
    builder.Header(static_cast<int32_t>(materials.size()));
    for (const MaterialSpec& m : materials) {
        builder.Material(m);
    }
    return builder.Build();
}

namespace {

Bytes Filled(size_t n, uint64_t seed) {
    Bytes block(n);
    // Adding 1 keeps seed 0 from giving state 0, which the loop would never leave.
    uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (unsigned char& b : block) {
        state ^= state >> 33;
        state *= 0xFF51AFD7ED558CCDull;
        b = static_cast<unsigned char>(state >> 56);
    }
    return block;
}

}  // namespace

MaterialSpec MakeMaterial(uint64_t id, uint32_t variant, int params, int textures) {
    // Id 1002 with variant 7 gives 131262 + 7 = 131269; the offsets added below vary the seed from
    // block to block.
    uint64_t seed = id * 131 + variant;
    MaterialSpec m;
    m.id = id;
    m.name = "material_" + std::to_string(id) + "_v" + std::to_string(variant);
    m.blockA = Filled(15, seed + 1);
    m.blockB = Filled(8, seed + 2);
    m.blockC = Filled(4, seed + 3);
    for (int k = 0; k < params; ++k) {
        ParamSpec p;
        p.tag = 0x50415200u + static_cast<uint32_t>(k);
        // Lengths grow with k: 4, 8, then 12 bytes.
        p.values = Filled(static_cast<size_t>(4 * (k + 1)), seed + 10 + static_cast<uint64_t>(k));
        m.params.push_back(p);
    }
    for (int k = 0; k < textures; ++k) {
        TextureSpec t;
        t.blockA = Filled(12, seed + 20 + static_cast<uint64_t>(k));
        t.blockB = Filled(8, seed + 30 + static_cast<uint64_t>(k));
        t.blockC = Filled(16, seed + 40 + static_cast<uint64_t>(k));
        t.name = "textures/" + std::to_string(id) + "_" + std::to_string(k) + ".dds";
        m.textures.push_back(t);
    }
    return m;
}

bool WriteFileBytes(const std::string& path, const Bytes& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Closes the file even after a short write, and counts a failed close as failure because
    // buffered bytes may only be written then.
    return std::fclose(file) == 0 && ok;
}

Bytes ReadStreamBytes(FILE* file) {
    Bytes bytes;
    unsigned char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return bytes;
}
