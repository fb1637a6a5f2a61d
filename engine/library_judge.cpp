#include "library_judge.h"

#include <new>

#include "platform/files.h"

void JudgeLibraryFile(const std::string& path, LibraryFile& file, const LibraryFileReading& reading) {
    platform::InputFile input = platform::OpenRegularFile(path.c_str());
    if (input.lackOfMemory) {
        throw std::bad_alloc();  // no fault of the file: the run has run out
    }
    const platform::OwnedStream closed(input.stream);
    file.missing = input.missing;
    file.notRegular = input.notRegular;
    file.held = input.held;
    file.openError = std::move(input.error);
    if (input.stream == nullptr) {
        return;
    }
    file.opened = true;
    file.size = input.size;
    file.identity = input.identity;
    reading(input.stream, file);
    if (!file.readError.empty()) {
        file.verdict = LibraryVerdict();  // of bytes that are not all there is
    }
}

LibraryFileReading AsTheMergeReads(LibraryReader& reader, const PieceTaker& take) {
    return [&reader, &take](FILE* stream, LibraryFile& file) {
        // Read straight into the reader's buffer, by the system's reads
        // alone. Once as much as the file held when it was opened is in, a
        // read that gives less than asked for is its end: no read more to
        // find that out.
        uint64_t read = 0;
        bool ended = false;
        ByteSource source = [&](unsigned char* into, size_t most, bool& failed) -> size_t {
            if (ended) {
                return 0;
            }
            size_t got = platform::ReadOnce(stream, into, most, file.readError);
            read += got;
            ended = got == 0 || (got < most && read >= file.size);
            failed = failed || !file.readError.empty();
            return got;
        };
        reader.Read(source, file, take);
    };
}

LibraryFileReading AsFarAsTheCheckNeeds(std::vector<EntryLocation>* entries) {
    return [entries](FILE* stream, LibraryFile& file) {
        std::string& failure = file.readError;
        file.verdict = CheckLibraryAt(
            static_cast<size_t>(file.size),
            [stream, &failure](size_t offset, unsigned char* into, size_t n) {
                return failure.empty() ? platform::ReadFileAt(stream, offset, into, n, failure) : 0;
            },
            entries);
        if (!failure.empty() && entries != nullptr) {
            entries->clear();
        }
    };
}

LibraryFileReading WholeInto(std::vector<unsigned char>& bytes) {
    return [&bytes](FILE* stream, LibraryFile& file) {
        // Room for the size the file had when it was opened; one that grows
        // meanwhile is read to its new end, as the merge would read it.
        bytes.resize(static_cast<size_t>(file.size));
        size_t filled = 0;
        for (;;) {
            if (filled == bytes.size()) {
                unsigned char next = 0;
                if (platform::ReadFromFile(stream, &next, 1, file.readError) == 0) {
                    break;
                }
                bytes.resize(bytes.size() < 4096 ? 4096 : bytes.size() * 2);
                bytes[filled++] = next;
            }
            size_t got = platform::ReadFromFile(stream, bytes.data() + filled, bytes.size() - filled, file.readError);
            filled += got;
            if (got == 0 || !file.readError.empty()) {
                break;
            }
        }
        bytes.resize(filled);
        if (file.readError.empty()) {
            file.verdict = CheckLibrary(bytes.data(), bytes.size());
        }
    };
}

LibraryFile CheckLibraryFile(const std::string& path, std::vector<EntryLocation>* entries) {
    LibraryFile file;
    JudgeLibraryFile(path, file, AsFarAsTheCheckNeeds(entries));
    return file;
}

LibraryFile ReadLibraryFileWhole(const std::string& path, std::vector<unsigned char>& bytes) {
    LibraryFile file;
    JudgeLibraryFile(path, file, WholeInto(bytes));
    return file;
}
