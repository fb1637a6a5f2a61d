#include "judged_folder.h"

#include "exit_status.h"
#include "folder/sentences.h"

std::vector<FolderLibrary> JudgeFolder(const FolderScan& scan) {
    std::vector<FolderLibrary> libraries;
    JudgedLibrary defaultLibrary = JudgeLibrary(scan.defaultOnDisk.c_str());
    // A missing default.mtl is no entry of the folder: the merge starts empty.
    if (!defaultLibrary.missing) {
        FolderLibrary shown;
        shown.shownName = FolderScan::kDefaultName;
        shown.isDefault = true;
        shown.library = std::move(defaultLibrary);
        libraries.push_back(std::move(shown));
    }
    // On a case-sensitive folder, DEFAULT.MTL beside default.mtl: the merge
    // neither reads it nor writes it.
    for (const FolderEntry& entry : scan.defaultSpellings) {
        if (entry.name != scan.defaultOnDisk) {
            FolderLibrary listed;
            listed.shownName = entry.name;
            listed.skipped = true;
            listed.otherSpelling = true;
            listed.kind = entry.kind;
            libraries.push_back(std::move(listed));
        }
    }
    for (const FolderEntry& entry : scan.others) {
        FolderLibrary listed;
        listed.shownName = entry.name;
        if (!entry.ReadAsFile()) {
            listed.skipped = true;
            listed.kind = entry.kind;
        } else {
            listed.library = JudgeLibrary(entry.name.c_str());
        }
        libraries.push_back(std::move(listed));
    }
    return libraries;
}

int CannotListFolder(const FolderScan& scan) {
    std::string folder = platform::CurrentFolder();
    platform::WriteError(sentences::CannotListFolder("mtlinfo", folder.empty() ? "." : folder, scan.listingError));
    return kLibraryLeftOut;
}
