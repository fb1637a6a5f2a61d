#include "range_writer.h"

#include <atomic>
#include <cstdint>
#include <iterator>

#include "library/library_encoding.h"
#include "ordered_handover.h"

bool WriteInRanges(FILE* file, MaterialMap& map, HelperThreads& helpers, unsigned serializers,
                   const std::vector<MaterialMap::iterator>& rangeStarts) {
    std::vector<MaterialMap::iterator> starts = rangeStarts;
    starts.push_back(map.end());
    const size_t ranges = starts.size() - 1;
    // A few ranges ahead of the writer keep it busy and the memory small.
    OrderedHandover<std::vector<unsigned char>> encoded(2 * size_t{serializers});
    std::atomic<size_t> next{0};
    // Room for a range of entries of a typical size, so that most ranges
    // never grow their buffer.
    constexpr size_t kTypicalEntryBytes = 256;
    const size_t bytesPerRange = ranges > 0 ? kTypicalEntryBytes * static_cast<size_t>(std::distance(starts[0], starts[1])) : 0;
    TaskGroup encoding(&helpers, [&encoded] { encoded.Cancel(); });
    for (unsigned s = 0; s < serializers; ++s) {
        encoding.Run(s, [&] {
            for (;;) {
                size_t r = next.fetch_add(1);
                if (r >= ranges) {
                    return;
                }
                std::vector<unsigned char> bytes;
                bytes.reserve(bytesPerRange);
                MemorySink sink(bytes);
                for (auto record = starts[r]; record != starts[r + 1]; ++record) {
                    EncodeRecord(sink, record->first, record->second);
                }
                if (!encoded.Put(r, std::move(bytes))) {
                    return;  // the writer stopped
                }
            }
        });
    }
    StreamSink header(file);
    EncodeHeader(header, map.size());
    header.Flush();
    bool written = !header.Failed();
    std::vector<unsigned char> bytes;
    for (size_t r = 0; r < ranges && written; ++r) {
        if (!encoded.Take(bytes)) {
            break;  // a serializer failed
        }
        written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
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
