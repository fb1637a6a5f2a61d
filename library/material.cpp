#include "material.h"

#include <cstring>

MaterialParam& MaterialParam::operator=(const MaterialParam& source) {
    std::memcpy(tag, source.tag, sizeof tag);
    byteLength = source.byteLength;
    values.Assign(source.values);
    // Assign copies whole values only; bring along the bytes of a length that
    // is not a multiple of four so that the copy still holds byteLength bytes.
    int32_t tail = source.byteLength % 4;
    if (tail > 0 && source.values.Capacity() > static_cast<uint32_t>(source.values.Size())) {
        int32_t whole = values.Size();
        values.Resize(whole + 1);
        std::memcpy(values.Items() + whole, source.values.Items() + whole, static_cast<size_t>(tail));
        values.Resize(whole);
    }
    return *this;
}

MaterialTexture& MaterialTexture::operator=(const MaterialTexture& source) {
    std::memcpy(blockA, source.blockA, sizeof blockA);
    std::memcpy(blockB, source.blockB, sizeof blockB);
    std::memcpy(blockC, source.blockC, sizeof blockC);
    name.Assign(source.name);
    return *this;
}

void Material::Reset() {
    static const unsigned char kReloadBlockA[15] = {0x80, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
    id = 0;
    std::memcpy(blockA, kReloadBlockA, sizeof blockA);
    std::memset(blockB, 0, sizeof blockB);
    std::memset(blockC, 0, sizeof blockC);
    paramCount = 0;
    textureCount = 0;
}
