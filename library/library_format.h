#pragma once

#include <cstddef>
#include <cstdint>

// The layout of a material library file: a 16-byte header ("MTLB", version,
// material count, reserved), then the material entries back to back. All
// numbers are little-endian; nothing is aligned or padded. The fields of one
// entry are walked in file order by entry_walk.h, the one place that knows
// their sequence.
namespace library_format {

constexpr unsigned char kMagic[4] = {'M', 'T', 'L', 'B'};
constexpr uint32_t kVersion = 57;
constexpr int32_t kMaxMaterialCount = 65536;
constexpr size_t kHeaderSize = 16;

// Fixed-size pieces of an entry.
constexpr size_t kIdSize = 8;
constexpr size_t kLengthSize = 4;  // every length and count field
constexpr size_t kMaterialBlockASize = 15;
constexpr size_t kMaterialBlockBSize = 8;
constexpr size_t kMaterialBlockCSize = 4;
constexpr size_t kMaterialBlocksSize = kMaterialBlockASize + kMaterialBlockBSize + kMaterialBlockCSize;
constexpr size_t kTagSize = 4;
constexpr size_t kTextureBlockASize = 12;
constexpr size_t kTextureBlockBSize = 8;
constexpr size_t kTextureBlockCSize = 16;
constexpr size_t kTextureBlocksSize = kTextureBlockASize + kTextureBlockBSize + kTextureBlockCSize;

inline uint32_t LoadU32(const unsigned char* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline int32_t LoadI32(const unsigned char* p) { return static_cast<int32_t>(LoadU32(p)); }

inline uint64_t LoadU64(const unsigned char* p) { return uint64_t{LoadU32(p)} | uint64_t{LoadU32(p + 4)} << 32; }

inline void StoreU32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

inline void StoreU64(unsigned char* p, uint64_t v) {
    StoreU32(p, static_cast<uint32_t>(v));
    StoreU32(p + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace library_format

// The fields of an entry, as a check names the one that does not fit.
enum class EntryField : uint8_t {
    Id,
    NameLength,
    Name,
    MaterialBlocks,
    ParamCount,
    ParamTag,
    ValueLength,
    Values,
    TextureCount,
    TextureBlocks,
    TextureNameLength,
    TextureName,
};

// The repeated parts of an entry, whose fields are counted within them.
enum class EntryItem : uint8_t { None, Parameter, Texture };
