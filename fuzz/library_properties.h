#pragma once

#include <cstddef>
#include <string>

// Properties the library reader and writer must keep for any bytes at all,
// checked by the fuzz targets and replayed by the regression test. Each
// returns an empty text when the property holds, otherwise what broke.
//
// The tool's merge reads each library from a stream that gives a few bytes
// at a time: with `everyWay`, at every chunk size (1, 7 and 64 bytes, and
// all at once), as the regression test reads; otherwise, for a fuzzer that
// must run thousands of inputs a second, one size that follows from the
// bytes, so that across a corpus every size comes up.

// The bytes are merged into a map that already holds a small library. A
// rejected library must leave that map exactly as it was; an accepted one
// must have had a valid header and must report the count its header stores.
std::string CheckMergeIntoFilledMap(const unsigned char* bytes, size_t size);

// The tool's merge (on the calling thread) must do exactly what the plain
// reader and the writer do with the same bytes: accept the same libraries,
// report the same counts and write the same library, with the bytes as a
// library after a small default.mtl or as default.mtl alone.
std::string CheckFileReaderIntoFilledMap(const unsigned char* bytes, size_t size, bool everyWay = false);
std::string CheckFileReaderIntoEmptyMap(const unsigned char* bytes, size_t size, bool everyWay = false);

// The same for a folder of five libraries, the bytes as default.mtl and as
// two packs between copies of the small library: the entries of each
// replace the others'.
std::string CheckFolderReaderAgrees(const unsigned char* bytes, size_t size, bool everyWay = false);

// The check's verdict (CheckLibrary) and what the readers do with the same
// bytes agree: the plain reader and the tool's merge (the bytes as
// default.mtl and as a pack, at several chunk sizes) accept exactly the
// libraries the verdict accepts and report the count its header holds; a rejected verdict says in words why
// (DescribeRejection), an accepted one gives no reason, and the merge's verdict on a library it leaves out is the
// check's, field for field, so that it is worded alike; on any library, it counts the check's size and end of
// the entries.
std::string CheckVerdictAgreesWithReaders(const unsigned char* bytes, size_t size, bool everyWay = false);

// An accepted library, merged into an empty map and written out (to a file
// as to memory, the same bytes), gives a file the reader accepts, which reads
// back into the same map (written again: the same bytes) and which, merged
// once more into the map, changes nothing.
std::string CheckWriteReadRoundTrip(const unsigned char* bytes, size_t size, bool everyWay = false);
