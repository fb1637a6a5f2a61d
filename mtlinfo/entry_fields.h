#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The fields of one library entry that a listing shows. The opaque blocks,
// parameter tags and values are passed over.
struct EntryFields {
    uint64_t id = 0;
    std::string name;                   // the bytes as stored, NULs included
    std::vector<int32_t> valueLengths;  // each parameter's value bytes
    std::vector<std::string> textureNames;
};

// Reads the entry at the start of [bytes, bytes + available), which the
// library check has accepted: every length is then known to fit the bytes.
EntryFields ReadEntryFields(const unsigned char* bytes, size_t available);
