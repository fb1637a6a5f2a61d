#pragma once

// Encoding records in the library layout, into any byte sink: a stream, or
// memory for tests, benchmarks and writers that gather bytes first. A sink is
// anything with `void Bytes(const void* bytes, size_t n)`.

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "entry_walk.h"
#include "library_format.h"
#include "library_reader.h"
#include "material.h"

// The 16-byte header of a library of `records` materials.
template <typename Sink>
void EncodeHeader(Sink& sink, size_t records) {
    unsigned char header[library_format::kHeaderSize];
    std::memcpy(header, library_format::kMagic, sizeof library_format::kMagic);
    library_format::StoreU32(header + 4, library_format::kVersion);
    library_format::StoreU32(header + 8, static_cast<uint32_t>(records));
    library_format::StoreU32(header + 12, 0);
    sink.Bytes(header, sizeof header);
}

// The encoding's view of an entry's fields: each comes from the record.
// Counts are set from the lists first, and names are measured by Length(),
// so a name is written up to its first NUL and the file agrees with itself.
template <typename Sink>
class EncodeVisitor {
public:
    EncodeVisitor(Sink& sink, uint64_t id, Material& material) : sink(sink), id(id), material(material) {}

    bool Id() {
        unsigned char bytes[library_format::kIdSize];
        library_format::StoreU64(bytes, id);
        sink.Bytes(bytes, sizeof bytes);
        return true;
    }
    bool Name() { return Text(material.name); }
    bool MaterialBlocks() {
        sink.Bytes(material.blockA, sizeof material.blockA);
        sink.Bytes(material.blockB, sizeof material.blockB);
        sink.Bytes(material.blockC, sizeof material.blockC);
        return true;
    }
    bool ParamCount(int32_t& count) {
        count = material.paramCount = material.params.Size();
        return Count(count);
    }
    bool ParamTag() {
        param = &material.params.At(item);
        sink.Bytes(param->tag, sizeof param->tag);
        return true;
    }
    bool ParamValues() {
        Count(param->byteLength);
        sink.Bytes(param->values.Items(), static_cast<size_t>(param->byteLength));
        return true;
    }
    bool TextureCount(int32_t& count) {
        count = material.textureCount = material.textures.Size();
        return Count(count);
    }
    bool TextureBlocks() {
        texture = &material.textures.At(item);
        sink.Bytes(texture->blockA, sizeof texture->blockA);
        sink.Bytes(texture->blockB, sizeof texture->blockB);
        sink.Bytes(texture->blockC, sizeof texture->blockC);
        return true;
    }
    bool TextureName() { return Text(texture->name); }
    void Item(EntryItem, int32_t number, int32_t) { item = number - 1; }

private:
    bool Count(int32_t count) {
        unsigned char bytes[library_format::kLengthSize];
        library_format::StoreU32(bytes, static_cast<uint32_t>(count));
        sink.Bytes(bytes, sizeof bytes);
        return true;
    }
    bool Text(TextBuffer& text) {
        int32_t n = text.Length();
        Count(n);
        sink.Bytes(text.Buffer(), static_cast<size_t>(n));
        return true;
    }

    Sink& sink;
    uint64_t id;
    Material& material;
    int32_t item = 0;
    MaterialParam* param = nullptr;
    MaterialTexture* texture = nullptr;
};

// One record's entry under the identifier `id` (its key in the map).
template <typename Sink>
void EncodeRecord(Sink& sink, uint64_t id, Material& material) {
    EncodeVisitor<Sink> visitor(sink, id, material);
    WalkEntry(visitor);
}

// The entry at `bytes` (`size` bytes that the check accepted, `cutAtNul` as
// it found) as the merge writes it: what encoding the record it fills would
// write. Without a NUL in a name that is the entry itself (its counts are
// its lists' sizes, its names as long as they measure, its value blocks as
// long as they say), so its bytes are copied; otherwise its record is made
// and encoded.
template <typename Sink>
void EncodeEntry(Sink& sink, const unsigned char* bytes, size_t size, bool cutAtNul) {
    if (!cutAtNul) {
        sink.Bytes(bytes, size);
        return;
    }
    Material record;
    ApplyEntry(bytes, size, record);
    EncodeRecord(sink, record.id, record);
}

