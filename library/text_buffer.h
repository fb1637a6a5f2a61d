#pragma once

#include <cstdint>

// A NUL-terminated text with a cached length, in a block of the C heap.
// The cache is trusted only while data[length] is NUL; otherwise Length()
// measures anew. Buffer() hands the raw bytes out for filling and marks the
// cache stale.
class TextBuffer {
public:
    TextBuffer() = default;
    TextBuffer(const TextBuffer& source);
    TextBuffer& operator=(const TextBuffer& source) {
        Assign(source);
        return *this;
    }
    ~TextBuffer() { Release(); }

    int32_t Length() const { return data != nullptr && data[length] == '\0' ? length : MeasuredLength(); }
    void Resize(int32_t n) {
        // The common case, a text refilled within its storage, stays here.
        if (n > 0 && n < Capacity()) {
            data[n] = '\0';
            length = n;
            return;
        }
        ResizeStorage(n);
    }
    void Reserve(int32_t n);
    char* Buffer();
    void Assign(const TextBuffer& source);
    void Release();

    const char* Data() const { return data; }
    int32_t Capacity() const { return capacity; }

private:
    // Copies the text of `from` (up to and including its first NUL, never
    // past `fromCapacity`) to the start of `to`.
    static void CopyText(char* to, const char* from, int32_t fromCapacity);
    void Reallocate(int32_t newCapacity);
    int32_t MeasuredLength() const;
    void ResizeStorage(int32_t n);

    char* data = nullptr;
    mutable int32_t length = 0;  // re-measured by Length(), even on a const text
    int32_t capacity = 0;
};
