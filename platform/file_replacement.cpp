// The steps of a safe replacement, in their order, with their clean-up: the
// new contents go to a temporary file beside the target, are flushed from
// the C library and then by the system to the disk, and only then is the
// file renamed over the target, whose folder is synced last. Until the
// rename the target is untouched; after it, it is whole.

#include "file_replacement.h"

#include <new>

#include "platform.h"

namespace platform {

namespace {

constexpr unsigned kCreateAttempts = 1000;

// Arms the interrupt guard for the lifetime of a replacement.
class ArmedInterrupts {
public:
    ArmedInterrupts(const ReplacementSystem& system, const std::string& notice) : system(system) {
        system.armInterrupts(notice);
    }
    ~ArmedInterrupts() { system.disarmInterrupts(); }
    ArmedInterrupts(const ArmedInterrupts&) = delete;
    ArmedInterrupts& operator=(const ArmedInterrupts&) = delete;

private:
    const ReplacementSystem& system;
};

// Holds interrupts from Hold to Release, and releases them should memory
// run out in between.
class HeldInterrupts {
public:
    explicit HeldInterrupts(const ReplacementSystem& system) : system(system) {}
    ~HeldInterrupts() { Release(); }
    HeldInterrupts(const HeldInterrupts&) = delete;
    HeldInterrupts& operator=(const HeldInterrupts&) = delete;

    void Hold() {
        system.holdInterrupts();
        held = true;
    }
    void Release() {
        if (held) {
            held = false;
            system.releaseInterrupts();
        }
    }

private:
    const ReplacementSystem& system;
    bool held = false;
};

// Removes the temporary file and forgets it in one step as far as an
// interrupt can tell.
void Discard(const ReplacementSystem& system, const std::string& temporary) {
    HeldInterrupts held(system);
    held.Hold();
    system.remove(temporary);
    system.setPending(nullptr);
}

}  // namespace

std::string TemporaryName(const std::string& path, unsigned long processId, unsigned attempt) {
    return path + "." + std::to_string(processId) + "-" + std::to_string(attempt) + ".tmp";
}

bool IsTemporaryName(const std::string& name, const std::string& path, unsigned long& processId) {
    // Numbers as TemporaryName writes them: the name must come out of it
    // again, character for character, so that the rule is written once.
    const std::string prefix = path + ".";
    if (name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    size_t at = prefix.size();
    auto number = [&name, &at](unsigned long long& value) {
        size_t start = at;
        value = 0;
        while (at < name.size() && at - start < 19 && name[at] >= '0' && name[at] <= '9') {
            value = value * 10 + static_cast<unsigned long long>(name[at++] - '0');
        }
        return at > start;
    };
    unsigned long long process = 0, attempt = 0;
    if (!number(process) || at >= name.size() || name[at++] != '-' || !number(attempt) ||
        process > static_cast<unsigned long long>(static_cast<unsigned long>(-1)) || attempt > ~0u) {
        return false;
    }
    if (name != TemporaryName(path, static_cast<unsigned long>(process), static_cast<unsigned>(attempt))) {
        return false;
    }
    processId = static_cast<unsigned long>(process);
    return true;
}

std::string FolderOf(const std::string& path) {
    size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? std::string(".") : path.substr(0, separator + 1);
}

bool ReplaceFileWith(const ReplacementSystem& system, const std::string& path, const ReplacementTarget& target,
                     const std::function<bool(FILE*)>& write, const std::string& interruptNotice,
                     ReplacementFailure& failure) {
    failure = ReplacementFailure();
    ArmedInterrupts armed(system, interruptNotice);
    // Created and recorded with interrupts held, so that no interrupt finds
    // the file made but not yet known.
    std::string temporary, why;
    FILE* stream = nullptr;
    CreateOutcome created = CreateOutcome::Failed;
    HeldInterrupts held(system);
    held.Hold();
    try {
        for (unsigned attempt = 0; attempt < kCreateAttempts && !system.interrupted(); ++attempt) {
            temporary = TemporaryName(path, system.processId(), attempt);
            created = system.createExclusive(temporary, target, stream, why);
            if (created != CreateOutcome::NameTaken) {
                break;
            }
        }
        if (created == CreateOutcome::Created) {
            system.setPending(&temporary);
        }
    } catch (...) {
        // Out of memory naming the file or recording it: a file made must
        // not stay.
        if (created == CreateOutcome::Created) {
            std::string ignored;
            system.closeStream(stream, ignored);
            system.remove(temporary);
            system.setPending(nullptr);
        }
        throw;
    }
    held.Release();
    if (created == CreateOutcome::LackOfMemory) {
        throw std::bad_alloc();
    }
    if (created != CreateOutcome::Created) {
        failure.step = ReplacementStep::CreateTemporary;
        failure.everyNameTaken = created == CreateOutcome::NameTaken;
        failure.permissionsNotSet = created == CreateOutcome::PermissionsNotSet;
        failure.why = why;
        return false;
    }

    // Out of memory anywhere until the rename (in `write`, or in the words
    // of a failure): the temporary file goes all the same, and the failure
    // is rethrown.
    bool open = true;
    try {
        bool written;
        system.clearStreamError();
        written = write(stream) && std::fflush(stream) == 0 && !std::ferror(stream);
        if (!written) {
            why = system.streamError();
        } else if (!system.flushToDisk(stream, why)) {
            written = false;
        }
        std::string closeWhy;
        open = false;
        if (!system.closeStream(stream, closeWhy) && written) {
            written = false;
            why = closeWhy;
        }
        if (!written) {
            Discard(system, temporary);
            failure.step = ReplacementStep::Write;
            failure.why = why;
            return false;
        }

        // Renamed and forgotten with interrupts held: an interrupt arriving
        // meanwhile must never claim that the target was left unchanged after
        // it was replaced. A target that another program holds open for a
        // moment (a second run, a virus scanner) is waited out for a while.
        for (int attempt = 1;; ++attempt) {
            held.Hold();
            bool interrupted = system.interrupted();
            RenameOutcome renamed = interrupted ? RenameOutcome::Failed : system.renameOver(temporary, path, why);
            if (renamed == RenameOutcome::Renamed) {
                system.setPending(nullptr);
            }
            held.Release();
            if (renamed == RenameOutcome::Renamed) {
                break;
            }
            if (renamed != RenameOutcome::TargetBusy || attempt == kRenameAttempts) {
                Discard(system, temporary);
                failure.step = interrupted ? ReplacementStep::Interrupted : ReplacementStep::Rename;
                failure.why = interrupted ? "" : why;
                return false;
            }
            system.pause();
        }
    } catch (...) {
        held.Release();
        if (open) {
            std::string ignored;
            system.closeStream(stream, ignored);
        }
        Discard(system, temporary);
        throw;
    }
    // Makes the rename itself durable. The target is replaced: nothing that
    // fails now, not even memory, may say otherwise.
    try {
        system.syncFolder(FolderOf(path));
    } catch (...) {
    }
    return true;
}

bool ExamineReplacementTarget(const std::string& path, ReplacementTarget& target, std::string& why) {
    target = ReplacementTarget();
    return SystemReplacement().examine(path, target, why);
}

bool ReplaceFile(const std::string& path, const ReplacementTarget& target, const std::function<bool(FILE*)>& write,
                 const std::string& interruptNotice, ReplacementFailure& failure) {
    return ReplaceFileWith(SystemReplacement(), path, target, write, interruptNotice, failure);
}

}  // namespace platform
