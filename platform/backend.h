#pragma once

// What each backend (platform_posix.cpp, platform_win32.cpp) provides to the
// parts of the platform layer that are written once for every system.

#include <functional>
#include <string>
#include <vector>

#include "platform.h"

namespace platform {

// An entry of the current folder with its kind; a link has the kind of what
// it leads to.
struct ListedEntry {
    std::string name;  // UTF-8
    EntryKind kind = EntryKind::Unknown;
};

// The entries of the current folder whose name `keep` accepts, in whatever
// order the system lists them. Empty when the folder cannot be listed;
// std::bad_alloc when the system lacks the memory to list it.
std::vector<ListedEntry> ListCurrentFolder(const std::function<bool(const std::string&)>& keep);

}  // namespace platform
