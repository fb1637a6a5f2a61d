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
        return BuildLibrary(
            {MakeMaterial(0, 0, 0, 0), named, MakeMaterial(2, 2, 1, 3), MakeMaterial(uint64_t{1} << 63, 3, 2, 1)});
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

// Libraries read in pieces of a size that goes with the chunks: a few
// entries each for small chunks, entries larger than a piece too; and room
// for the materials made as they come, so that the table and the list of
// winners grow.
RunPolicy PiecesFor(size_t chunkSize) {
    RunPolicy policy;
    policy.readBufferBytes = std::min<size_t>(chunkSize * 16, size_t{1} << 20) + 40;
    policy.materialsRoom = 0;
    return policy;
}

// What the plain reader makes of libraries read one after the other into
// one map, and what the writer writes for it: the model the tool's merge
// must match.
struct ReferenceMerge {
    std::vector<bool> accepted;
    std::vector<int32_t> counts;
    Bytes written;
};

ReferenceMerge MergedByThePlainReader(const std::vector<LibraryBytes>& libraries) {
    ReferenceMerge merge;
    MaterialMap map;
    for (const LibraryBytes& library : libraries) {
        int32_t count = -12345;
        merge.accepted.push_back(MergeLibraryBytes(map, library.bytes, library.size, count));
        merge.counts.push_back(count);
    }
    Written(map, merge.written);
    return merge;
}

// How the tool's merge of `libraries` differs from the plain reader's;
// empty when it does not.
std::string DifferenceFromPlainReader(const std::vector<LibraryBytes>& libraries, size_t chunkSize) {
    ReferenceMerge expected = MergedByThePlainReader(libraries);
    InMemoryMerge merge = MergeInMemory(libraries, chunkSize, PiecesFor(chunkSize));
    for (size_t k = 0; k < libraries.size(); ++k) {
        const LibraryFile& file = merge.files[k];
        if (file.Accepted() != expected.accepted[k]) {
            return "library " + std::to_string(k) + ": the merge " + (file.Accepted() ? "accepted" : "rejected") +
                   " a library the plain reader " + (file.Accepted() ? "rejects" : "accepts");
        }
        if (file.Accepted() && file.MaterialCount() != expected.counts[k]) {
            return "library " + std::to_string(k) + ": the merge reports " + std::to_string(file.MaterialCount()) +
                   " materials, the plain reader " + std::to_string(expected.counts[k]);
        }
    }
    if (merge.written != expected.written) {
        return "the merge writes other bytes than the plain reader's map";
    }
    return "";
}

// Chunk sizes for the file reader: entries then straddle chunk boundaries
// at every offset a small input has; the last gives all at once, as a file
// mostly does.
constexpr size_t kChunkSizes[] = {1, 7, 64, size_t{1} << 18};

// A number that follows from the bytes, for choosing among ways.
uint32_t Mixed(const unsigned char* bytes, size_t size) {
    uint32_t mixed = 2166136261u ^ static_cast<uint32_t>(size);
    for (size_t k = 0; k < size; k += 1 + size / 64) {
        mixed = (mixed ^ bytes[k]) * 16777619u;
    }
    return mixed;
}

// The chunk sizes to read `bytes` at: every one, or (for a fuzzer, which must
// run thousands of inputs a second) one that follows from the bytes, so that
// across a corpus every size comes up.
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

std::string Where(size_t chunkSize) { return " (chunk size " + std::to_string(chunkSize) + ")"; }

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

// The tool's merge of `libraries`, read at each chunk size given, against
// the plain reader.
std::string MergeAgrees(const std::vector<LibraryBytes>& libraries, const std::vector<size_t>& chunkSizes) {
    for (size_t chunkSize : chunkSizes) {
        std::string failure = DifferenceFromPlainReader(libraries, chunkSize);
        if (!failure.empty()) {
            return failure + Where(chunkSize);
        }
    }
    return "";
}

LibraryBytes Filling() { return {FillingLibrary().data(), FillingLibrary().size()}; }

}  // namespace

std::string CheckFileReaderIntoFilledMap(const unsigned char* bytes, size_t size, bool everyWay) {
    return MergeAgrees({Filling(), {bytes, size}}, ChunkSizesFor(bytes, size, everyWay));
}

std::string CheckFileReaderIntoEmptyMap(const unsigned char* bytes, size_t size, bool everyWay) {
    return MergeAgrees({{bytes, size}}, ChunkSizesFor(bytes, size, everyWay));
}

std::string CheckFolderReaderAgrees(const unsigned char* bytes, size_t size, bool everyWay) {
    // The bytes as default.mtl and as packs on either side of the filling
    // library: entries of each replace the other's, and a library left out
    // takes back what it brought.
    return MergeAgrees({{bytes, size}, Filling(), {bytes, size}, Filling(), {bytes, size}},
                       ChunkSizesFor(bytes, size, everyWay));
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
    std::string failure = disagreement("the plain reader", accepted, count);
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
        if (failure.empty() &&
            (fetched.accepted != verdict.accepted || DescribeRejection(fetched) != reason ||
             fetched.TrailingBytes() != verdict.TrailingBytes() || (verdict.accepted && !sameEntries))) {
            failure = "the check through a window of " + std::to_string(window) + " bytes says \"" +
                      DescribeRejection(fetched) + "\" where the check of the bytes in memory says \"" + reason + "\"";
        }
    }
    for (size_t chunkSize : ChunkSizesFor(bytes, size, everyWay)) {
        // As default.mtl, and as a pack after an empty default.mtl.
        for (bool asDefault : {true, false}) {
            if (failure.empty()) {
                std::vector<LibraryBytes> libraries = {{bytes, size}};
                if (!asDefault) {
                    libraries.insert(libraries.begin(), LibraryBytes{nullptr, 0});
                }
                InMemoryMerge merge = MergeInMemory(libraries, chunkSize, PiecesFor(chunkSize));
                const LibraryFile& read = merge.files.back();
                const std::string reader =
                    std::string("the merge, the bytes as ") + (asDefault ? "default.mtl" : "a pack") + Where(chunkSize);
                failure = disagreement(reader, read.Accepted(), read.MaterialCount());
                // A library left out is named in the check's words, whoever
                // reads it: the same verdict gives the same words.
                if (failure.empty() && !read.Accepted() && !SameRejection(read.verdict, verdict)) {
                    failure = reader + " leaves the library out for \"" + DescribeRejection(read.verdict) +
                              "\", the check for \"" + reason + "\"";
                }
                // Its size and the end of its entries are the check's too,
                // which say what follows the last entry.
                if (failure.empty() &&
                    (read.verdict.fileSize != verdict.fileSize || read.verdict.entriesEnd != verdict.entriesEnd)) {
                    failure = reader + " counts " + std::to_string(read.verdict.fileSize) +
                              " bytes, its entries ending at byte " + std::to_string(read.verdict.entriesEnd) +
                              ", the check " + std::to_string(verdict.fileSize) + " and byte " +
                              std::to_string(verdict.entriesEnd);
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
