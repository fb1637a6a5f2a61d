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

void ReadChecked(const ByteSource& source, uint64_t sizeHint, BufferBudget& budget, uint64_t number,
                 CheckedLibrary& library) {
    unsigned char header[lf::kHeaderSize];
    bool failed = false;
    HeaderVerdict verdict = CheckHeader(header, ReadFully(source, header, sizeof header, failed));
    if (failed || !verdict.Accepted()) {
        return;
    }
    const int32_t count = verdict.EntryCount();
    if (count > 0) {
        // One byte more than expected, so that the end shows without growing.
        size_t expected = sizeHint > lf::kHeaderSize ? static_cast<size_t>(sizeHint) - lf::kHeaderSize : 0;
        ByteBuffer& buffer = library.bytes;
        buffer = budget.Acquire(expected + 1, number);
        for (;;) {
            buffer.size += ReadFully(source, buffer.data.get() + buffer.size, buffer.capacity - buffer.size, failed);
            if (buffer.size < buffer.capacity || failed) {
                break;
            }
            budget.Grow(buffer, buffer.capacity * 2);  // the file grew since it was opened
        }
        EntryFault fault;
        library.entries.reserve(std::min(static_cast<size_t>(count), buffer.size / lf::kSmallestEntry + 1));
        if (failed ||
            CheckEntries(buffer.data.get(), buffer.size, count, library.entriesEnd, fault, &library.entries) < count) {
            budget.Release(std::move(buffer));
            library.entries = std::vector<EntryLocation>();
            return;
        }
    }
    library.outcome.accepted = true;
    library.outcome.materialCount = verdict.materialCount;
}

CheckedLibrary ReadLibraryFile(const std::string& path, BufferBudget& budget, uint64_t number) {
    CheckedLibrary library;
    LibraryOutcome& outcome = library.outcome;
    platform::InputFile input = platform::OpenRegularFile(path.c_str());
    if (input.lackOfMemory) {
        throw std::bad_alloc();  // no fault of the file: the run has run out
    }
    if (input.stream == nullptr) {
        outcome.missing = input.missing;
        outcome.notRegular = input.notRegular;
        outcome.openError = input.error;
        return library;
    }
    ClosedAtEnd file{input.stream};
    outcome.opened = true;
    outcome.size = input.size;
    // Read straight into the library's buffer: no stream buffer to fill and
    // copy out of, for files that are read whole anyway.
    std::setvbuf(input.stream, nullptr, _IONBF, 0);
    std::string& readError = outcome.readError;
    ReadChecked(
        [stream = input.stream, &readError](unsigned char* into, size_t most, bool& failed) {
            size_t got = platform::ReadFromFile(stream, into, most, readError);
            failed = failed || !readError.empty();
            return got;
        },
        input.size, budget, number, library);
    return library;
}
