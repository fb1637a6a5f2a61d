#include "folder_scan.h"

#include "platform/names.h"

std::vector<std::string> FolderScan::OtherLibraryFiles() const {
    std::vector<std::string> files;
    for (const platform::DirectoryEntry& entry : others) {
        if (entry.ReadAsFile()) {
            files.push_back(entry.name);
        }
    }
    return files;
}

FolderScan ScanFolder() {
    FolderScan scan;
    platform::DirectoryEntry entry;
    platform::OwnedSearch search(platform::FindFirstEntry("*.mtl", entry, scan.listingError));
    if (!search) {
        return scan;
    }
    bool exactDefault = false;
    do {
        // Windows would open DEFAULT.MTL for "default.mtl" anyway; the name
        // as the folder holds it is wanted all the same, for messages and
        // for the rename, which would otherwise give the file another name.
        if (platform::CompareNamesIgnoringCase(entry.name.c_str(), FolderScan::kDefaultName) == 0) {
            exactDefault = exactDefault || entry.name == FolderScan::kDefaultName;
            scan.defaultSpellings.push_back(std::move(entry));
        } else {
            scan.others.push_back(std::move(entry));
        }
    } while (platform::FindNextEntry(search.Get(), entry));
    if (!exactDefault && !scan.defaultSpellings.empty()) {
        scan.defaultOnDisk = scan.defaultSpellings.front().name;
    }
    return scan;
}
