#include "library_writer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "library_format.h"

namespace lf = library_format;

namespace {

// Gathers the small fields of many records into one block and hands it to the
// stream in large writes; a field larger than the block goes straight through.
class BlockWriter {
public:
    // Left uninitialized: a small library touches only what it fills.
    explicit BlockWriter(FILE* file) : file(file), block(new unsigned char[kBlockSize]) {}

    void Bytes(const void* bytes, size_t n) {
        if (n > kBlockSize - used) {
            Flush();
            if (n > kBlockSize) {
                WriteThrough(bytes, n);
                return;
            }
        }
        if (n > 0) {
            std::memcpy(block.get() + used, bytes, n);
            used += n;
        }
    }

    void Flush() {
        WriteThrough(block.get(), used);
        used = 0;
    }

    bool Failed() const { return failed; }

private:
    // Large enough that writes cost little per byte, small enough to come
    // from the ordinary heap instead of a fresh mapping for every library.
    static constexpr size_t kBlockSize = size_t{1} << 16;

    void WriteThrough(const void* bytes, size_t n) {
        if (n > 0 && !failed && std::fwrite(bytes, 1, n, file) != n) {
            failed = true;
        }
    }

    FILE* file;
    std::unique_ptr<unsigned char[]> block;
    size_t used = 0;
    bool failed = false;
};

// Appends to a buffer in memory.
class MemoryWriter {
public:
    explicit MemoryWriter(std::vector<unsigned char>& buffer) : buffer(buffer) {}

    void Bytes(const void* bytes, size_t n) {
        const unsigned char* from = static_cast<const unsigned char*>(bytes);
        buffer.insert(buffer.end(), from, from + n);
    }

private:
    std::vector<unsigned char>& buffer;
};

template <typename Out>
void U32(Out& out, uint32_t value) {
    unsigned char bytes[4];
    lf::StoreU32(bytes, value);
    out.Bytes(bytes, sizeof bytes);
}

template <typename Out>
void WriteText(Out& out, TextBuffer& text) {
    int32_t n = text.Length();
    U32(out, static_cast<uint32_t>(n));
    out.Bytes(text.Buffer(), static_cast<size_t>(n));
}

template <typename Out>
void WriteHeader(Out& out, size_t records) {
    out.Bytes(lf::kMagic, sizeof lf::kMagic);
    U32(out, lf::kVersion);
    U32(out, static_cast<uint32_t>(records));
    U32(out, 0);
}

// One record's entry; its counts are set from its lists first.
template <typename Out>
void WriteRecord(Out& out, uint64_t id, Material& material) {
    unsigned char idBytes[8];
    lf::StoreU64(idBytes, id);
    out.Bytes(idBytes, sizeof idBytes);
    WriteText(out, material.name);
    out.Bytes(material.blockA, sizeof material.blockA);
    out.Bytes(material.blockB, sizeof material.blockB);
    out.Bytes(material.blockC, sizeof material.blockC);

    material.paramCount = material.params.Size();
    U32(out, static_cast<uint32_t>(material.paramCount));
    for (int32_t j = 0; j < material.paramCount; ++j) {
        MaterialParam& param = material.params.At(j);
        out.Bytes(param.tag, sizeof param.tag);
        U32(out, static_cast<uint32_t>(param.byteLength));
        out.Bytes(param.values.Items(), static_cast<size_t>(param.byteLength));
    }

    material.textureCount = material.textures.Size();
    U32(out, static_cast<uint32_t>(material.textureCount));
    for (int32_t j = 0; j < material.textureCount; ++j) {
        MaterialTexture& texture = material.textures.At(j);
        out.Bytes(texture.blockA, sizeof texture.blockA);
        out.Bytes(texture.blockB, sizeof texture.blockB);
        out.Bytes(texture.blockC, sizeof texture.blockC);
        WriteText(out, texture.name);
    }
}

// Records per range: enough that a range is worth a hand-over, few enough
// that the buffers in flight stay small.
constexpr size_t kRangeRecords = 1024;
// Threads that turn records into bytes. The one writing them to the file is
// the bottleneck: a few keep it busy.
constexpr unsigned kMostSerializers = 3;

// Ranges of records turned into bytes by the helpers, each into a slot that
// the writing thread empties in range order.
class RangeWriting {
public:
    RangeWriting(FILE* file, MaterialMap& map, WorkerThreads& helpers,
                 const std::vector<MaterialMap::iterator>* rangeStarts)
        : file(file), helpers(helpers) {
        if (rangeStarts != nullptr) {
            starts = *rangeStarts;
        } else {
            size_t k = 0;
            for (auto record = map.begin(); record != map.end(); ++record, ++k) {
                if (k % kRangeRecords == 0) {
                    starts.push_back(record);
                }
            }
        }
        starts.push_back(map.end());
        serializers = std::min(helpers.Count(), kMostSerializers);
        slots = std::vector<Slot>(std::min<size_t>(2 * serializers, starts.size() - 1));
        for (size_t s = 0; s < slots.size(); ++s) {
            slots[s].range = s;
        }
    }

