#include "library_reader.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "byte_cursor.h"
#include "library_format.h"
#include "partitioned_merge.h"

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
// it was not. The index finds an existing record without a walk down the
// tree; a new one above every id of the map goes in at the end without a
// search, which is how a library in identifier order is read.
Material& RecordFor(MaterialMap& map, RecordIndex& index, uint64_t id) {
    if (Material* found = index.Find(id)) {
        found->Reset();
        return *found;
    }
    auto position = map.end();
    if (!map.empty() && std::prev(position)->first > id) {
        position = map.lower_bound(id);
    }
    Material& record = map.try_emplace(position, id)->second;
    record.id = id;
    index.Add(&record);
    return record;
}

// Fills the map's record for one entry that CheckEntry has accepted.
void ApplyEntry(ByteCursor& cursor, MaterialMap& map, RecordIndex& index) {
    uint64_t id = cursor.U64();
    Material& material = RecordFor(map, index, id);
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

// Fills `into` from the source as far as it goes; short only at the end.
size_t ReadFully(const ByteSource& source, unsigned char* into, size_t most, bool& failed) {
    size_t got = 0;
    while (got < most && !failed) {
        size_t n = source(into + got, most - got, failed);
        if (n == 0) {
            break;
        }
        got += n;
    }
    return got;
}

// The smallest entry there is: id, name length, blocks and the two counts.
constexpr size_t kSmallestEntry = lf::kIdSize + 4 + lf::kMaterialBlockASize + lf::kMaterialBlockBSize +
                                  lf::kMaterialBlockCSize + 4 + 4;

// Room for the locations of the entries that `bytes` can hold, `count` at most.
void ReserveLocations(std::vector<EntryLocation>& entries, size_t bytes, int32_t count) {
    entries.reserve(std::min(static_cast<size_t>(count), bytes / kSmallestEntry + 1));
}

// The entries after the header, read whole and checked before any is handed on.
bool ReadWhole(const ByteSource& source, const PieceReading& how, int32_t count, BufferBudget& budget,
               const std::function<void(std::unique_ptr<LibraryPiece>)>& deliver) {
    auto piece = std::make_unique<LibraryPiece>();
    size_t expected = how.sizeHint > lf::kHeaderSize ? how.sizeHint - lf::kHeaderSize : 0;
    // One byte more than expected, so that the end shows without growing.
    piece->bytes = budget.Acquire(expected + 1, how.library);
    ByteBuffer& buffer = piece->bytes;
    bool failed = false;
    for (;;) {
        buffer.size += ReadFully(source, buffer.data.get() + buffer.size, buffer.capacity - buffer.size, failed);
        if (buffer.size < buffer.capacity || failed) {
            break;
        }
        budget.Grow(buffer, buffer.capacity * 2);  // the file grew since it was opened
    }
    size_t end = 0;
    EntryFault fault;
    ReserveLocations(piece->entries, buffer.size, count);
    if (failed || CheckEntries(buffer.data.get(), buffer.size, count, end, fault, &piece->entries) < count) {
        budget.Release(std::move(buffer));
        return false;
    }
    deliver(std::move(piece));
    return true;
}

// The entries after the header, in pieces of about how.pieceSize bytes, each
// handed on once checked. An entry that runs past a piece starts the next.
bool ReadInPieces(const ByteSource& source, const PieceReading& how, int32_t count, BufferBudget& budget,
                  const std::function<void(std::unique_ptr<LibraryPiece>)>& deliver) {
    std::vector<unsigned char> carried;  // the start of an entry that the last piece cut
    size_t wanted = how.pieceSize;
    bool delivered = false, failed = false;
    while (count > 0) {
        auto piece = std::make_unique<LibraryPiece>();
        piece->bytes = budget.Acquire(std::max(wanted, carried.size() + 1), how.library);
        ByteBuffer& buffer = piece->bytes;
        std::copy(carried.begin(), carried.end(), buffer.data.get());
        buffer.size = carried.size();
        size_t got = ReadFully(source, buffer.data.get() + buffer.size, buffer.capacity - buffer.size, failed);
        bool ended = buffer.size + got < buffer.capacity || failed;
        buffer.size += got;

        size_t end = 0;
        EntryFault fault;
        int32_t fitting = failed ? 0 : CheckEntries(buffer.data.get(), buffer.size, count, end, fault, &piece->entries);
        count -= fitting;
        if (count > 0 && ended) {
            budget.Release(std::move(buffer));
            if (delivered) {
                auto clear = std::make_unique<LibraryPiece>();
                clear->clearsMap = true;
                deliver(std::move(clear));
            }
            return false;
        }
        carried.assign(buffer.data.get() + end, buffer.data.get() + buffer.size);
        // An entry larger than a piece is read again with a buffer twice the size.
        wanted = fitting == 0 ? buffer.capacity * 2 : how.pieceSize;
        if (fitting == 0) {
            budget.Release(std::move(buffer));
            continue;
        }
        deliver(std::move(piece));
        delivered = true;
    }
    return true;
}

}  // namespace

