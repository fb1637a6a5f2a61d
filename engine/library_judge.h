#pragma once

// The one judge of a library file: it opens the file, says what opening
// found, and has the bytes read and checked in one of three ways, so that
// what became of the file (LibraryFile) is told alike whoever asked:
// - as the merge reads it: whole, a piece at a time, each piece handed on;
// - as far as the check needs: the header and the fixed fields of each
//   entry, a window at a time, the data of a declared length passed over
//   unread, so that a file of any size is judged in a small, bounded
//   memory (mtlinfo);
// - whole, its bytes kept (what the restore puts back).

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "library/library_check.h"
#include "library_file.h"
#include "library_reading.h"

// Reads and checks an opened library file (the stream at its start), into
// `file`: the verdict, or the system's words for a read that failed.
using LibraryFileReading = std::function<void(FILE* stream, LibraryFile& file)>;

// Opens `path` as a regular file (never waiting on a FIFO) and says in
// `file` what it found; when it opened, `reading` reads it. A read that
// fails leaves no verdict. Lack of memory, also when the system gives it as
// the reason an open or a read failed, is std::bad_alloc: no fault of the
// file.
void JudgeLibraryFile(const std::string& path, LibraryFile& file, const LibraryFileReading& reading);

LibraryFileReading AsTheMergeReads(LibraryReader& reader, const PieceTaker& take);
// `entries`, when given, receives every entry's location when the library
// is accepted (with cutAtNul false: names are not read).
LibraryFileReading AsFarAsTheCheckNeeds(std::vector<EntryLocation>* entries = nullptr);
// To its end, also when it grows meanwhile; `bytes` holds what was read.
LibraryFileReading WholeInto(std::vector<unsigned char>& bytes);

// The usual judgements: as far as the check needs, and whole with its bytes.
LibraryFile CheckLibraryFile(const std::string& path, std::vector<EntryLocation>* entries = nullptr);
LibraryFile ReadLibraryFileWhole(const std::string& path, std::vector<unsigned char>& bytes);
