/*
 * Makes a folder with a random name under the system's temporary directory, lets a test fill and
 * inspect it by entry name, and removes it at the end. The constructor sets the path that the
 * other methods build on. Steps a test relies on throw std::runtime_error through Fail, while
 * Exists and the cleanup drop the errors they are given.
 */
#include "tests/support/temp_folder.h"

#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>

// The parts of the fixture that every system has; FIFOs and owners are in
// temp_folder_posix.cpp.

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// Names are UTF-8, as the tool's are; Windows takes them as UTF-16.
fs::path Native(const std::string& utf8) { return fs::u8path(utf8); }

FILE* OpenFile(const std::string& utf8, const char* mode) {
#ifdef _WIN32
    std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(Native(utf8).c_str(), wideMode.c_str());
#else
    return std::fopen(utf8.c_str(), mode);
#endif
}

}  // namespace

TempFolder::TempFolder() {
    std::error_code error;
    // TMPDIR on POSIX systems, TMP or TEMP on Windows.
    fs::path base = fs::temp_directory_path(error);
    if (error) {
        Fail("no temporary directory: " + error.message());
    }
    std::random_device seed;
    std::mt19937_64 random(seed());
    const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "mtlmerge-test-";
        for (int k = 0; k < 8; ++k) {
            // sizeof counts the closing zero, so 37 - 1 = 36 gives indexes 0 to 35.
            name += letters[random() % (sizeof letters - 1)];
        }
        fs::path candidate = base / name;
        // True only if this call made the folder. A name already taken gives false and the next
        // attempt draws another, so two runs cannot end up in one folder.
        if (fs::create_directory(candidate, error)) {
            fs::permissions(candidate, fs::perms::owner_all, error);
            path = candidate.generic_u8string();
            return;
        }
    }
    Fail("cannot make a temporary folder in " + base.string());
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // Entries a test made unreadable or unwritable must still go.
    fs::permissions(Native(path), fs::perms::all, ignored);
    // Entries a test made read-only too (Windows will not remove those).
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(Native(path), ignored)) {
        // Setting permissions follows a symlink and would change its target, perhaps outside this
        // folder.
        if (!entry.is_symlink(ignored)) {
            fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(Native(path), ignored);
}

void TempFolder::Write(const std::string& name, const Bytes& bytes) const {
    FILE* file = OpenFile(PathOf(name), "wb");
    // Empty input skips fwrite and still leaves an empty file, since "wb" creates or truncates it.
    bool written =
        file != nullptr && (bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
    // fclose comes before the test of written, so the file is closed after a short write too, and
    // a failed flush counts as a failure.
    if (file == nullptr || std::fclose(file) != 0 || !written) {
        Fail("cannot write " + PathOf(name));
    }
}

Bytes TempFolder::Read(const std::string& name) const {
    FILE* file = OpenFile(PathOf(name), "rb");
    if (file == nullptr) {
        Fail("cannot read " + PathOf(name));
    }
    Bytes bytes = ReadStreamBytes(file);
    std::fclose(file);
    return bytes;
}

bool TempFolder::Exists(const std::string& name) const {
    std::error_code ignored;
    // Looks at the entry itself, so a dangling symlink exists; a failed look gives false.
    return fs::exists(fs::symlink_status(Native(PathOf(name)), ignored));
}

void TempFolder::MakeFolder(const std::string& name) const {
    std::error_code error;
    if (!fs::create_directory(Native(PathOf(name)), error)) {
        Fail("cannot make folder " + PathOf(name));
    }
}

void TempFolder::SetMode(const std::string& name, unsigned mode) const {
    std::error_code error;
    fs::permissions(Native(PathOf(name)), static_cast<fs::perms>(mode), error);
    if (error) {
        Fail("cannot chmod " + PathOf(name));
    }
}

std::map<std::string, Bytes> TempFolder::Snapshot() const {
    std::map<std::string, Bytes> entries;
    std::error_code error;
    fs::directory_iterator listing(Native(path), error);
    if (error) {
        Fail("cannot list " + path);
    }
    for (const fs::directory_entry& entry : listing) {
        std::string name = entry.path().filename().u8string();
        fs::file_status status = fs::symlink_status(entry.path(), error);
        if (error) {
            continue;
        }
        if (fs::is_regular_file(status)) {
            // Read through a mode that a test may have taken away.
            fs::permissions(entry.path(), fs::perms::owner_read, fs::perm_options::add, error);
            entries[name] = Read(name);
            // status was taken before the read bit was added: a file of mode 0000 is read at 0400
            // and goes back to 0000.
            fs::permissions(entry.path(), status.permissions(), error);
        } else {
            // Only the tag stands for these: a subfolder's contents are not listed, and a FIFO is
            // not opened, as that would wait for a writer. A symlink, not followed above, counts
            // as other.
            const char* tag = fs::is_directory(status) ? "<folder>" : fs::is_fifo(status) ? "<fifo>" : "<other>";
            entries[name] = Bytes(tag, tag + std::char_traits<char>::length(tag));
        }
    }
    return entries;
}
