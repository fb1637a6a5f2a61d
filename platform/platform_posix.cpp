// POSIX backend: folder listing, opening and examining files, console
// output. Names are the bytes the file system holds, taken as UTF-8.

#include <dirent.h>
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "backend.h"
#include "platform.h"

namespace platform {

namespace {

EntryKind KindOfMode(mode_t mode) {
    if (S_ISREG(mode)) {
        return EntryKind::RegularFile;
    }
    if (S_ISDIR(mode)) {
        return EntryKind::Folder;
    }
    if (S_ISFIFO(mode)) {
        return EntryKind::Fifo;
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return EntryKind::Device;
    }
    if (S_ISSOCK(mode)) {
        return EntryKind::Socket;
    }
    return EntryKind::Unknown;
}

// The listing's word is taken where it names the kind; links and unknown
// kinds are examined, following links as opening them would.
EntryKind KindOfListed(const dirent& listed) {
    switch (listed.d_type) {
        case DT_REG: return EntryKind::RegularFile;
        case DT_DIR: return EntryKind::Folder;
        case DT_FIFO: return EntryKind::Fifo;
        case DT_CHR:
        case DT_BLK: return EntryKind::Device;
        case DT_SOCK: return EntryKind::Socket;
        default: break;
    }
    struct stat info;
    return stat(listed.d_name, &info) == 0 ? KindOfMode(info.st_mode) : EntryKind::Unknown;
}

}  // namespace

std::vector<ListedEntry> ListCurrentFolder(const std::function<bool(const std::string&)>& keep) {
    std::vector<ListedEntry> entries;
    DIR* folder = opendir(".");
    if (folder == nullptr) {
        return entries;
    }
    while (const dirent* listed = readdir(folder)) {
        std::string name = listed->d_name;
        if (keep(name)) {
            entries.push_back({std::move(name), KindOfListed(*listed)});
        }
    }
    closedir(folder);
    return entries;
}

InputFile OpenRegularFile(const char* path) {
    InputFile result;
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        result.missing = errno == ENOENT;
        result.error = std::strerror(errno);
        return result;
    }
    struct stat info;
    // O_NONBLOCK stays set: it changes nothing for a regular file.
    if (fstat(fd, &info) != 0) {
        result.error = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        result.notRegular = KindOfMode(info.st_mode);
    } else if ((result.stream = fdopen(fd, "rb")) == nullptr) {
        result.error = std::strerror(errno);
    } else {
        result.size = static_cast<uint64_t>(info.st_size);
        return result;
    }
    close(fd);
    return result;
}

size_t ReadFromFile(FILE* stream, unsigned char* into, size_t most, std::string& failure) {
    errno = 0;
    size_t got = std::fread(into, 1, most, stream);
    if (got < most && std::ferror(stream)) {
        failure = std::strerror(errno != 0 ? errno : EIO);
    }
    return got;
}

size_t ReadFileAt(FILE* stream, uint64_t offset, void* into, size_t n, std::string& failure) {
    int fd = fileno(stream);
    size_t got = 0;
    while (got < n) {
        ssize_t read = pread(fd, static_cast<char*>(into) + got, n - got, static_cast<off_t>(offset + got));
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read < 0) {
            failure = std::strerror(errno);
            break;
        }
        if (read == 0) {
            break;
        }
        got += static_cast<size_t>(read);
    }
    return got;
}

PathInfo InspectPath(const char* path) {
    PathInfo result;
    struct stat info;
    if (stat(path, &info) != 0) {
        result.kind = errno == ENOENT ? PathKind::Missing : PathKind::Other;
        return result;
    }
    result.kind = S_ISREG(info.st_mode) ? PathKind::RegularFile : PathKind::Other;
    result.size = static_cast<uint64_t>(info.st_size);
    return result;
}

std::vector<std::string> CommandArguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

std::vector<std::string> FilesNamedBy(const std::string& argument) { return {argument}; }

void WriteOutput(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void FlushOutput() { std::fflush(stdout); }

void WriteError(const std::string& text) {
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void PrepareHeapForThreads() {
#if defined(__GLIBC__)
    // Large blocks (read buffers) are mapped and unmapped on their own, so
    // that a thread's heap does not keep one that another thread freed.
    mallopt(M_MMAP_THRESHOLD, 256 << 10);
#endif
}

bool EnterFolder(const std::string& path, std::string& why) {
    if (chdir(path.c_str()) != 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

std::string CurrentFolder() {
    std::string folder(256, '\0');
    while (getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE) {
            return "";
        }
        folder.resize(folder.size() * 2);
    }
    folder.resize(std::strlen(folder.c_str()));
    return folder;
}

// A terminal outlives the program, and a script reads what it printed.
bool ConsoleClosesWithProgram() { return false; }

void FinishConsole(const std::string&) { std::fflush(stdout); }

}  // namespace platform
