#pragma once

#include <cstdint>
#include <map>

#include "grow_array.h"
#include "text_buffer.h"

// One parameter of a material. Tag and value bytes are opaque to the tool and
// carried through unchanged.
struct MaterialParam {
    MaterialParam() = default;
    MaterialParam(const MaterialParam& source) = default;
    MaterialParam& operator=(const MaterialParam& source);

    // Makes `values` hold exactly `byteLength` value bytes: values.size is the
    // number of whole 32-bit values, the storage covers any trailing bytes too.
    void ResizeValueBytes(int32_t newByteLength) {
        byteLength = newByteLength;
        int32_t whole = newByteLength >> 2;
        if (newByteLength % 4 != 0) {
            values.Resize(whole + 1);  // room for the trailing bytes; size drops back below
        }
        values.Resize(whole);
    }

    unsigned char tag[4] = {};
    int32_t byteLength = 0;
    GrowArray<float> values;
};

// One texture reference of a material.
struct MaterialTexture {
    MaterialTexture& operator=(const MaterialTexture& source);

    unsigned char blockA[12] = {};
    unsigned char blockB[8] = {};
    unsigned char blockC[16] = {};
    TextBuffer name;
};

struct Material {
    // Puts the fixed fields back to their reload state. The name and both
    // lists keep their contents and storage, to be refilled in place.
    void Reset();

    uint64_t id = 0;
    TextBuffer name;
    unsigned char blockA[15] = {};
    unsigned char blockB[8] = {};
    unsigned char blockC[4] = {};
    int32_t paramCount = 0;
    GrowArray<MaterialParam> params;
    int32_t textureCount = 0;
    GrowArray<MaterialTexture> textures;
};

// Materials as records, one per identifier, in ascending unsigned order:
// what the plain reader fills and the writer writes.
using MaterialMap = std::map<uint64_t, Material>;
