#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "tools/library_builder.h"

// A fresh folder under the system's temporary directory, removed with
// everything in it when the fixture goes away.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path; }
    std::string PathOf(const std::string& name) const { return path + "/" + name; }

    void Write(const std::string& name, const Bytes& bytes) const;
    Bytes Read(const std::string& name) const;
    bool Exists(const std::string& name) const;
    void MakeFolder(const std::string& name) const;
    void MakeFifo(const std::string& name) const;
    void SetMode(const std::string& name, unsigned mode) const;
    // Gives the folder (and, when named, one entry in it) to the unprivileged
    // user that permission tests run as.
    void GiveToNobody(const std::string& name = "") const;

    // Every entry of the folder: regular files with their bytes, other kinds
    // marked by a tag, so a test can compare a whole folder in one go.
    std::map<std::string, Bytes> Snapshot() const;

private:
    std::string path;
};

// The test runs in the folder while this lives, as the tool runs in its.
class InFolder {
public:
    explicit InFolder(const TempFolder& folder) : previous(std::filesystem::current_path()) {
        std::filesystem::current_path(std::filesystem::u8path(folder.Path()));
    }
    ~InFolder() { std::filesystem::current_path(previous); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    std::filesystem::path previous;
};

// Uid and gid of the unprivileged user for permission tests.
constexpr unsigned kNobody = 65534;
