#include "library_writer.h"

#include <cstring>
#include <memory>

#include "library_format.h"

namespace lf = library_format;

namespace {

// Gathers the small fields of many records into one block and hands it to the
// stream in large writes; a field larger than the block goes straight through.
class BlockWriter {
public:
    // Left uninitialized: a small library touches only what it fills.
    explicit BlockWriter(FILE* file) : file(file), block(new unsigned char[kBlockSize]) {}

    void Bytes(const void* bytes, size_t n) {
        if (n > kBlockSize - used) {
            Flush();
            if (n > kBlockSize) {
                WriteThrough(bytes, n);
                return;
            }
        }
        if (n > 0) {
            std::memcpy(block.get() + used, bytes, n);
            used += n;
        }
    }

    void U32(uint32_t value) {
        unsigned char bytes[4];
        lf::StoreU32(bytes, value);
        Bytes(bytes, sizeof bytes);
    }

    void U64(uint64_t value) {
        unsigned char bytes[8];
        lf::StoreU64(bytes, value);
        Bytes(bytes, sizeof bytes);
    }

    void Flush() {
        WriteThrough(block.get(), used);
        used = 0;
    }

    bool Failed() const { return failed; }

private:
    // Large enough that writes cost little per byte, small enough to come
    // from the ordinary heap instead of a fresh mapping for every library.
    static constexpr size_t kBlockSize = size_t{1} << 16;

    void WriteThrough(const void* bytes, size_t n) {
        if (n > 0 && !failed && std::fwrite(bytes, 1, n, file) != n) {
            failed = true;
        }
    }

    FILE* file;
    std::unique_ptr<unsigned char[]> block;
    size_t used = 0;
    bool failed = false;
};

void WriteText(BlockWriter& out, TextBuffer& text) {
    int32_t n = text.Length();
    out.U32(static_cast<uint32_t>(n));
    out.Bytes(text.Buffer(), static_cast<size_t>(n));
}

}  // namespace

bool WriteMaterialLibrary(FILE* file, MaterialMap& map) {
    BlockWriter out(file);
    out.Bytes(lf::kMagic, sizeof lf::kMagic);
    out.U32(lf::kVersion);
    out.U32(static_cast<uint32_t>(map.size()));
    out.U32(0);

    for (auto& [id, material] : map) {
        out.U64(id);
        WriteText(out, material.name);
        out.Bytes(material.blockA, sizeof material.blockA);
        out.Bytes(material.blockB, sizeof material.blockB);
        out.Bytes(material.blockC, sizeof material.blockC);

        material.paramCount = material.params.Size();
        out.U32(static_cast<uint32_t>(material.paramCount));
        for (int32_t j = 0; j < material.paramCount; ++j) {
            MaterialParam& param = material.params.At(j);
            out.Bytes(param.tag, sizeof param.tag);
            out.U32(static_cast<uint32_t>(param.byteLength));
            out.Bytes(param.values.Items(), static_cast<size_t>(param.byteLength));
        }

        material.textureCount = material.textures.Size();
        out.U32(static_cast<uint32_t>(material.textureCount));
        for (int32_t j = 0; j < material.textureCount; ++j) {
            MaterialTexture& texture = material.textures.At(j);
            out.Bytes(texture.blockA, sizeof texture.blockA);
            out.Bytes(texture.blockB, sizeof texture.blockB);
            out.Bytes(texture.blockC, sizeof texture.blockC);
            WriteText(out, texture.name);
        }
    }
    out.Flush();
    return !out.Failed();
}
