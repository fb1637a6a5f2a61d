#include "folder_scan.h"

std::vector<std::string> FolderScan::OtherLibraryFiles() const {
    std::vector<std::string> files;
    for (const FolderEntry& entry : others) {
        if (entry.ReadAsFile()) {
            files.push_back(entry.name);
        }
    }
    return files;
}

FolderScan ScanFolder() {
    FolderScan scan;
    platform::DirectoryEntry entry;
    platform::DirectorySearch* search = platform::FindFirstEntry("*.mtl", entry, scan.listingError);
    if (search == nullptr) {
        return scan;
    }
    // Closed however the scan ends, out of memory too.
    struct Closer {
        platform::DirectorySearch* search;
        ~Closer() { platform::CloseSearch(search); }
    } closer{search};
    bool exactDefault = false;
    do {
        FolderEntry listed{entry.name, entry.kind};
        // Windows would open DEFAULT.MTL for "default.mtl" anyway; the name
        // as the folder holds it is wanted all the same, for messages and
        // for the rename, which would otherwise give the file another name.
        if (platform::CompareNamesIgnoringCase(entry.name.c_str(), FolderScan::kDefaultName) == 0) {
            exactDefault = exactDefault || entry.name == FolderScan::kDefaultName;
            scan.defaultSpellings.push_back(std::move(listed));
        } else {
            scan.others.push_back(std::move(listed));
        }
    } while (platform::FindNextEntry(search, entry));
    if (!exactDefault && !scan.defaultSpellings.empty()) {
        scan.defaultOnDisk = scan.defaultSpellings.front().name;
    }
    return scan;
}
