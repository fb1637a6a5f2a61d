#include "library_reading.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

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

// Closes a library file however its reading ends.
struct ClosedAtEnd {
    FILE* stream;
    ~ClosedAtEnd() {
        if (stream != nullptr) {
            std::fclose(stream);
        }
    }
};

// Reads the entries after the header, `count` of them, and hands them on,
// all but the piece that holds the last of them, which goes to `last`;
// false when they do not fit the bytes there are, `verdict` then saying why
// (unless a read failed).
bool ReadEntries(const ByteSource& source, uint64_t sizeHint, const PieceReading& how, BufferBudget& budget,
                 int32_t count, const PieceDelivery& deliver, CheckedLibrary& last, LibraryVerdict& verdict) {
    const bool whole = how.pieceSize == 0;
    // Read whole, one byte more than expected, so that the end shows
    // without growing.
    size_t wanted = whole ? (sizeHint > lf::kHeaderSize ? static_cast<size_t>(sizeHint) - lf::kHeaderSize : 0) + 1
                          : how.pieceSize;
    uint64_t number = how.number;
    uint32_t entry = 0;
    std::vector<unsigned char> carried;  // the start of an entry that the end of the last piece cut
    size_t consumed = 0;                 // bytes of the entries before `carried`
    bool failed = false;
    while (count > 0) {
        CheckedLibrary piece;
        ByteBuffer& buffer = piece.bytes;
        buffer = budget.Acquire(std::max(wanted, carried.size() + 1), number, how.byTaker);
        std::copy(carried.begin(), carried.end(), buffer.data.get());
        buffer.size = carried.size();
        bool ended = false;
        for (;;) {
            size_t room = buffer.capacity - buffer.size;
            buffer.size += ReadFully(source, buffer.data.get() + buffer.size, room, failed);
            ended = buffer.size < buffer.capacity || failed;
            if (ended || !whole) {
                break;
            }
            budget.Grow(buffer, buffer.capacity * 2);  // the file grew since it was opened
        }
        EntryFault fault;
        piece.entries.reserve(std::min(static_cast<size_t>(count), buffer.size / lf::kSmallestEntry + 1));
        int32_t fitting =
            failed ? 0 : CheckEntries(buffer.data.get(), buffer.size, count, piece.entriesEnd, fault, &piece.entries);
        count -= fitting;
        if (count > 0 && ended) {
            if (!failed) {
                fault.entryOffset += verdict.header.headerBytes + consumed;
                verdict.faultyEntry = static_cast<int32_t>(entry) + fitting + 1;
                verdict.fault = fault;
            }
            budget.Release(std::move(buffer));
            return false;
        }
        carried.assign(buffer.data.get() + piece.entriesEnd, buffer.data.get() + buffer.size);
        consumed += piece.entriesEnd;
        // An entry larger than a piece is read again with a buffer twice the size.
        wanted = fitting == 0 ? buffer.capacity * 2 : how.pieceSize;
        if (fitting == 0) {
            budget.Release(std::move(buffer));
            continue;
        }
        piece.firstEntry = entry;
        entry += static_cast<uint32_t>(fitting);
        if (count == 0) {
            last = std::move(piece);
            break;
        }
        piece.more = true;
        ++number;
        deliver(std::move(piece));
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

void ReadChecked(const ByteSource& source, uint64_t sizeHint, const PieceReading& how, BufferBudget& budget,
                 LibraryOutcome outcome, const PieceDelivery& deliver) {
    unsigned char header[lf::kHeaderSize];
    bool failed = false;
    LibraryVerdict& verdict = outcome.verdict;
    verdict.header = CheckHeader(header, ReadFully(source, header, sizeof header, failed));
    CheckedLibrary last;
    if (!failed && verdict.header.Accepted() &&
        ReadEntries(source, sizeHint, how, budget, verdict.header.EntryCount(), deliver, last, verdict)) {
        outcome.accepted = verdict.accepted = true;
        outcome.materialCount = verdict.header.materialCount;
    }
    last.outcome = std::move(outcome);
    deliver(std::move(last));
}

void ReadLibraryFile(const std::string& path, const PieceReading& how, BufferBudget& budget,
                     const PieceDelivery& deliver) {
    LibraryOutcome outcome;
    platform::InputFile input = platform::OpenRegularFile(path.c_str());
    if (input.lackOfMemory) {
        throw std::bad_alloc();  // no fault of the file: the run has run out
    }
    if (input.stream == nullptr) {
        outcome.missing = input.missing;
        outcome.notRegular = input.notRegular;
        outcome.openError = input.error;
        CheckedLibrary last;
        last.outcome = std::move(outcome);
        deliver(std::move(last));
        return;
    }
    ClosedAtEnd file{input.stream};
    outcome.opened = true;
    outcome.size = input.size;
    outcome.identity = input.identity;
    // Read straight into the library's buffers: no stream buffer to fill
    // and copy out of.
    std::setvbuf(input.stream, nullptr, _IONBF, 0);
    std::string readError;
    ByteSource source = [stream = input.stream, &readError](unsigned char* into, size_t most, bool& failed) {
        size_t got = platform::ReadFromFile(stream, into, most, readError);
        failed = failed || !readError.empty();
        return got;
    };
    // The read error is known only once the reading has ended.
    ReadChecked(source, input.size, how, budget, outcome, [&](CheckedLibrary&& piece) {
        if (!piece.more) {
            piece.outcome.readError = readError;
        }
        deliver(std::move(piece));
    });
}
