#pragma once

#include <string>
#include <vector>

// What happens to the entries of a folder while this lives, as a file
// watcher sees it (inotify): files opened, closed after writing or not,
// created, changed, removed, renamed.
class FolderWatch {
public:
    explicit FolderWatch(const std::string& folder);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // The events since the last call, each as "EVENT name", for example
    // "CLOSE_WRITE default.mtl".
    std::vector<std::string> Events();

private:
    int fd = -1;
};

// Of `events`, those that say something was written, made, changed or
// removed: everything but opening, reading and closing without writing.
std::vector<std::string> Changes(const std::vector<std::string>& events);
