#pragma once

// The one check of a library's bytes: the header rules, then whether every
// declared entry fits the bytes present. The merge reader takes a library or
// leaves it out by this verdict alone, and mtlinfo shows it, so a library is
// never judged by two sets of rules.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "library_format.h"

// The header rules, in the order they are applied.
enum class HeaderRule : uint8_t {
    None,           // the header is accepted
    Magic,          // the first four bytes are not "MTLB"
    Version,        // the version is not 57
    MaterialCount,  // more than 65536 materials
    Reserved,       // the reserved field is not 0
};

// What the header holds, header bytes the file does not hold counted as zero.
struct HeaderVerdict {
    HeaderRule broken = HeaderRule::None;
    unsigned char magic[4] = {};
    uint32_t version = 0;
    int32_t materialCount = 0;
    int32_t reserved = 0;
    size_t headerBytes = 0;  // how many of the 16 header bytes the file holds

    bool Accepted() const { return broken == HeaderRule::None; }
    // Entries that follow the header: the count, or none when it is negative.
    int32_t EntryCount() const { return materialCount > 0 ? materialCount : 0; }
};

HeaderVerdict CheckHeader(const unsigned char* bytes, size_t size);

// Where and why an entry does not fit. Offsets count from the start of the
// bytes the entry was checked in.
struct EntryFault {
    EntryField field = EntryField::Id;
    bool hasId = false;  // the entry's 8 id bytes are there
    uint64_t id = 0;
    EntryItem itemKind = EntryItem::None;  // the parameter or texture the field belongs to, if any
    int32_t item = 0;                      // its number, 1-based
    int32_t itemCount = 0;                 // the entry's parameter or texture count
    int64_t value = 0;                     // the length or count read, for the fields that declare one
    size_t needed = 0;                     // bytes the field needs (fixed pieces and declared lengths)
    size_t bytesLeft = 0;                  // bytes present where the field starts
    size_t entryOffset = 0;                // where the entry starts

    // Whether more bytes after those checked could make the entry fit: not
    // for a negative length or count, nor for a name longer than any name
    // can be, which no file can hold.
    bool CuredByMoreBytes() const;
};

// Where an accepted entry lies: its id and the offset of its first byte in
// the library; and whether one of its names holds a NUL, where writing it
// cuts the name (the entry is then written shorter than it is read).
struct EntryLocation {
    uint64_t id;
    uint64_t offset : 63;
    uint64_t cutAtNul : 1;
};

struct LibraryVerdict {
    HeaderVerdict header;
    bool accepted = false;
    size_t fileSize = 0;
    // Accepted: where the last entry ends (the header's end when there are
    // none); the bytes after it are ignored.
    size_t entriesEnd = 0;
    // Left out for an entry: its 1-based number and why it does not fit,
    // offsets counted from the start of the file.
    int32_t faultyEntry = 0;
    EntryFault fault;

    size_t TrailingBytes() const { return accepted ? fileSize - entriesEnd : 0; }
};

// Checks up to `count` entries from the start of [bytes, bytes + size) and
// returns how many fit, one after the other; `end` receives where the last of
// them ends. When fewer than `count` fit, `fault` says why the next does not
// (its entryOffset counted from `bytes`). The locations of the entries that
// fit are appended to `entries` when it is given.
int32_t CheckEntries(const unsigned char* bytes, size_t size, int32_t count, size_t& end, EntryFault& fault,
                     std::vector<EntryLocation>* entries);

// Checks a whole library held in memory. When `entries` is given and the
// library is accepted, it receives every entry's location in file order.
LibraryVerdict CheckLibrary(const unsigned char* bytes, size_t size, std::vector<EntryLocation>* entries = nullptr);

// Fetches up to n bytes of a library at `offset` into `into`; fewer only
// where the library ends.
using LibraryBytesAt = std::function<size_t(size_t offset, unsigned char* into, size_t n)>;

// Checks a library of `size` bytes that is fetched as the check needs it:
// the header and the fixed fields of each entry, a small window at a time,
// while names, values and texture names of a declared length are passed
// over unread. The same verdict as CheckLibrary gives the same bytes, for a
// library of any size in a small, bounded amount of memory: a window of
// `windowSize` bytes (at least the largest fixed field). A library found
// shorter than `size`, or longer, is judged by the bytes that are there.
// The names being unread, the entries it gives say nothing of a NUL in them
// (cutAtNul is false): whoever encodes an entry checks it in memory.
constexpr size_t kLargestFixedField = library_format::kTextureBlocksSize;
constexpr size_t kCheckWindowSize = size_t{64} << 10;
LibraryVerdict CheckLibraryAt(size_t size, const LibraryBytesAt& read, std::vector<EntryLocation>* entries = nullptr,
                              size_t windowSize = kCheckWindowSize);

// Why a library is left out, in words, for example
// "version 58, this tool reads 57" or "entry 12 of 40 (id 0x00000000000003e8,
// at byte 4180): a texture name of 2147483647 bytes, but 1840 bytes are left".
// Empty for an accepted library.
std::string DescribeRejection(const LibraryVerdict& verdict);