// Writes into memory sized beforehand for what it is given (an entry encoded
// again from its own record is never longer than the entry): nothing grows,
// and bytes that would not fit are a fault of the caller, refused.
class BoundedSink {
public:
    BoundedSink(unsigned char* begin, size_t size) : begin(begin), at(begin), end(begin + size) {}

    void Bytes(const void* data, size_t n) {
        assert(n <= static_cast<size_t>(end - at) && "a bounded sink is sized for all it is given");
        if (n > static_cast<size_t>(end - at)) {
            overflowed = true;
            return;
        }
        if (n > 0) {  // an empty text may have no storage at all
            std::memcpy(at, data, n);
            at += n;
        }
    }

    // Whether some bytes did not fit, and how many did.
    bool Overflowed() const { return overflowed; }
    size_t Used() const { return static_cast<size_t>(at - begin); }

private:
    unsigned char* begin;
    unsigned char* at;
    unsigned char* end;
    bool overflowed = false;
};

// Appends to a vector in memory.
class MemorySink {
public:
    explicit MemorySink(std::vector<unsigned char>& bytes) : bytes(bytes) {}

    void Bytes(const void* data, size_t n) {
        const unsigned char* from = static_cast<const unsigned char*>(data);
        bytes.insert(bytes.end(), from, from + n);
    }

private:
    std::vector<unsigned char>& bytes;
};

// Gathers small fields into one block and hands it to a stream in large
// writes; a piece larger than the block goes straight through. A failed
// write is remembered, and nothing more is written after it.
class StreamSink {
public:
    // Left uninitialized: a small library touches only what it fills.
    explicit StreamSink(FILE* file) : file(file), block(new unsigned char[kBlockSize]) {}

    void Bytes(const void* data, size_t n) {
        if (n > kBlockSize - used) {
            Flush();
            if (n > kBlockSize) {
                WriteThrough(data, n);
                return;
            }
        }
        if (n > 0) {
            std::memcpy(block.get() + used, data, n);
            used += n;
        }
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

    void WriteThrough(const void* data, size_t n) {
        if (n > 0 && !failed && std::fwrite(data, 1, n, file) != n) {
            failed = true;
        }
    }

    FILE* file;
    std::unique_ptr<unsigned char[]> block;
    size_t used = 0;
    bool failed = false;
};

// Compares the bytes it is given with those a stream holds from where it
// stands, reading them in blocks; after the first difference it reads no
// more. Same() also requires the stream to hold nothing after them.
class StreamComparison {
public:
    explicit StreamComparison(FILE* existing) : existing(existing), block(new unsigned char[kBlockSize]) {}

    void Bytes(const void* data, size_t n) {
        const unsigned char* given = static_cast<const unsigned char*>(data);
        while (n > 0 && !differs) {
            if (at == held) {
                held = std::fread(block.get(), 1, kBlockSize, existing);
                at = 0;
                if (held == 0) {
                    differs = true;  // the stream ends first
                    return;
                }
            }
            size_t k = std::min(n, held - at);
            if (std::memcmp(block.get() + at, given, k) != 0) {
                differs = true;
                return;
            }
            at += k;
            given += k;
            n -= k;
        }
    }

    bool Same() { return !differs && at == held && std::fgetc(existing) == EOF && !std::ferror(existing); }

private:
    static constexpr size_t kBlockSize = size_t{1} << 16;

    FILE* existing;
    std::unique_ptr<unsigned char[]> block;
    size_t held = 0;  // bytes in the block
    size_t at = 0;    // of them, compared
    bool differs = false;
};

// Whether `existing` holds exactly the `n` bytes at `data`, from where it
// stands to its end.
inline bool StreamHolds(FILE* existing, const void* data, size_t n) {
    StreamComparison comparison(existing);
    comparison.Bytes(data, n);
    return comparison.Same();
}

// The whole map in the library layout: the header, then every record in
// ascending unsigned identifier order.
template <typename Sink>
void EncodeLibrary(Sink& sink, MaterialMap& map) {
    EncodeHeader(sink, map.size());
    for (auto& [id, material] : map) {
        EncodeRecord(sink, id, material);
    }
}
