#include "fuzz/library_properties.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "library/library_check.h"
#include "library/library_encoding.h"
#include "library/library_format.h"
#include "library/library_reader.h"
#include "library/library_writer.h"
#include "tools/library_builder.h"
#include "tools/library_stream.h"

namespace lf = library_format;

namespace {

// What the writer's encoding makes of `map`, in memory: comparing maps this
// way costs no system call (the stream the tool writes through is checked
// against it in the round trip).
bool Written(MaterialMap& map, Bytes& bytes) {
    bytes.clear();
    bytes.reserve(lf::kHeaderSize + 128 * map.size());
    MemorySink sink(bytes);
    EncodeLibrary(sink, map);
    return true;
}

// One scratch stream for the whole process: a fuzz target writes a map
// thousands of times a second, and creating a file each time would dominate.
FILE* ScratchStream() {
    static FILE* scratch = std::tmpfile();
    if (scratch == nullptr) {
        std::fprintf(stderr, "library_properties: cannot create a temporary file\n");
        std::abort();
    }
    return scratch;
}

// What the writer puts into a file for `map`. Stale bytes behind the new end
// of the reused stream are never read.
bool WrittenToAFile(MaterialMap& map, Bytes& bytes) {
    FILE* file = ScratchStream();
    std::rewind(file);
    if (!WriteMaterialLibrary(file, map) || std::fflush(file) != 0) {
        return false;
    }
    long size = std::ftell(file);
    if (size < 0) {
        return false;
    }
    bytes.resize(static_cast<size_t>(size));
    std::rewind(file);
    return bytes.empty() || std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

// A few materials whose identifiers small inputs are likely to hit, so that
// replacing a record, not only adding one, is exercised too.
const Bytes& FillingLibrary() {
    static const Bytes library = [] {
        MaterialSpec named = MakeMaterial(1, 1, 3, 2);
        named.params[2].values = {1, 2, 3, 4, 5};  // a length that is not a multiple of 4
        return BuildLibrary({MakeMaterial(0, 0, 0, 0), named, MakeMaterial(2, 2, 1, 3),
                             MakeMaterial(uint64_t{1} << 63, 3, 2, 1)});
    }();
    return library;
}

// The header rules, applied on their own to the raw bytes; missing header
// bytes count as zero.
struct Header {
    bool valid = false;
    int32_t materialCount = 0;
};

Header ParseHeader(const unsigned char* bytes, size_t size) {
    unsigned char raw[lf::kHeaderSize] = {};
    if (size > 0) {
        std::memcpy(raw, bytes, size < sizeof raw ? size : sizeof raw);
    }
    Header header;
    header.materialCount = lf::LoadI32(raw + 8);
    header.valid = std::memcmp(raw, lf::kMagic, 4) == 0 && lf::LoadU32(raw + 4) == lf::kVersion &&
                   header.materialCount <= lf::kMaxMaterialCount && lf::LoadI32(raw + 12) == 0;
    return header;
}

// What the file reader does with `bytes`: accepted or not, the count it
// reports, and the map written afterwards.
struct FileRead {
    bool accepted = false;
    int32_t count = 0;
    Bytes written;
};

std::string ReadAsFile(MaterialMap& map, const unsigned char* bytes, size_t size, const StreamReading& how,
                       FileRead& result) {
    result.count = -12345;
    result.accepted = MergeAsStream(map, bytes, size, how, result.count);
    return Written(map, result.written) ? "" : "writing the map after a file read failed";
}

// How a file read differs from what the byte reader made of the same bytes;
// empty when it does not.
std::string DifferenceFromByteReader(const FileRead& read, bool expectedAccepted, int32_t expectedCount,
                                     const Bytes& expectedBytes) {
    if (read.accepted != expectedAccepted) {
        return read.accepted ? "the file reader accepted a library the byte reader rejects"
                             : "the file reader rejected a library the byte reader accepts";
    }
    if (read.accepted && read.count != expectedCount) {
        return "the file reader reports " + std::to_string(read.count) + " materials, the byte reader " +
               std::to_string(expectedCount);
    }
    if (read.written != expectedBytes) {
        return "the file reader left another map than the byte reader";
    }
    return "";
}

// Chunk sizes for the file reader: entries then straddle chunk boundaries
// at every offset a small input has; the last gives all at once, as a file
// mostly does.
constexpr size_t kChunkSizes[] = {1, 7, 64, size_t{1} << 18};

// The chunk sizes to read `bytes` at: every one, or (for a fuzzer, which must
// run thousands of inputs a second) one that follows from the bytes, so that
// across a corpus every size comes up.
// A number that follows from the bytes, for choosing among ways.
uint32_t Mixed(const unsigned char* bytes, size_t size) {
    uint32_t mixed = 2166136261u ^ static_cast<uint32_t>(size);
    for (size_t k = 0; k < size; k += 1 + size / 64) {
        mixed = (mixed ^ bytes[k]) * 16777619u;
    }
    return mixed;
}

std::vector<size_t> ChunkSizesFor(const unsigned char* bytes, size_t size, bool everyWay) {
    if (everyWay) {
        return std::vector<size_t>(std::begin(kChunkSizes), std::end(kChunkSizes));
    }
    // A byte at a time only for small inputs: for a large one it costs more
    // than everything else, and 7 bytes at a time cut its fields as well.
    constexpr size_t kLargestByteByByte = 2048;
    const size_t first = size <= kLargestByteByByte ? 0 : 1;
    return {kChunkSizes[first + Mixed(bytes, size) % (std::size(kChunkSizes) - first)]};
}

// Whether the header lets entries follow, which only then are applied.
bool HoldsEntries(const unsigned char* bytes, size_t size) {
    HeaderVerdict header = CheckHeader(bytes, size);
    return header.Accepted() && header.EntryCount() > 0;
}

// One set of threads for the whole process: starting threads for every input
// would cost more than reading it.
HelperThreads& FuzzThreads() {
    static HelperThreads threads(3);
    return threads;
}

// Read in pieces of the chunk size; applied by several workers, in pieces of
// at least kLeastThreadedPiece bytes, which still makes several of a small
// input, while a piece handed to each worker per entry or two would cost far
// more than the reading.
constexpr size_t kLeastThreadedPiece = 2048;

StreamReading Reading(size_t chunkSize, bool inPieces, unsigned workers) {
    StreamReading how;
    how.bytesPerRead = chunkSize;
    how.pieceSize = !inPieces ? 0 : workers > 1 ? std::max(chunkSize, kLeastThreadedPiece) : chunkSize;
    how.workers = workers;
    how.threads = workers > 1 ? &FuzzThreads() : nullptr;
    return how;
}

// Whether two verdicts on a library left out say the same: every field its
// words are made of.
bool SameRejection(const LibraryVerdict& a, const LibraryVerdict& b) {
    const HeaderVerdict &x = a.header, &y = b.header;
    if (x.broken != y.broken || std::memcmp(x.magic, y.magic, sizeof x.magic) != 0 || x.version != y.version ||
        x.materialCount != y.materialCount || x.reserved != y.reserved || x.headerBytes != y.headerBytes) {
        return false;
    }
    if (!x.Accepted()) {
        return true;
    }
    const EntryFault &f = a.fault, &g = b.fault;
    return a.faultyEntry == b.faultyEntry && f.field == g.field && f.hasId == g.hasId && f.id == g.id &&
           f.itemKind == g.itemKind && f.item == g.item && f.itemCount == g.itemCount && f.value == g.value &&
           f.needed == g.needed && f.bytesLeft == g.bytesLeft && f.entryOffset == g.entryOffset;
}

std::string Where(size_t chunkSize, unsigned workers) {
    return " (chunk size " + std::to_string(chunkSize) + ", " + std::to_string(workers) + " workers)";
}

}  // namespace

std::string CheckMergeIntoFilledMap(const unsigned char* bytes, size_t size) {
    MaterialMap map;
    int32_t count = 0;
    if (!MergeLibraryBytes(map, FillingLibrary().data(), FillingLibrary().size(), count)) {
        return "the filling library was rejected";
    }
    // The same for every input.
    static const Bytes before = [&map] {
        Bytes bytes;
        Written(map, bytes);
        return bytes;
    }();

    count = -12345;
    bool accepted = MergeLibraryBytes(map, bytes, size, count);
    Bytes after;
    if (!Written(map, after)) {
        return "writing the map after the merge failed";
    }
    Header header = ParseHeader(bytes, size);
    if (!accepted) {
        return after == before ? "" : "a rejected library changed the map";
    }
    if (!header.valid) {
        return "a library with an invalid header was accepted";
    }
    if (count != header.materialCount) {
        return "the reported count " + std::to_string(count) + " is not the header's " +
               std::to_string(header.materialCount);
    }
    if (header.materialCount <= 0 && after != before) {
        return "a library without entries changed the map";
    }
    return "";
}

namespace {

// The file reader applying on `workers` threads, at each chunk size given,
// against the byte reader: into a map that holds the filling library (read
// first, in pieces, as a run reads default.mtl, on `fillingWorkers`; the
// bytes then whole), or into an empty map (in pieces).
std::string FileReaderAgrees(const unsigned char* bytes, size_t size, bool intoFilledMap, unsigned workers,
                             unsigned fillingWorkers, const std::vector<size_t>& chunkSizes) {
    MaterialMap expected;
    int32_t expectedCount = -12345;
    if (intoFilledMap &&
        !MergeLibraryBytes(expected, FillingLibrary().data(), FillingLibrary().size(), expectedCount)) {
        return "the filling library was rejected";
    }
    bool expectedAccepted = MergeLibraryBytes(expected, bytes, size, expectedCount);
    Bytes expectedBytes;
    Written(expected, expectedBytes);
    // Spread over workers only when entries would reach them.
    if (workers > 1 && !HoldsEntries(bytes, size)) {
        return "";
    }
    for (size_t chunkSize : chunkSizes) {
        MaterialMap map;
        FileRead read;
        std::string failure;
        if (intoFilledMap) {
            FileRead filling;
            failure = ReadAsFile(map, FillingLibrary().data(), FillingLibrary().size(),
                                 Reading(chunkSize, true, fillingWorkers), filling);
            if (failure.empty() && !filling.accepted) {
                failure = "the file reader rejected the filling library";
            }
        }
        if (failure.empty()) {
            failure = ReadAsFile(map, bytes, size, Reading(chunkSize, !intoFilledMap, workers), read);
        }
        if (failure.empty() && !intoFilledMap && !read.accepted && !map.empty()) {
            failure = "a rejected library left records in the empty map";
        }
        if (failure.empty()) {
            failure = DifferenceFromByteReader(read, expectedAccepted, expectedCount, expectedBytes);
        }
        if (!failure.empty()) {
            return failure + Where(chunkSize, workers);
        }
    }
    return "";
}

}  // namespace

std::string CheckFileReaderIntoFilledMap(const unsigned char* bytes, size_t size, bool everyWay) {
    return FileReaderAgrees(bytes, size, true, 1, 1, ChunkSizesFor(bytes, size, everyWay));
}

std::string CheckFileReaderIntoEmptyMap(const unsigned char* bytes, size_t size, bool everyWay) {
    return FileReaderAgrees(bytes, size, false, 1, 1, ChunkSizesFor(bytes, size, everyWay));
}

std::string CheckThreadedReaderAgrees(const unsigned char* bytes, size_t size, bool everyWay) {
    constexpr unsigned kWorkers = 3;
    if (everyWay) {
        std::vector<size_t> every = ChunkSizesFor(bytes, size, true);
        std::string failure = FileReaderAgrees(bytes, size, true, kWorkers, kWorkers, every);
        return failure.empty() ? FileReaderAgrees(bytes, size, false, kWorkers, kWorkers, every) : failure;
    }
    // Handing pieces between threads costs far more than reading a small
    // input: one threaded reading per input, its way following from the
    // bytes. Into the filled map, the filling library is read on one thread
    // and its records move to the workers.
    bool intoFilledMap = (Mixed(bytes, size) >> 8 & 1) != 0;
    return FileReaderAgrees(bytes, size, intoFilledMap, kWorkers, 1, ChunkSizesFor(bytes, size, false));
}

std::string CheckVerdictAgreesWithReaders(const unsigned char* bytes, size_t size, bool everyWay) {
    const LibraryVerdict verdict = CheckLibrary(bytes, size);
    const std::string reason = DescribeRejection(verdict);
    if (!verdict.accepted && reason.empty()) {
        return "the check rejects the library without saying why";
    }
    if (verdict.accepted && !reason.empty()) {
        return "the check accepts the library and still gives a reason to leave it out: " + reason;
    }
    // Empty when a reader's result agrees with the verdict.
    auto disagreement = [&](const std::string& reader, bool accepted, int32_t count) -> std::string {
        if (accepted != verdict.accepted) {
            return accepted ? reader + " accepted a library the check rejects (" + reason + ")"
                            : reader + " rejected a library the check accepts";
        }
        if (accepted && count != verdict.header.materialCount) {
            return reader + " reports " + std::to_string(count) + " materials, the check's header " +
                   std::to_string(verdict.header.materialCount);
        }
        return "";
    };

    MaterialMap map;
    int32_t count = -12345;
    bool accepted = MergeLibraryBytes(map, bytes, size, count);
    std::string failure = disagreement("the byte reader", accepted, count);
    // The check that fetches only what it needs, through windows of several
    // sizes (the smallest holds one fixed field), gives the same verdict.
    std::vector<EntryLocation> entries;
    CheckLibrary(bytes, size, &entries);
    for (size_t window : {size_t{0}, size_t{37}, size_t{64}, kCheckWindowSize}) {
        std::vector<EntryLocation> fetchedEntries;
        LibraryVerdict fetched = CheckLibraryAt(
            size,
            [bytes, size](size_t offset, unsigned char* into, size_t n) {
                size_t got = offset < size ? std::min(n, size - offset) : 0;
                if (got > 0) {
                    std::memcpy(into, bytes + offset, got);
                }
                return got;
            },
            &fetchedEntries, window);
        bool sameEntries = fetchedEntries.size() == entries.size() &&
                           std::equal(entries.begin(), entries.end(), fetchedEntries.begin(),
                                      [](const EntryLocation& a, const EntryLocation& b) {
                                          return a.id == b.id && a.offset == b.offset;
                                      });
        if (failure.empty() && (fetched.accepted != verdict.accepted || DescribeRejection(fetched) != reason ||
                                fetched.TrailingBytes() != verdict.TrailingBytes() ||
                                (verdict.accepted && !sameEntries))) {
            failure = "the check through a window of " + std::to_string(window) + " bytes says \"" +
                      DescribeRejection(fetched) + "\" where the check of the bytes in memory says \"" + reason + "\"";
        }
    }
    for (size_t chunkSize : ChunkSizesFor(bytes, size, everyWay)) {
        enum Way { Whole, Pieces, Slices };
        for (Way way : {Whole, Pieces, Slices}) {
            if (failure.empty()) {
                MaterialMap streamed;
                StreamReading how = Reading(chunkSize, way == Pieces, 1);
                // Slices of a byte or a few cost a fuzzer more than all the
                // rest; the regression test reads every size.
                how.sliceSize = way != Slices ? 0 : everyWay ? chunkSize : std::max<size_t>(chunkSize, 64);
                LibraryRead read = ReadAsStream(streamed, bytes, size, how);
                const char* wayWords = way == Whole ? "read whole" : way == Pieces ? "in pieces" : "in slices";
                const std::string reader = std::string("the file reader ") + wayWords + Where(chunkSize, 1);
                failure = disagreement(reader, read.accepted, read.accepted ? read.materialCount : -12345);
                // A library left out is named in the check's words, whoever
                // reads it: the same verdict gives the same words.
                if (failure.empty() && !read.accepted && !SameRejection(read.verdict, verdict)) {
                    failure = reader + " leaves the library out for \"" + DescribeRejection(read.verdict) +
                              "\", the check for \"" + reason + "\"";
                }
            }
        }
    }
    return failure;
}

std::string CheckWriteReadRoundTrip(const unsigned char* bytes, size_t size, bool everyWay) {
    MaterialMap map;
    int32_t count = 0;
    if (!MergeLibraryBytes(map, bytes, size, count)) {
        return "";
    }
    if (map.size() > static_cast<size_t>(lf::kMaxMaterialCount)) {
        return "one library gave more records than a library can hold";
    }
    Bytes written, toAFile;
    if (!Written(map, written) || !WrittenToAFile(map, toAFile)) {
        return "writing the map failed";
    }
    if (toAFile != written) {
        return "the writer puts other bytes into a file than its encoding makes";
    }

    MaterialMap reread;
    if (!MergeLibraryBytes(reread, written.data(), written.size(), count)) {
        return "the written library was rejected";
    }
    if (count < 0 || static_cast<size_t>(count) != map.size()) {
        return "the written library counts " + std::to_string(count) + " materials, the map holds " +
               std::to_string(map.size());
    }
    Bytes rewritten;
    if (!Written(reread, rewritten)) {
        return "writing the re-read map failed";
    }
    if (rewritten != written) {
        return "the re-read map is written differently";
    }
    std::string viaFile = CheckFileReaderIntoEmptyMap(written.data(), written.size(), everyWay);
    if (!viaFile.empty()) {
        return "reading the written library back: " + viaFile;
    }

    // What a second run does: the merged library read over its own map.
    if (!MergeLibraryBytes(map, written.data(), written.size(), count)) {
        return "the written library was rejected by the map it came from";
    }
    Bytes again;
    if (!Written(map, again)) {
        return "writing the map a second time failed";
    }
    return again == written ? "" : "merging the written library into its own map changed it";
}
