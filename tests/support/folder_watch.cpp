/*
 * Collects inotify events for one folder and turns them into "EVENT name" strings. One table
 * drives both ends: its masks together form the watch set up by the constructor, and the same
 * masks pick the names when the queue is drained. Changes then filters those strings by their
 * prefix, so the spelling in the table and in the filter must agree.
 */
#include "tests/support/folder_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <stdexcept>

namespace {

struct Named {
    uint32_t mask;
    const char* name;
};

constexpr Named kEvents[] = {
    {IN_OPEN, "OPEN"},
    {IN_ACCESS, "ACCESS"},
    {IN_CLOSE_NOWRITE, "CLOSE_NOWRITE"},
    {IN_CLOSE_WRITE, "CLOSE_WRITE"},
    {IN_MODIFY, "MODIFY"},
    {IN_ATTRIB, "ATTRIB"},
    {IN_CREATE, "CREATE"},
    {IN_DELETE, "DELETE"},
    {IN_MOVED_FROM, "MOVED_FROM"},
    {IN_MOVED_TO, "MOVED_TO"},
};

}  // namespace

FolderWatch::FolderWatch(const std::string& folder) {
    fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    uint32_t mask = 0;
    for (const Named& event : kEvents) {
        mask |= event.mask;
    }
    if (fd < 0 || inotify_add_watch(fd, folder.c_str(), mask) < 0) {
        throw std::runtime_error("cannot watch " + folder);
    }
}

FolderWatch::~FolderWatch() {
    if (fd >= 0) {
        close(fd);
    }
}

std::vector<std::string> FolderWatch::Events() {
    std::vector<std::string> events;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        // The descriptor is non-blocking, so an empty queue ends the loop with an error return
        // instead of waiting.
        if (got <= 0) {
            return events;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            for (const Named& named : kEvents) {
                if (event->mask & named.mask) {
                    // A length of zero means the event concerns the watched folder itself,
                    // reported as ".".
                    events.push_back(std::string(named.name) + " " + (event->len > 0 ? event->name : "."));
                }
            }
            // Records vary in size: the length covers the name with its padding.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

std::vector<std::string> Changes(const std::vector<std::string>& events) {
    std::vector<std::string> changes;
    for (const std::string& event : events) {
        if (event.rfind("OPEN ", 0) != 0 && event.rfind("ACCESS ", 0) != 0 && event.rfind("CLOSE_NOWRITE ", 0) != 0) {
            changes.push_back(event);
        }
    }
    return changes;
}
