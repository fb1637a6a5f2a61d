#include "text_buffer.h"

#include <climits>
#include <cstring>

#include <cstdlib>
#include <new>

namespace {

// A block of the C heap. Running out is std::bad_alloc, as for new, which
// whoever asked for the record handles: a run says what it read and that
// memory ran out, and leaves default.mtl as it was.
char* AllocateBytes(int32_t n) {
    // malloc(0) may return null, which the test below would take for exhaustion, so at least one
    // byte is asked for.
    void* block = std::malloc(n > 0 ? static_cast<size_t>(n) : 1);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return static_cast<char*>(block);
}

// Sums that would pass the 32-bit capacity are held at its maximum; only a
// text of about 2 GiB could get there.
int32_t ClampedCapacity(int64_t wanted) { return wanted > INT32_MAX ? INT32_MAX : static_cast<int32_t>(wanted); }

}  // namespace

TextBuffer::TextBuffer(const TextBuffer& source) {
    int32_t sourceCapacity = source.Capacity();
    length = source.Length();
    if (sourceCapacity != 0) {
        data = AllocateBytes(sourceCapacity);
        capacity = sourceCapacity;
        CopyText(data, source.data, sourceCapacity);
    }
}

int32_t TextBuffer::MeasuredLength() const {
    if (data == nullptr) {
        return 0;
    }
    if (data[length] != '\0') {
        const void* nul = std::memchr(data, '\0', static_cast<size_t>(capacity));
        // A block of 16 bytes without a NUL measures 15, which keeps the length a valid index into
        // the block.
        length = nul != nullptr ? static_cast<int32_t>(static_cast<const char*>(nul) - data) : Capacity() - 1;
    }
    return length;
}

void TextBuffer::CopyText(char* to, const char* from, int32_t fromCapacity) {
    const void* nul = std::memchr(from, '\0', static_cast<size_t>(fromCapacity));
    size_t count = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - from) + 1
                                  : static_cast<size_t>(fromCapacity);
    std::memcpy(to, from, count);
}

void TextBuffer::Reallocate(int32_t newCapacity) {
    char* block = AllocateBytes(newCapacity);
    if (data != nullptr) {
        CopyText(block, data, Capacity());
        std::free(data);
    } else {
        std::memset(block, 0, static_cast<size_t>(newCapacity));
    }
    data = block;
    capacity = newCapacity;
}

void TextBuffer::ResizeStorage(int32_t n) {
    if (n < 0) {
        n = 0;  // only a corrupt library asks for this, and the reader rejects those first
    }
    if (n != 0 && Capacity() <= n) {
        Reallocate(ClampedCapacity(int64_t{n} + 1));
        // Only the clamp leads here: for n = INT32_MAX the capacity stops at INT32_MAX, and n
        // drops by one to leave room for the NUL.
        if (n >= Capacity()) {
            n = Capacity() - 1;
        }
    }
    if (data != nullptr) {
        data[n] = '\0';
    }
    length = n;
}

void TextBuffer::Reserve(int32_t n) {
    if (Capacity() < n) {
        Reallocate(n);
    }
}

char* TextBuffer::Buffer() {
    // Zero is right if nothing is filled in; after any other fill data[0] is not NUL, so the next
    // Length() measures.
    length = 0;
    return data;
}

void TextBuffer::Assign(const TextBuffer& source) {
    int32_t n = source.Length();
    if (source.data != nullptr && n != 0) {
        // A text of 100 in a block of 100 needs 101 bytes and gets 100 + 25 + 1 = 126, so slightly
        // longer texts fit later without a new block. Assigning a text to itself does not grow it,
        // as its block already holds n + 1 bytes.
        if (int64_t{n} + 1 > Capacity()) {
            Reserve(ClampedCapacity(int64_t{n} + n / 4 + 1));
        }
        length = n;
        std::memmove(data, source.data, static_cast<size_t>(n) + 1);
        return;
    }
    if (source.Capacity() > 0) {
        Reserve(source.Capacity());
    }
    if (data != nullptr) {
        data[0] = '\0';
    }
    length = 0;
}

void TextBuffer::Release() {
    std::free(data);
    data = nullptr;
    length = 0;
    capacity = 0;
}
