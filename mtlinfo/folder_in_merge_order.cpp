/*
 * Lists the current folder's libraries in the order the merge reads them: default.mtl first, then
 * the others as the directory search yields them. Each file is judged on the way, and entries that
 * cannot be read as files are kept but marked as skipped.
 */
#include "folder_in_merge_order.h"

#include "app/default_library.h"

std::vector<FolderLibrary> ReadFolderInMergeOrder() {
    std::vector<FolderLibrary> libraries;
    // Started before default.mtl is read, as the merge does.
    platform::DirectoryEntry entry;
    platform::DirectorySearch* search = platform::FindFirstEntry("*.mtl", entry);

    std::string defaultPath = platform::ExistingNameIgnoringCase(DefaultLibrary::kName);
    JudgedLibrary defaultLibrary = JudgeLibrary(defaultPath.c_str());
    // A missing default.mtl is no entry of the folder: the merge starts empty.
    if (defaultLibrary.opened || platform::InspectPath(defaultPath.c_str()).kind != platform::PathKind::Missing) {
        FolderLibrary shown;
        // Shown under its standard name, even if the name on disk differs in case.
        shown.shownName = DefaultLibrary::kName;
        shown.isDefault = true;
        shown.library = std::move(defaultLibrary);
        libraries.push_back(std::move(shown));
    }

    // Without a search there is nothing to close, and default.mtl may still be in the list.
    if (search == nullptr) {
        return libraries;
    }
    do {
        if (!DefaultLibrary::IsOtherLibraryName(entry.name)) {
            continue;
        }
        FolderLibrary listed;
        listed.shownName = entry.name;
        if (!entry.ReadAsFile()) {
            listed.skipped = true;
            // `library` stays unjudged here, so users must test `skipped` first.
            listed.kind = entry.kind;
        } else {
            listed.library = JudgeLibrary(entry.name.c_str());
        }
        libraries.push_back(std::move(listed));
    } while (platform::FindNextEntry(search, entry));
    platform::CloseSearch(search);
    return libraries;
}