void IndexRecords(MaterialMap& map, RecordIndex& index) {
    index.Clear();
    for (auto& record : map) {
        index.Add(&record.second);
    }
}

void ApplyEntries(MaterialMap& map, RecordIndex& index, const unsigned char* bytes, size_t size,
                  const EntryLocation* begin, const EntryLocation* end) {
    // Filling a record touches its node and eight blocks on the heap, each
    // likely a cache miss; one after the other they would dominate. So the
    // records of the entries ahead are fetched in stages: the index slot
    // first, then the record it names, then the record's blocks, then the
    // blocks those name. A record that is not there yet costs nothing here.
    constexpr ptrdiff_t kSlotAhead = 12, kRecordAhead = 8, kBlocksAhead = 4, kValuesAhead = 2;
    const ptrdiff_t count = end - begin;
    for (ptrdiff_t k = 0; k < count; ++k) {
        if (k + kSlotAhead < count) {
            index.PrefetchSlot(begin[k + kSlotAhead].id);
        }
        if (k + kRecordAhead < count) {
            __builtin_prefetch(bytes + begin[k + kRecordAhead].offset);
            if (const Material* ahead = index.Peek(begin[k + kRecordAhead].id)) {
                __builtin_prefetch(ahead);
                __builtin_prefetch(reinterpret_cast<const char*>(ahead) + 64);
                __builtin_prefetch(reinterpret_cast<const char*>(ahead) + 128);
            }
        }
        if (k + kBlocksAhead < count) {
            if (const Material* ahead = index.Peek(begin[k + kBlocksAhead].id)) {
                __builtin_prefetch(ahead->name.Data());
                __builtin_prefetch(ahead->params.Items());
                __builtin_prefetch(ahead->textures.Items());
            }
        }
        if (k + kValuesAhead < count) {
            if (const Material* ahead = index.Peek(begin[k + kValuesAhead].id)) {
                const MaterialParam* params = ahead->params.Items();
                for (int32_t j = 0; j < ahead->params.Size(); ++j) {
                    __builtin_prefetch(params[j].values.Items());
                }
                const MaterialTexture* textures = ahead->textures.Items();
                for (int32_t j = 0; j < ahead->textures.Size(); ++j) {
                    __builtin_prefetch(textures[j].name.Data());
                }
            }
        }
        const EntryLocation& entry = begin[k];
        ByteCursor cursor(bytes + entry.offset, size - entry.offset);
        ApplyEntry(cursor, map, index);
    }
}

ByteSource BytesAsSource(const unsigned char* bytes, size_t size, size_t mostPerRead) {
    auto position = std::make_shared<size_t>(0);
    return [bytes, size, mostPerRead, position](unsigned char* into, size_t most, bool&) {
        size_t n = std::min({most, size - *position, mostPerRead});
        if (n > 0) {
            std::memcpy(into, bytes + *position, n);
        }
        *position += n;
        return n;
    };
}

LibraryRead MergeLibrary(MaterialMap& map, const ByteSource& source, const PieceReading& how, BufferBudget& budget,
                         WorkerThreads* threads, unsigned workers) {
    PartitionedMerge merge(map, budget);
    if (threads != nullptr) {
        merge.Spread(*threads, 0, std::min(threads->Count(), workers));
    }
    LibraryRead read = ReadLibraryPieces(source, how, budget, [&merge](std::unique_ptr<LibraryPiece> piece) {
        merge.Submit(std::move(piece));
    });
    merge.Finish();
    return read;
}

bool MergeLibraryBytes(MaterialMap& map, const unsigned char* bytes, size_t size, int32_t& materialCount) {
    // The way a file goes, read whole from memory.
    BufferBudget budget(size + 1);
    PieceReading how;
    how.sizeHint = size;
    LibraryRead read = MergeLibrary(map, BytesAsSource(bytes, size), how, budget);
    if (read.accepted) {
        materialCount = read.materialCount;
    }
    return read.accepted;
}

LibraryRead ReadLibraryPieces(const ByteSource& source, const PieceReading& how, BufferBudget& budget,
                              const std::function<void(std::unique_ptr<LibraryPiece>)>& deliver) {
    LibraryRead result;
    unsigned char header[lf::kHeaderSize];
    bool failed = false;
    size_t got = ReadFully(source, header, sizeof header, failed);
    HeaderVerdict verdict = CheckHeader(header, got);
    if (failed || !verdict.Accepted()) {
        return result;
    }
    int32_t count = verdict.EntryCount();
    // What follows the header of a library without entries is never looked at.
    if (count > 0) {
        bool fits = how.pieceSize == 0 ? ReadWhole(source, how, count, budget, deliver)
                                       : ReadInPieces(source, how, count, budget, deliver);
        if (!fits) {
            return result;
        }
    }
    result.accepted = true;
    result.materialCount = verdict.materialCount;
    return result;
}
