#pragma once

// The one reader of a run's libraries, whatever their bytes come from (a
// file, or memory for tests and fuzzers): each library read once, piece by
// piece, into one buffer used over and over, its entries checked as they
// come and handed on, a piece at a time, to whoever keeps what wins.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "library/library_check.h"
#include "library_file.h"

// Where a library's bytes come from: fills up to `most` bytes at `into` and
// returns how many it gave, 0 at the end; sets `failed` on a read error.
using ByteSource = std::function<size_t(unsigned char* into, size_t most, bool& failed)>;

// A source that hands out `bytes` in order, at most `mostPerRead` at a time.
ByteSource BytesAsSource(const unsigned char* bytes, size_t size, size_t mostPerRead = SIZE_MAX);

// Entries of a library that fit, as the reader checked them: where each
// lies in `bytes`, in file order, up to `end`, and the library's number of
// the first.
struct CheckedPiece {
    const unsigned char* bytes;
    const std::vector<EntryLocation>& entries;
    size_t end;
    uint32_t firstEntry;
};
using PieceTaker = std::function<void(const CheckedPiece& piece)>;

class LibraryReader {
public:
    // Pieces of `bufferBytes`; the buffer is had at the first read, and its
    // pages come as it is filled.
    explicit LibraryReader(size_t bufferBytes) : first(bufferBytes > 0 ? bufferBytes : 1) {}

    // Reads a library from `source` to its end, to its last declared entry,
    // or to the first entry that no more bytes could make fit, and hands
    // each piece of entries that fit to `take` before it reads on; the bytes
    // of a piece are gone once `take` returns; pages of the buffer are made
    // ready for as much as `file.size`, what opening found, says is to come.
    // Then gives `file` the check's verdict, as CheckLibrary gives it for the
    // whole file, so that it is worded the same: offsets counted from the
    // library's start, and its size what was read, or what opening found
    // where the reading stopped before the source's end. The pieces of a
    // library not accepted, which may have been taken before its end showed
    // it, must be taken back. A library whose header declares no entries is
    // read no further. Throws std::bad_alloc.
    void Read(const ByteSource& source, LibraryFile& file, const PieceTaker& take);

    // Gives the buffer back, on any thread, when it is a block the system
    // maps on its own (PrepareForThreads); the reader reads no more after it.
    void Release() noexcept;

    // The buffer, once a library has been read: memory that is there for a
    // writer when the reading is done.
    unsigned char* Buffer() const { return buffer.get(); }
    size_t Capacity() const { return buffer != nullptr ? capacity : 0; }

private:
    // Fills the buffer from `held` on as far as the source goes, `expected`
    // bytes by the library's size; false when it ended before the buffer was
    // full.
    bool Fill(const ByteSource& source, size_t& held, bool& failed, uint64_t expected);
    // Makes the buffer `bytes` large, keeping the `held` bytes at its start.
    void Grow(size_t bytes, size_t held);

    const size_t first;
    std::unique_ptr<unsigned char[]> buffer;  // not zero-filled: only bytes read are used
    size_t capacity = 0;
    size_t readied = 0;                  // of it, the bytes whose pages are made ready
    std::vector<EntryLocation> entries;  // of the piece being checked
};
