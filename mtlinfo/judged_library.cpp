/*
 * Turns a path into a JudgedLibrary: the file is opened, read whole, closed, and its bytes handed
 * to CheckLibrary, which gives the verdict and entries. A failure to open or read returns early
 * with `opened` still false and the cause recorded. The methods below work from those fields alone
 * and never go back to the file.
 */
#include "judged_library.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "folder/sentences.h"
#include "platform/platform.h"

namespace {

// Reads the stream to its end into `bytes`, starting with room for the size
// the file had when it was opened; a file that grows meanwhile is read to its
// new end, as the merge would read it.
bool ReadWhole(FILE* stream, uint64_t size, std::vector<unsigned char>& bytes) {
    bytes.resize(static_cast<size_t>(size));
    size_t filled = 0;
    for (;;) {
        // A full buffer is probed with one byte before it grows, so a file of unchanged size costs
        // no second allocation.
        if (filled == bytes.size()) {
            int next = std::fgetc(stream);
            if (next == EOF) {
                break;
            }
            // The floor lets an empty buffer grow, since doubling 0 gives 0; 5000 bytes become
            // 10000.
            bytes.resize(bytes.size() < 4096 ? 4096 : bytes.size() * 2);
            bytes[filled++] = static_cast<unsigned char>(next);
        }
        size_t got = std::fread(bytes.data() + filled, 1, bytes.size() - filled, stream);
        filled += got;
        // There is room for at least one byte here, so 0 means the end or an error, which ferror
        // tells apart below.
        if (got == 0) {
            break;
        }
    }
    bytes.resize(filled);
    return !std::ferror(stream);
}

}  // namespace

JudgedLibrary JudgeLibrary(const char* path, KeepBytes keep) {
    JudgedLibrary library;
    platform::InputFile input = platform::OpenRegularFile(path);
    if (input.stream == nullptr) {
        library.missing = input.missing;
        library.notRegular = input.notRegular;
        library.openError = input.error;
        return library;
    }
    library.size = input.size;
    std::vector<unsigned char> bytes;
    // Cleared so that an older error is not reported as this read's.
    errno = 0;
    bool read = ReadWhole(input.stream, input.size, bytes);
    // Saved before fclose, which may change errno.
    int readError = errno;
    std::fclose(input.stream);
    if (!read) {
        library.readError = readError != 0 ? std::strerror(readError) : "read error";
        return library;
    }
    library.opened = true;
    // The length actually read counts, which can differ from `input.size` if the file changed
    // meanwhile.
    library.verdict = CheckLibrary(bytes.data(), bytes.size(), &library.entries);
    if (keep == KeepBytes::Yes) {
        library.bytes = std::move(bytes);
    }
    return library;
}

std::string JudgedLibrary::WhyLeftOut() const {
    if (Accepted()) {
        return "";
    }
    // Comes before the test of `opened`, which is false after a failed read too.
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
    // A file that opened but failed while being read counts as opened here.
    state.opened = opened || !readError.empty();
    state.missing = missing;
    state.notRegular = notRegular;
    state.openError = openError;
    state.size = size;
    state.accepted = Accepted();
    return state;
}

std::string VerdictLine(const std::string& shownName, const JudgedLibrary& library) {
    if (!library.Accepted()) {
        return sentences::LeftOutLine(shownName, library.WhyLeftOut());
    }
    // The count as the header stores it, as the merge prints it.
    return sentences::ReadLine(shownName, library.verdict.header.materialCount, library.verdict.TrailingBytes());
}
