#include "merge_driver.h"

#include <cstdio>

#include "default_library.h"
#include "library/library_reader.h"
#include "library_file.h"
#include "merged_library_output.h"
#include "platform/platform.h"

int RunMerge(int argc, char** argv) {
    (void)argc;
    (void)argv;
    platform::WriteOutput(
        "Quellmar materials merger.\n"
        "Merges *.mtl files data in current folder into a single default.mtl file.\n\n");

    platform::DirectoryEntry entry;
    platform::DirectorySearch* search = platform::FindFirstEntry("*.mtl", entry);

    MaterialMap map;
    DefaultLibrary defaultLibrary;
    long loadedCount = 0;
    {
        // Scoped so that its buffers are gone before the merged library is written.
        LibraryReader reader;
        defaultLibrary.pathOnDisk = platform::ExistingNameIgnoringCase(DefaultLibrary::kName);
        defaultLibrary.openError = "-";
        defaultLibrary.accepted = ReadLibraryFile(reader, map, defaultLibrary.pathOnDisk.c_str(), DefaultLibrary::kName,
                                                  &defaultLibrary.openError);
        defaultLibrary.opened = defaultLibrary.openError == "-";
        if (defaultLibrary.opened) {
            defaultLibrary.openError.clear();
        }

        if (search == nullptr) {
            return 0;
        }
        do {
            if (entry.name == "." || entry.name == ".." || !entry.ReadAsFile() ||
                platform::CompareNamesIgnoringCase(entry.name.c_str(), DefaultLibrary::kName) == 0) {
                continue;
            }
            if (ReadLibraryFile(reader, map, entry.name.c_str(), entry.name.c_str())) {
                ++loadedCount;
            }
        } while (platform::FindNextEntry(search, entry));
        platform::CloseSearch(search);
    }

    return WriteMergedLibrary(loadedCount, map, defaultLibrary);
}
