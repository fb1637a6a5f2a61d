#include "range_writer.h"

#include <atomic>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>

#include "library/library_encoding.h"
#include "ordered_handover.h"
#include "platform/platform.h"

namespace {

// A range of records in the library layout.
struct EncodedRange {
    std::unique_ptr<unsigned char[]> bytes;
    size_t capacity = 0;
    size_t size = 0;
};

// Buffers the writer is done with, for the serializers to fill again: a
// buffer's pages are touched for the first time once, not once per range,
// and none is handed back to the system while the threads run.
class SpareBuffers {
public:
    SpareBuffers() { platform::ReadyForUse(lock); }

    // A buffer of at least `bytes`.
    EncodedRange Take(size_t bytes) {
        {
            std::lock_guard<std::mutex> held(lock);
            for (size_t k = 0; k < spare.size(); ++k) {
                if (spare[k].capacity >= bytes) {
                    EncodedRange found = std::move(spare[k]);
                    spare[k] = std::move(spare.back());
                    spare.pop_back();
                    return found;
                }
            }
        }
        // Room to spare, so that the ranges after it, a little larger
        // perhaps, fit too.
        EncodedRange made;
        made.capacity = bytes + bytes / 8 + 64;
        made.bytes.reset(new unsigned char[made.capacity]);
        return made;
    }

    // Any buffer there is, or none.
    EncodedRange TakeAny() {
        std::lock_guard<std::mutex> held(lock);
        EncodedRange found;
        if (!spare.empty()) {
            found = std::move(spare.back());
            spare.pop_back();
        }
        return found;
    }

    void Give(EncodedRange&& range) {
        std::lock_guard<std::mutex> held(lock);
        spare.push_back(std::move(range));
    }

    // Room for every buffer that can be out at once, so that giving one
    // back never fails.
    void Reserve(size_t buffers) { spare.reserve(buffers); }

private:
    std::mutex lock;
    std::vector<EncodedRange> spare;
};

// The records [from, to) in the library layout. They go straight into a
// buffer the writer is done with, when one is there: ranges are much alike,
// and one that was enough for a range before most likely is again. Only when
// there is none, or the range turns out not to fit, is it sized first.
EncodedRange Encode(MaterialMap::iterator from, MaterialMap::iterator to, SpareBuffers& spare) {
    EncodedRange range = spare.TakeAny();
    if (range.bytes != nullptr) {
        BoundedSink sink(range.bytes.get(), range.capacity);
        for (auto record = from; record != to; ++record) {
            EncodeRecord(sink, record->first, record->second);
        }
        if (!sink.Overflowed()) {
            range.size = sink.Used();
            return range;
        }
        spare.Give(std::move(range));
    }
    size_t size = 0;
    for (auto record = from; record != to; ++record) {
        size += EncodedRecordSize(record->second);
    }
    range = spare.Take(size);
    BoundedSink sink(range.bytes.get(), size);
    for (auto record = from; record != to; ++record) {
        EncodeRecord(sink, record->first, record->second);
    }
    range.size = size;
    if (!sink.Filled()) {
        // The sizing and the encoding disagree, which the one walk should
        // rule out: the bytes come from the growing encoding instead.
        std::vector<unsigned char> bytes;
        MemorySink grown(bytes);
        for (auto record = from; record != to; ++record) {
            EncodeRecord(grown, record->first, record->second);
        }
        if (bytes.size() > range.capacity) {
            range.bytes.reset(new unsigned char[bytes.size()]);
            range.capacity = bytes.size();
        }
        std::copy(bytes.begin(), bytes.end(), range.bytes.get());
        range.size = bytes.size();
    }
    return range;
}

}  // namespace

bool WriteInRanges(FILE* file, MaterialMap& map, HelperThreads& helpers, unsigned serializers,
                   const std::vector<MaterialMap::iterator>& rangeStarts) {
    std::vector<MaterialMap::iterator> starts = rangeStarts;
    starts.push_back(map.end());
    const size_t ranges = starts.size() - 1;
    // A few ranges ahead of the writer keep it busy and the memory small.
    const size_t window = 2 * size_t{serializers};
    SpareBuffers spare;
    spare.Reserve(window + serializers + 1);
    OrderedHandover<EncodedRange> encoded(window);
    std::atomic<size_t> next{0};
    TaskGroup encoding(&helpers, [&encoded] { encoded.Cancel(); });
    for (unsigned s = 0; s < serializers; ++s) {
        encoding.Run(s, [&] {
            for (;;) {
                size_t r = next.fetch_add(1);
                if (r >= ranges) {
                    return;
                }
                if (!encoded.Put(r, Encode(starts[r], starts[r + 1], spare))) {
                    return;  // the writer stopped
                }
            }
        });
    }
    unsigned char header[library_format::kHeaderSize];
    BoundedSink headerSink(header, sizeof header);
    EncodeHeader(headerSink, map.size());
    bool written = std::fwrite(header, 1, sizeof header, file) == sizeof header;
    EncodedRange range;
    for (size_t r = 0; r < ranges && written; ++r) {
        if (!encoded.Take(range)) {
            break;  // a serializer failed
        }
        written = std::fwrite(range.bytes.get(), 1, range.size, file) == range.size;
        spare.Give(std::move(range));
    }
    encoded.Cancel();  // serializers waiting for room stop
    encoding.Wait();
    return written;
}

std::vector<MaterialMap::iterator> RangeStartsOf(MaterialMap& map, size_t rangeSize) {
    std::vector<MaterialMap::iterator> starts;
    size_t k = 0;
    for (auto record = map.begin(); record != map.end(); ++record, ++k) {
        if (k % rangeSize == 0) {
            starts.push_back(record);
        }
    }
    return starts;
}
