#include "judged_library.h"

#include <cstdio>
#include <new>

#include "folder/sentences.h"
#include "platform/files.h"

namespace {

// Reads the stream to its end into `bytes`, starting with room for the size
// the file had when it was opened; a file that grows meanwhile is read to its
// new end, as the merge would read it. A failed read leaves the system's
// words in `failure`.
void ReadWhole(FILE* stream, uint64_t size, std::vector<unsigned char>& bytes, std::string& failure) {
    bytes.resize(static_cast<size_t>(size));
    size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            unsigned char next = 0;
            if (platform::ReadFromFile(stream, &next, 1, failure) == 0) {
                break;
            }
            bytes.resize(bytes.size() < 4096 ? 4096 : bytes.size() * 2);
            bytes[filled++] = next;
        }
        size_t got = platform::ReadFromFile(stream, bytes.data() + filled, bytes.size() - filled, failure);
        filled += got;
        if (got == 0 || !failure.empty()) {
            break;
        }
    }
    bytes.resize(filled);
}

}  // namespace

JudgedLibrary JudgeLibrary(const char* path, KeepBytes keep) {
    JudgedLibrary library;
    platform::InputFile input = platform::OpenRegularFile(path);
    if (input.lackOfMemory) {
        throw std::bad_alloc();  // no fault of the file
    }
    if (input.stream == nullptr) {
        library.missing = input.missing;
        library.notRegular = input.notRegular;
        library.openError = input.error;
        return library;
    }
    library.size = input.size;
    library.identity = input.identity;
    const platform::OwnedStream closed(input.stream);
    if (keep == KeepBytes::Yes) {
        std::vector<unsigned char> bytes;
        ReadWhole(input.stream, input.size, bytes, library.readError);
        if (!library.readError.empty()) {
            return library;
        }
        library.verdict = CheckLibrary(bytes.data(), bytes.size(), &library.entries);
        library.bytes = std::move(bytes);
    } else {
        // Only what the check needs is read: a file of any size is judged
        // in a bounded amount of memory.
        std::string& failure = library.readError;
        library.verdict = CheckLibraryAt(
            static_cast<size_t>(input.size),
            [&input, &failure](size_t offset, unsigned char* into, size_t n) {
                return failure.empty() ? platform::ReadFileAt(input.stream, offset, into, n, failure) : 0;
            },
            &library.entries);
        if (!library.readError.empty()) {
            library.verdict = LibraryVerdict();
            library.entries.clear();
            return library;
        }
    }
    library.opened = true;
    return library;
}

std::string JudgedLibrary::WhyLeftOut() const {
    if (Accepted()) {
        return "";
    }
    if (!readError.empty()) {
        return sentences::CannotBeReadWhole(readError);
    }
    if (!opened) {
        return sentences::CannotBeOpened(sentences::NotOpenedWords(notRegular, openError));
    }
    return DescribeRejection(verdict);
}

DefaultLibraryState JudgedLibrary::AsDefaultLibrary() const {
    DefaultLibraryState state;
    state.opened = opened || !readError.empty();
    state.missing = missing;
    state.notRegular = notRegular;
    state.openError = openError;
    state.readError = readError;
    state.size = size;
    state.accepted = Accepted();
    return state;
}

BackupState JudgedLibrary::AsBackup() const {
    BackupState state;
    state.missing = missing;
    state.read = AsDefaultLibrary();
    state.rejection = WhyLeftOut();
    return state;
}