    bool Run(size_t records) {
        BlockWriter header(file);
        WriteHeader(header, records);
        header.Flush();
        bool written = !header.Failed();
        size_t ranges = starts.size() - 1;
        running = serializers;
        for (unsigned h = 0; h < serializers; ++h) {
            helpers.Post(h, [this] { Serve(); });
        }
        for (size_t r = 0; r < ranges && written; ++r) {
            Slot& slot = slots[r % slots.size()];
            {
                std::unique_lock<std::mutex> held(lock);
                changed.wait(held, [&] { return failure || slot.ready; });
                if (failure) {
                    break;
                }
            }
            written = std::fwrite(slot.bytes.data(), 1, slot.bytes.size(), file) == slot.bytes.size();
            {
                std::lock_guard<std::mutex> held(lock);
                slot.ready = false;
                slot.range = r + slots.size();
            }
            changed.notify_all();
        }
        Stop();
        if (failure) {
            std::rethrow_exception(failure);
        }
        return written;
    }

private:
    struct Slot {
        std::vector<unsigned char> bytes;
        size_t range = 0;  // the range it is to take next
        bool ready = false;
    };

    void Serve() {
        try {
            for (;;) {
                size_t r = next.fetch_add(1);
                if (r + 1 >= starts.size()) {
                    break;
                }
                Slot& slot = slots[r % slots.size()];
                {
                    std::unique_lock<std::mutex> held(lock);
                    changed.wait(held, [&] { return stopping || (slot.range == r && !slot.ready); });
                    if (stopping) {
                        break;
                    }
                }
                slot.bytes.clear();  // keeps its storage for the next range
                slot.bytes.reserve(kRangeRecords * 256);
                MemoryWriter out(slot.bytes);
                for (auto record = starts[r]; record != starts[r + 1]; ++record) {
                    WriteRecord(out, record->first, record->second);
                }
                {
                    std::lock_guard<std::mutex> held(lock);
                    slot.ready = true;
                }
                changed.notify_all();
            }
        } catch (...) {
            std::lock_guard<std::mutex> held(lock);
            if (!failure) {
                failure = std::current_exception();
            }
            stopping = true;
        }
        // Notified under the lock: once Stop sees no serializer running, the
        // writing thread may return and destroy this object, so the last
        // touch of `changed` must come before `running` shows zero.
        std::lock_guard<std::mutex> held(lock);
        --running;
        changed.notify_all();
    }

    void Stop() {
        std::unique_lock<std::mutex> held(lock);
        stopping = true;
        changed.notify_all();
        changed.wait(held, [this] { return running == 0; });
    }

    FILE* file;
    WorkerThreads& helpers;
    std::vector<MaterialMap::iterator> starts;  // of each range, then the end
    unsigned serializers = 0;
    std::vector<Slot> slots;
    std::atomic<size_t> next{0};
    std::mutex lock;
    std::condition_variable changed;
    unsigned running = 0;
    bool stopping = false;
    std::exception_ptr failure;
};

}  // namespace

bool WriteMaterialLibrary(FILE* file, MaterialMap& map) {
    BlockWriter out(file);
    WriteHeader(out, map.size());
    for (auto& [id, material] : map) {
        WriteRecord(out, id, material);
    }
    out.Flush();
    return !out.Failed();
}

bool WriteMaterialLibrary(FILE* file, MaterialMap& map, WorkerThreads& helpers,
                          const std::vector<MaterialMap::iterator>* rangeStarts) {
    if (helpers.Count() == 0 || map.size() <= kRangeRecords || (rangeStarts != nullptr && rangeStarts->empty())) {
        return WriteMaterialLibrary(file, map);
    }
    RangeWriting writing(file, map, helpers, rangeStarts);
    return writing.Run(map.size());
}
