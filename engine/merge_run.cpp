#include "merge_run.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "library/library_encoding.h"
#include "library_judge.h"
#include "platform/pages.h"
#include "platform/replacement.h"

namespace {

MergeRun::LibraryRead FilesOf(const RunLibraries& libraries) {
    return [&libraries](size_t k, LibraryReader& reader, LibraryFile& file, const PieceTaker& take) {
        JudgeLibraryFile(k == 0 ? libraries.defaultPath : libraries.others[k - 1], file, AsTheMergeReads(reader, take));
    };
}

// Hands the merged library to a stream one block at a time, each block one
// write of the system (the stream keeps no buffer of its own), and tells the
// system, every `writeback` bytes, to start putting them on the disk. A
// failed write is remembered, and nothing more is written after it.
class BlockWriter {
public:
    BlockWriter(FILE* file, unsigned char* block, size_t size, uint64_t writeback)
        : file(file), block(block), size(size), writeback(writeback) {}

    void Bytes(const void* data, size_t n) {
        if (n > size - used) {
            Flush();
            if (n > size) {
                Put(static_cast<const unsigned char*>(data), n);  // larger than a block: straight through
                return;
            }
        }
        if (n > 0) {
            std::memcpy(block + used, data, n);
            used += n;
        }
    }

    bool Finish() {
        Flush();
        return !failed;
    }

private:
    void Flush() {
        Put(block, used);
        used = 0;
    }

    void Put(const unsigned char* bytes, size_t n) {
        if (n == 0 || failed) {
            return;
        }
        if (std::fwrite(bytes, 1, n, file) != n) {
            failed = true;
            return;
        }
        // Offsets from where the writing started: the file's start.
        written += n;
        if (written - startedUpTo >= writeback) {
            platform::StartWriteback(file, startedUpTo, written - startedUpTo);
            startedUpTo = written;
        }
    }

    FILE* file;
    unsigned char* block;
    const size_t size;
    const uint64_t writeback;
    size_t used = 0;
    uint64_t written = 0;
    uint64_t startedUpTo = 0;
    bool failed = false;
};

}  // namespace

MergeRun::MergeRun(const RunLibraries& libraries, const RunPolicy& policy)
    : MergeRun(1 + libraries.others.size(), FilesOf(libraries), policy) {}

MergeRun::MergeRun(size_t count, LibraryRead read, const RunPolicy& policy)
    : count(count), read(std::move(read)), policy(policy) {}

std::vector<LibraryFile> MergeRun::Read() {
    // The copies' blocks are the system's own, so that another thread may
    // give them back without a heap of its own.
    platform::PrepareForThreads();
    size_t failedAt = 0;
    try {
        std::vector<LibraryFile> files;
        files.reserve(count);
        platform::ReadyPagesForWriting(files.data(), count * sizeof(LibraryFile));
        files.resize(count);
        reader = std::make_unique<LibraryReader>(policy.readBufferBytes);
        merged = std::make_unique<MergedLibrary>(policy);
        const PieceTaker take = [this](const CheckedPiece& piece) { merged->Add(piece); };
        for (size_t r = 0; r < count; ++r) {
            const size_t k = count - 1 - r;
            failedAt = k;
            merged->Begin(static_cast<uint32_t>(k));
            read(k, *reader, files[k], take);
            if (!files[k].Accepted()) {
                merged->Drop();
            }
        }
        // The reading is done: its buffer is the sort's room.
        merged->Sort(reader->Buffer(), reader->Capacity());
        materials = merged->Materials();
        return files;
    } catch (const std::bad_alloc&) {
        merged.reset();
    }
    // Reading one library after the other from the first, as the plain
    // reader does, the run would have run out at that library: what became
    // of those before it is what it has to say. They are read once more,
    // with nothing kept.
    OutOfMemory ranOut;
    try {
        if (reader == nullptr) {
            reader = std::make_unique<LibraryReader>(policy.readBufferBytes);
        }
        for (size_t k = 0; k < failedAt; ++k) {
            LibraryFile file;
            read(k, *reader, file, [](const CheckedPiece&) {});
            ranOut.before.push_back(std::move(file));
        }
    } catch (const std::bad_alloc&) {
    }
    throw std::move(ranOut);
}

bool MergeRun::Write(FILE* file) {
    assert(merged != nullptr && !givenBack && "the libraries are read and their copies held");
    // Each block goes to the system as it is, in one write.
    std::setvbuf(file, nullptr, _IONBF, 0);
    // The reading is done: its buffer holds the blocks when it is large
    // enough. As much of it as the merged library fills is made ready first.
    std::unique_ptr<unsigned char[]> own;
    unsigned char* block = reader->Buffer();
    size_t size = reader->Capacity();
    if (size < policy.writeBlockBytes) {
        own.reset(new unsigned char[policy.writeBlockBytes]);
        block = own.get();
        size = policy.writeBlockBytes;
    }
    platform::ReadyPagesForWriting(block, static_cast<size_t>(std::min<uint64_t>(size, merged->EncodedBytes())));
    BlockWriter writer(file, block, size, policy.writebackBytes);
    merged->Encode(writer);
    return writer.Finish();
}

bool MergeRun::MayHoldAMergeOf(const LibraryFile& existing, size_t count) {
    return existing.Accepted() && existing.MaterialCount() >= 0 &&
           static_cast<size_t>(existing.MaterialCount()) == count;
}

bool MergeRun::SameAs(FILE* existing) {
    StreamComparison comparison(existing);
    Encode(comparison);
    return comparison.Same();
}

bool MergeRun::IsHeldBy(const std::string& path, const LibraryFile& existing) {
    return MayBeHeldBy(existing) &&
           platform::HoldsTheSame(path, existing.identity, [this](FILE* file) { return SameAs(file); });
}

void MergeRun::GiveBackMemory() noexcept {
    if (merged == nullptr || givenBack) {
        return;
    }
    givenBack = true;
    // Little is given back at the run's end, with the rest, faster than a
    // thread starts. A thread that cannot be started leaves it to then too.
    if (merged->CopiedBytes() >= policy.givenBackAsideFrom) {
        platform::CleanupSignalsHeld signals;  // only the main thread handles an interrupt
        givingBack.Start(
            [](void* run) {
                static_cast<MergeRun*>(run)->merged->Release();
                static_cast<MergeRun*>(run)->reader->Release();
            },
            this);
    }
}
