#include "tests/support/temp_folder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace {

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

}  // namespace

TempFolder::TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/mtlmerge-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        Fail("mkdtemp failed for " + pattern);
    }
    path = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // Entries a test made unreadable or unwritable must still go.
    std::filesystem::permissions(path, std::filesystem::perms::all, ignored);
    std::filesystem::remove_all(path, ignored);
}

void TempFolder::Write(const std::string& name, const Bytes& bytes) const {
    if (!WriteFileBytes(PathOf(name), bytes)) {
        Fail("cannot write " + PathOf(name));
    }
}

Bytes TempFolder::Read(const std::string& name) const {
    Bytes bytes;
    FILE* file = std::fopen(PathOf(name).c_str(), "rb");
    if (file == nullptr) {
        Fail("cannot read " + PathOf(name));
    }
    unsigned char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    std::fclose(file);
    return bytes;
}

bool TempFolder::Exists(const std::string& name) const {
    struct stat info;
    return lstat(PathOf(name).c_str(), &info) == 0;
}

void TempFolder::MakeFolder(const std::string& name) const {
    if (mkdir(PathOf(name).c_str(), 0755) != 0) {
        Fail("cannot make folder " + PathOf(name));
    }
}

void TempFolder::MakeFifo(const std::string& name) const {
    if (mkfifo(PathOf(name).c_str(), 0644) != 0) {
        Fail("cannot make FIFO " + PathOf(name));
    }
}

void TempFolder::SetMode(const std::string& name, unsigned mode) const {
    if (chmod(PathOf(name).c_str(), mode) != 0) {
        Fail("cannot chmod " + PathOf(name));
    }
}

void TempFolder::GiveToNobody(const std::string& name) const {
    if (chown(path.c_str(), kNobody, kNobody) != 0 ||
        (!name.empty() && chown(PathOf(name).c_str(), kNobody, kNobody) != 0)) {
        Fail("cannot chown in " + path);
    }
}

std::map<std::string, Bytes> TempFolder::Snapshot() const {
    std::map<std::string, Bytes> entries;
    DIR* folder = opendir(path.c_str());
    if (folder == nullptr) {
        Fail("cannot list " + path);
    }
    while (const dirent* entry = readdir(folder)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat info;
        if (lstat(PathOf(name).c_str(), &info) != 0) {
            continue;
        }
        if (S_ISREG(info.st_mode)) {
            // Read through a mode that a test may have taken away.
            chmod(PathOf(name).c_str(), info.st_mode | S_IRUSR);
            entries[name] = Read(name);
            chmod(PathOf(name).c_str(), info.st_mode);
        } else {
            const char* tag = S_ISDIR(info.st_mode) ? "<folder>" : S_ISFIFO(info.st_mode) ? "<fifo>" : "<other>";
            entries[name] = Bytes(tag, tag + std::char_traits<char>::length(tag));
        }
    }
    closedir(folder);
    return entries;
}
