#pragma once

#include <string>

#include "platform/platform.h"

// Collects output lines and hands them to the console in pieces of about
// 64 KiB: a console may cost as much per write as a whole line takes to
// show, and a long listing is never held whole.
class ChunkedOutput {
public:
    // `asUtf8`: the chunks go out as UTF-8 whatever the code page (JSON).
    explicit ChunkedOutput(bool asUtf8 = false) : asUtf8(asUtf8) {}
    ChunkedOutput(const ChunkedOutput&) = delete;
    ChunkedOutput& operator=(const ChunkedOutput&) = delete;
    // Also on the way out of a run that ran out of memory: what was
    // gathered still goes out, and a failure then ends nothing.
    ~ChunkedOutput() {
        try {
            Flush();
        } catch (...) {
        }
    }

    void Add(const std::string& text) {
        said = said || !text.empty();
        pending += text;
        if (pending.size() >= kChunkSize) {
            Flush();
        }
    }

    // Whether anything was added, gone out or not.
    bool Said() const { return said; }

    void Flush() {
        if (!pending.empty()) {
            if (asUtf8) {
                platform::WriteUtf8Output(pending);
            } else {
                platform::WriteOutput(pending);
            }
            pending.clear();
        }
    }

private:
    static constexpr size_t kChunkSize = size_t{64} << 10;
    bool asUtf8;
    bool said = false;
    std::string pending;
};
