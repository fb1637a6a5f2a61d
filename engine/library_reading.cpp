#include "library_reading.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/pages.h"
#include "platform/platform_policy.h"

namespace {

// A library expected to fill this much more of the buffer gets its pages made
// ready in one go first, instead of one fault each as the system reads into
// them; a small one, one of many, is not worth the call.
constexpr size_t kReadiedFrom = size_t{64} << 10;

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

bool LibraryReader::Fill(const ByteSource& source, size_t& held, bool& failed, uint64_t expected) {
    const size_t upTo = static_cast<size_t>(std::min<uint64_t>(capacity, held + expected));
    if (upTo >= readied + kReadiedFrom) {
        platform::ReadyPagesForWriting(buffer.get() + readied, upTo - readied);
        readied = upTo;
    }
    while (held < capacity && !failed) {
        size_t got = source(buffer.get() + held, capacity - held, failed);
        if (got == 0) {
            return false;
        }
        held += got;
    }
    return !failed;
}

void LibraryReader::Grow(size_t bytes, size_t held) {
    std::unique_ptr<unsigned char[]> grown(new unsigned char[bytes]);
    if (held > 0) {
        std::memcpy(grown.get(), buffer.get(), held);
    }
    buffer = std::move(grown);
    capacity = bytes;
    readied = 0;
}

void LibraryReader::Release() noexcept {
    if (capacity >= platform::policy::kMappedBlockBytes) {
        buffer.reset();
        capacity = 0;
    }
}

void LibraryReader::Read(const ByteSource& source, LibraryFile& file, const PieceTaker& take) {
    if (buffer == nullptr) {
        Grow(first, 0);
    }
    LibraryVerdict& verdict = file.verdict;
    // The header comes with the first piece: a small library is one read.
    size_t held = 0;
    bool failed = false;
    bool more = Fill(source, held, failed, file.size);
    uint64_t offset = 0;  // of the buffer's first byte in the file
    // The library's size, as the check of the whole file counts it: what was
    // read, once the source has ended; before, what opening found, or what
    // was read if it has grown since.
    auto librarySize = [&] {
        const uint64_t read = offset + held;
        return static_cast<size_t>(more ? std::max(file.size, read) : read);
    };
    verdict.header = CheckHeader(buffer.get(), held);
    if (failed || !verdict.header.Accepted()) {
        verdict.fileSize = librarySize();
        return;
    }
    int32_t left = verdict.header.EntryCount();
    size_t begin = verdict.header.headerBytes;  // the first byte not checked yet
    uint64_t entriesEnd = begin;                // of the last entry that fits, in the file
    uint32_t entry = 0;                         // the library's number of the next entry
    while (left > 0) {
        entries.clear();
        size_t end = 0;
        EntryFault fault;
        const int32_t fitting = CheckEntries(buffer.get() + begin, held - begin, left, end, fault, &entries);
        entriesEnd = offset + begin + end;
        if (fitting > 0) {
            take({buffer.get() + begin, entries, end, entry});
            entry += static_cast<uint32_t>(fitting);
            left -= fitting;
        }
        if (left == 0) {
            break;
        }
        if (!more || !fault.CuredByMoreBytes()) {
            // The next entry does not fit: all there is of the library is in
            // the buffer, or no bytes after it could make it fit, and then
            // the rest is not read. The bytes left where it fails count to
            // the library's end, as the check of the whole file counts them.
            verdict.fileSize = librarySize();
            fault.bytesLeft += verdict.fileSize - static_cast<size_t>(offset + held);
            fault.entryOffset += static_cast<size_t>(offset) + begin;
            verdict.faultyEntry = static_cast<int32_t>(entry) + 1;
            verdict.fault = fault;
            return;
        }
        // The entry the piece's end cut goes to the front, and the rest of
        // it is read after it; an entry larger than the whole buffer gets a
        // buffer twice the size.
        const size_t checked = begin + end;
        held -= checked;
        std::memmove(buffer.get(), buffer.get() + checked, held);
        offset += checked;
        begin = 0;
        if (held == capacity) {
            Grow(2 * capacity, held);
        }
        const uint64_t read = offset + held;  // of the file, so far
        more = Fill(source, held, failed, file.size > read ? file.size - read : 0);
        if (failed) {
            return;
        }
    }
    verdict.accepted = true;
    verdict.entriesEnd = static_cast<size_t>(entriesEnd);
    verdict.fileSize = librarySize();
}
