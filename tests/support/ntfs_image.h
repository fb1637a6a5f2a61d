#pragma once

#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

// A real NTFS volume in a file, made, filled and read by ntfs-3g's own
// programs (mkntfs, ntfscp, ntfsls, ntfscat): what NTFS itself makes of
// names, without mounting anything. Each step is true, or false with the
// program's words in `why`. Names are UTF-8.
class NtfsImage {
public:
    // What is missing to use one: empty when mkntfs, ntfscp, ntfsls and
    // ntfscat are all found (on PATH, or in /usr/sbin and /sbin, where
    // Debian puts the first two), else a sentence naming those that are not.
    static std::string MissingTools();

    // The image is a file of `folder`; Format makes it a fresh volume.
    explicit NtfsImage(const TempFolder& folder);

    bool Format(std::string& why) const;
    // Copies the file at `source` into the root folder as `name`.
    bool Copy(const std::string& source, const std::string& name, std::string& why) const;
    // The names of the root folder's files, as NTFS lists them.
    bool ListRoot(std::vector<std::string>& names, std::string& why) const;
    // The bytes of a file of the volume ("$UpCase" for its upper-case table).
    bool Read(const std::string& name, Bytes& bytes, std::string& why) const;

private:
    bool Run(const std::vector<std::string>& words, std::string& out, std::string& why) const;

    const TempFolder& folder;
    std::string image;
};
