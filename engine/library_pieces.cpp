#include "library_pieces.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "library/library_format.h"

namespace lf = library_format;

namespace {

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

// Room for the locations of the entries that `bytes` can hold, `count` at most.
void ReserveLocations(std::vector<EntryLocation>& entries, size_t bytes, int32_t count) {
    entries.reserve(std::min(static_cast<size_t>(count), bytes / lf::kSmallestEntry + 1));
}

// Says in `verdict` that entry `number` (1-based) does not fit, `fault`
// having been found `start` bytes into the file.
void NoteUnfitEntry(LibraryVerdict& verdict, int32_t number, EntryFault fault, size_t start) {
    fault.entryOffset += start;
    verdict.faultyEntry = number;
    verdict.fault = fault;
}

// The entries after the header, read whole and checked before any is handed on.
bool ReadWhole(const ByteSource& source, const PieceReading& how, int32_t count, BufferBudget& budget,
               const PieceDelivery& deliver, LibraryVerdict& verdict) {
    auto piece = std::make_unique<LibraryPiece>();
    piece->budget = &budget;
    piece->libraryEntries = count;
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
    int32_t fitting = failed ? 0 : CheckEntries(buffer.data.get(), buffer.size, count, end, fault, &piece->entries);
    if (failed || fitting < count) {
        if (!failed) {
            NoteUnfitEntry(verdict, fitting + 1, fault, verdict.header.headerBytes);
        }
        budget.Release(std::move(buffer));
        return false;
    }
    deliver(std::move(piece));
    return true;
}

// The entries after the header, in pieces of about how.pieceSize bytes, each
// handed on once checked. An entry that runs past a piece starts the next.
bool ReadInPieces(const ByteSource& source, const PieceReading& how, int32_t count, BufferBudget& budget,
                  const PieceDelivery& deliver, LibraryVerdict& verdict) {
    std::vector<unsigned char> carried;  // the start of an entry that the last piece cut
    size_t consumed = 0;                 // bytes of the entries before `carried`
    size_t wanted = how.pieceSize;
    bool delivered = false, failed = false;
    while (count > 0) {
        auto piece = std::make_unique<LibraryPiece>();
        piece->budget = &budget;
        piece->libraryEntries = delivered ? 0 : count;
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
            if (!failed) {
                NoteUnfitEntry(verdict, verdict.header.EntryCount() - count + 1, fault,
                               verdict.header.headerBytes + consumed);
            }
            budget.Release(std::move(buffer));
            if (delivered) {
                auto clear = std::make_unique<LibraryPiece>();
                clear->clearsMap = true;
                deliver(std::move(clear));
            }
            return false;
        }
        carried.assign(buffer.data.get() + end, buffer.data.get() + buffer.size);
        consumed += end;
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

LibraryRead ReadLibraryPieces(const ByteSource& source, const PieceReading& how, BufferBudget& budget,
                              const PieceDelivery& deliver) {
    LibraryRead result;
    unsigned char header[lf::kHeaderSize];
    bool failed = false;
    size_t got = ReadFully(source, header, sizeof header, failed);
    result.verdict.header = CheckHeader(header, got);
    if (failed || !result.verdict.header.Accepted()) {
        return result;
    }
    int32_t count = result.verdict.header.EntryCount();
    // What follows the header of a library without entries is never looked at.
    if (count > 0) {
        bool fits = how.pieceSize == 0 ? ReadWhole(source, how, count, budget, deliver, result.verdict)
                                       : ReadInPieces(source, how, count, budget, deliver, result.verdict);
        if (!fits) {
            return result;
        }
    }
    result.accepted = result.verdict.accepted = true;
    result.materialCount = result.verdict.header.materialCount;
    return result;
}

namespace {

// Assembles a library's checked pieces out of slices of its bytes.
class SliceAssembly {
public:
    SliceAssembly(const SliceSource& source, BufferBudget& budget, const PieceDelivery& deliver)
        : source(source), budget(budget), deliver(deliver) {}

    ~SliceAssembly() {
        if (slice.data != nullptr) {
            budget.Release(std::move(slice));
        }
    }

    LibraryRead Read() {
        LibraryRead result;
        more = source(slice, failed);
        seen += more ? slice.size : 0;
        unsigned char header[lf::kHeaderSize];
        size_t got = 0;
        while (got < sizeof header && Available()) {
            size_t n = std::min(sizeof header - got, slice.size - position);
            std::memcpy(header + got, slice.data.get() + position, n);
            got += n;
            position += n;
        }
        result.verdict.header = CheckHeader(header, got);
        if (failed || !result.verdict.header.Accepted()) {
            return result;
        }
        count = result.verdict.header.EntryCount();
        entries = count;
        // What follows the header of a library without entries is never
        // looked at.
        while (count > 0) {
            if (!Available() || failed) {
                return Unfit(result);
            }
            if (carried.empty()) {
                CheckSlice();
            } else {
                CompleteCarried();
            }
        }
        result.accepted = result.verdict.accepted = true;
        result.materialCount = result.verdict.header.materialCount;
        return result;
    }

private:
    // Whether there are bytes of the current slice left, taking the next
    // slice when it is used up.
    bool Available() {
        while (more && position == slice.size) {
            if (slice.data != nullptr) {
                budget.Release(std::move(slice));
            }
            position = 0;
            more = !failed && source(slice, failed);
            seen += more ? slice.size : 0;
        }
        return more && position < slice.size && !failed;
    }

    // The entries that lie whole in the rest of the slice, handed on as a
    // piece of it; the start of an entry that its end cuts is carried.
    void CheckSlice() {
        auto piece = std::make_unique<LibraryPiece>();
        const unsigned char* from = slice.data.get() + position;
        size_t left = slice.size - position;
        size_t end = 0;
        EntryFault fault;
        ReserveLocations(piece->entries, left, count);
        int32_t fitting = CheckEntries(from, left, count, end, fault, &piece->entries);
        count -= fitting;
        if (count > 0) {
            carried.assign(from + end, from + left);
        }
        if (fitting == 0) {
            position = slice.size;
            return;
        }
        for (EntryLocation& entry : piece->entries) {
            entry.offset += position;
        }
        piece->budget = &budget;
        piece->bytes = std::move(slice);
        slice = ByteBuffer();
        position = 0;
        Deliver(std::move(piece));
    }

    // Completes the carried start of an entry with bytes of the slice, and
    // hands it on as a piece of its own; or, when the entry goes on past
    // the slice, carries the whole rest of the slice too.
    void CompleteCarried() {
        const size_t before = carried.size();
        const size_t left = slice.size - position;
        for (size_t taken = std::min<size_t>(left, 4096);; taken = std::min(left, taken * 2)) {
            carried.resize(before);
            carried.insert(carried.end(), slice.data.get() + position, slice.data.get() + position + taken);
            EntryFault fault;
            size_t size = CheckEntry(carried.data(), carried.size(), fault);
            if (size > 0) {
                auto piece = std::make_unique<LibraryPiece>();
                piece->bytes.data.reset(new unsigned char[size]);
                std::memcpy(piece->bytes.data.get(), carried.data(), size);
                piece->bytes.capacity = piece->bytes.size = size;
                piece->entries.push_back({lf::LoadU64(carried.data()), 0});
                position += size - before;
                carried.clear();
                --count;
                Deliver(std::move(piece));
                return;
            }
            if (taken == left) {
                position = slice.size;
                return;
            }
        }
    }

    void Deliver(std::unique_ptr<LibraryPiece> piece) {
        if (!delivered) {
            piece->libraryEntries = entries;
        }
        deliver(std::move(piece));
        delivered = true;
    }

    // The library does not fit its bytes after all: what was handed on goes.
    // Unless a read failed, every byte is seen by now, and what is carried
    // is the rest of the file from the start of the entry that does not fit.
    LibraryRead Unfit(LibraryRead result) {
        if (!failed) {
            EntryFault fault;
            CheckEntry(carried.data(), carried.size(), fault);
            fault.entryOffset = seen - carried.size();
            result.verdict.faultyEntry = entries - count + 1;
            result.verdict.fault = fault;
        }
        if (delivered) {
            auto clear = std::make_unique<LibraryPiece>();
            clear->clearsMap = true;
            deliver(std::move(clear));
        }
        return result;
    }

    const SliceSource& source;
    BufferBudget& budget;
    const PieceDelivery& deliver;
    ByteBuffer slice;
    size_t position = 0;
    bool more = false;
    bool failed = false;
    bool delivered = false;
    int32_t count = 0;
    int32_t entries = 0;
    size_t seen = 0;                     // bytes of the slices taken so far
    std::vector<unsigned char> carried;  // the start of an entry that the end of a slice cut
};

}  // namespace

SliceSource BytesAsSlices(const unsigned char* bytes, size_t size, size_t sliceSize, BufferBudget& budget) {
    auto position = std::make_shared<size_t>(0);
    return [bytes, size, sliceSize, &budget, position](ByteBuffer& slice, bool&) {
        size_t n = std::min(sliceSize, size - *position);
        if (n == 0) {
            return false;
        }
        slice = budget.Acquire(n);
        std::memcpy(slice.data.get(), bytes + *position, n);
        slice.size = n;
        *position += n;
        return true;
    };
}

LibraryRead ReadLibrarySlices(const SliceSource& source, BufferBudget& budget, const PieceDelivery& deliver) {
    SliceAssembly assembly(source, budget, deliver);
    return assembly.Read();
}

void SortIntoBuckets(LibraryPiece& piece, unsigned buckets) {
    if (buckets == 0) {
        buckets = 1;
    }
    if (piece.bucketStarts.size() == size_t{buckets} + 1) {
        return;
    }
    std::vector<EntryLocation>& entries = piece.entries;
    std::vector<size_t> starts(size_t{buckets} + 1, 0);
    if (buckets > 1) {
        // A counting sort by bucket, which keeps the file order within each.
        for (const EntryLocation& entry : entries) {
            ++starts[BucketOf(entry.id, buckets) + 1];
        }
        for (unsigned b = 0; b < buckets; ++b) {
            starts[b + 1] += starts[b];
        }
        std::vector<EntryLocation> sorted(entries.size());
        std::vector<size_t> next(starts.begin(), starts.end() - 1);
        for (const EntryLocation& entry : entries) {
            sorted[next[BucketOf(entry.id, buckets)]++] = entry;
        }
        entries.swap(sorted);
    } else {
        starts[1] = entries.size();
    }
    auto inOrder = [](const EntryLocation& a, const EntryLocation& b) {
        return a.id != b.id ? a.id < b.id : a.offset < b.offset;
    };
    for (unsigned b = 0; b < buckets; ++b) {
        auto first = entries.begin() + static_cast<ptrdiff_t>(starts[b]);
        auto last = entries.begin() + static_cast<ptrdiff_t>(starts[b + 1]);
        // Libraries this tool wrote are in identifier order already.
        if (!std::is_sorted(first, last, inOrder)) {
            std::sort(first, last, inOrder);
        }
    }
    piece.bucketStarts.swap(starts);
}
