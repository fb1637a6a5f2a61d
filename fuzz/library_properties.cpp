#include "fuzz/library_properties.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "library/library_format.h"
#include "library/library_reader.h"
#include "library/library_writer.h"
#include "tools/library_builder.h"

namespace lf = library_format;

namespace {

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

// What the writer produces for `map`. Stale bytes behind the new end of the
// reused stream are never read.
bool Written(MaterialMap& map, Bytes& bytes) {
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

}  // namespace

std::string CheckMergeIntoFilledMap(const unsigned char* bytes, size_t size) {
    MaterialMap map;
    int32_t count = 0;
    if (!MergeLibraryBytes(map, FillingLibrary().data(), FillingLibrary().size(), count)) {
        return "the filling library was rejected";
    }
    Bytes before;
    if (!Written(map, before)) {
        return "writing the filled map failed";
    }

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

std::string CheckWriteReadRoundTrip(const unsigned char* bytes, size_t size) {
    MaterialMap map;
    int32_t count = 0;
    if (!MergeLibraryBytes(map, bytes, size, count)) {
        return "";
    }
    if (map.size() > static_cast<size_t>(lf::kMaxMaterialCount)) {
        return "one library gave more records than a library can hold";
    }
    Bytes written;
    if (!Written(map, written)) {
        return "writing the map failed";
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
