#pragma once

// Opening and reading the files the tools read, and which file a name stood
// for when it was looked at. Names are UTF-8; a backend converts them to
// what its system speaks.

#include <cstdint>
#include <cstdio>
#include <string>

#include "folder_listing.h"
#include "owned.h"

namespace platform {

// Which file a name stood for when it was looked at, and as it was then: a
// name that still leads to that file, unchanged, gives the same identity.
struct FileIdentity {
    bool exists = false;
    uint64_t volume = 0;  // the device, or the volume's serial number
    uint64_t file = 0;    // the inode, or the file ID
    uint64_t size = 0;
    int64_t modified = 0;  // the time of the last write, in the system's units

    bool operator==(const FileIdentity& other) const {
        return exists == other.exists && volume == other.volume && file == other.file && size == other.size &&
               modified == other.modified;
    }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
    // Whether both are one file, whatever has been written to it since.
    bool SameFileAs(const FileIdentity& other) const {
        return exists && other.exists && volume == other.volume && file == other.file;
    }
};

// A stream of the C library, closed however its owner's scope ends.
struct StreamTraits {
    using Handle = FILE*;
    static Handle None() { return nullptr; }
    static void Close(Handle stream) { std::fclose(stream); }
};
using OwnedStream = Owned<StreamTraits>;

// A regular file opened for reading in binary mode, at its start.
struct InputFile {
    FILE* stream = nullptr;  // null when it could not be opened
    bool missing = false;    // not opened because nothing has that name
    // Not opened because it is no regular file, but this (error is empty).
    EntryKind notRegular = EntryKind::RegularFile;
    // Not opened because another program has it open and lets nobody read
    // it meanwhile (Windows); error has the system's words.
    bool held = false;
    uint64_t size = 0;      // its size when it was opened
    FileIdentity identity;  // the file opened, as it was then
    std::string error;      // why else it could not be opened, in the system's words
    // Not opened because the system lacked the memory (error says so too):
    // no fault of the file.
    bool lackOfMemory = false;
};

// Opens a regular file for reading; never blocks on a FIFO. The caller
// closes the stream.
InputFile OpenRegularFile(const char* path);

// Reads up to `most` bytes of a stream that OpenRegularFile opened, as
// fread does. When the read fails, `failure` gets the system's words for
// why (an I/O error, say); otherwise it is left as it is. A read that fails
// for lack of memory (ENOMEM, or on Windows ERROR_NOT_ENOUGH_MEMORY and its
// kin) is no fault of the file: std::bad_alloc.
size_t ReadFromFile(FILE* stream, unsigned char* into, size_t most, std::string& failure);

// Reads up to `most` bytes of a stream that OpenRegularFile opened, on
// which nothing else reads, straight from the system, once: fewer bytes than
// asked for where the file, or the one read, ends (0 at the end), so that a
// reader who knows what it needs asks no more than that. Fails as
// ReadFromFile does.
size_t ReadOnce(FILE* stream, unsigned char* into, size_t most, std::string& failure);

// Reads up to `n` bytes of an opened file at `offset` into `into`; the
// stream is not to be read otherwise afterwards (where it is moved is the
// system's). Fewer bytes only at the end of the file; on a read error `failure`
// gets the system's words for why (otherwise it is left as it is); for lack
// of memory, std::bad_alloc, as ReadFromFile.
size_t ReadFileAt(FILE* stream, uint64_t offset, void* into, size_t n, std::string& failure);

enum class PathKind { Missing, RegularFile, Folder, Other };

struct PathInfo {
    PathKind kind = PathKind::Missing;
    uint64_t size = 0;
};

// What `path` leads to now, links followed: Other also when it cannot be
// examined.
PathInfo InspectPath(const char* path);

}  // namespace platform
