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
// order the system lists them. False, with no entries and the system's words
// in `why`, when the folder cannot be listed or its listing breaks off;
// std::bad_alloc when the system lacks the memory to list it.
bool ListCurrentFolder(const std::function<bool(const std::string&)>& keep, std::vector<ListedEntry>& entries,
                       std::string& why);

// Whether a process with this id may still exist on this machine: false only
// when the system says there is none.
bool ProcessMayExist(unsigned long processId);

// How long ago the regular file `name` of the current folder was last
// modified, in seconds (negative when its time lies ahead); false when it is
// no regular file (a link is not followed) or cannot be examined.
bool SecondsSinceModified(const std::string& name, double& seconds);

// Removes the file `name` of the current folder; false when it could not.
bool RemoveFile(const std::string& name);

// Renames the file `from` of the current folder over `to`; false when it
// could not.
bool RenameFile(const std::string& from, const std::string& to);

// Whether `name` of the current folder and `other` are one file.
bool SameFile(const std::string& name, const std::string& other);

// One try at the lock of the current folder, without waiting. NotPossible:
// the folder allows no lock (see LockOutcome::Locked).
enum class LockAttempt { Held, Busy, NotPossible, Failed };
LockAttempt TryFolderLock(const std::string& defaultName, FolderLock::Held*& held, std::string& why);
void ReleaseFolderLock(FolderLock::Held* held) noexcept;

}  // namespace platform
