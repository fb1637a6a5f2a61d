#pragma once

#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

// A real NTFS volume in a file of a fresh folder, made, filled and read by
// ntfs-3g's own programs (mkntfs, ntfscp, ntfsls, ntfscat): what NTFS itself
// makes of names, without mounting anything. Each step is true, or false
// with the program's words in `why`. Names are UTF-8.
class NtfsImage {
public:
    // What is missing to use one: empty when mkntfs, ntfscp, ntfsls and
    // ntfscat are all found (on PATH, or in /usr/sbin and /sbin, where
    // Debian puts the first two), else a sentence naming those that are not.
    static std::string MissingTools();

    // Makes the file a freshly formatted volume, again and again.
    bool Format(std::string& why) const;
    // Puts an empty file named `name` into the root folder.
    bool AddFile(const std::string& name, std::string& why) const;
    // The names of the root folder's files, as ntfsls lists them.
    bool ListRoot(std::vector<std::string>& names, std::string& why) const;
    // The volume's upper-case table, $UpCase: the upper case of each of the
    // 65536 UTF-16 code units.
    bool ReadUpCase(std::vector<char16_t>& table, std::string& why) const;

private:
    bool Run(const std::vector<std::string>& words, std::string& out, std::string& why) const;

    TempFolder folder;
    std::string image = folder.PathOf("volume.img");
};
