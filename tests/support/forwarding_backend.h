/*
 * Passes each call of the platform interface on to one backend held by reference, with its
 * arguments unchanged, and returns that backend's answer. A test derives from it, overrides the
 * calls it wants to change and can still get the plain behaviour through the protected reference.
 * Streams and lock handles are made by the target and go back to it, so the calls that share them
 * have to agree on who made them.
 */
#pragma once

// A backend that hands every primitive to another (the system's, by
// default), for a test that changes one or two of them.

#include "platform/backend.h"

// Calls the target makes on itself stay inside it: an override in a derived class sees only calls
// that arrive through this object.
class ForwardingBackend : public platform::Backend {
public:
    // The target is borrowed, not owned, and must outlive this object.
    explicit ForwardingBackend(platform::Backend& to = platform::SystemBackend()) : to(to) {}

    bool ListFolder(const std::function<bool(const std::string&)>& keep, std::vector<platform::DirectoryEntry>& entries,
                    std::string& why) override {
        return to.ListFolder(keep, entries, why);
    }
    unsigned long ProcessId() override { return to.ProcessId(); }
    bool ProcessMayExist(unsigned long processId) override { return to.ProcessMayExist(processId); }
    bool Examine(const std::string& path, platform::ReplacementTarget& target, std::string& why) override {
        return to.Examine(path, target, why);
    }
    bool Identify(const std::string& path, platform::PathStatus& status, std::string& why) override {
        return to.Identify(path, status, why);
    }
    double SecondsSince(int64_t modified) override { return to.SecondsSince(modified); }
    platform::CreateOutcome CreateExclusive(const std::string& name, const platform::ReplacementTarget& target,
                                            FILE*& stream, std::string& why) override {
        return to.CreateExclusive(name, target, stream, why);
    }
    void ClearWriteFailure() override { to.ClearWriteFailure(); }
    std::string WriteFailure() override { return to.WriteFailure(); }
    bool FlushToDisk(FILE* stream, std::string& why) override { return to.FlushToDisk(stream, why); }
    bool CloseFile(FILE* stream, std::string& why) override { return to.CloseFile(stream, why); }
    // An override that opens a stream of its own must return one that the target's Read and
    // CloseFile can take, or override those as well.
    FILE* OpenForReading(const std::string& path, platform::FileIdentity& opened, std::string& why) override {
        return to.OpenForReading(path, opened, why);
    }
    size_t Read(FILE* stream, unsigned char* into, size_t most, std::string& why) override {
        return to.Read(stream, into, most, why);
    }
    platform::LinkOutcome Link(const std::string& existing, const std::string& name, std::string& why) override {
        return to.Link(existing, name, why);
    }
    platform::RenameOutcome RenameOver(const std::string& from, const std::string& name, std::string& why) override {
        return to.RenameOver(from, name, why);
    }
    platform::RenameOutcome MayRenameOver(const std::string& path, std::string& why) override {
        return to.MayRenameOver(path, why);
    }
    platform::ExchangeOutcome Exchange(const std::string& a, const std::string& b, std::string& why) override {
        return to.Exchange(a, b, why);
    }
    platform::PlaceOutcome Place(const std::string& from, const std::string& name, std::string& why) override {
        return to.Place(from, name, why);
    }
    platform::RemoveOutcome Remove(const std::string& name, std::string& why) override { return to.Remove(name, why); }
    bool SyncFolder(const std::string& folder, std::string& why) override { return to.SyncFolder(folder, why); }
    void Pause() override { to.Pause(); }
    void ArmInterrupts(const std::string& notice) override { to.ArmInterrupts(notice); }
    void DisarmInterrupts() override { to.DisarmInterrupts(); }
    void HoldInterrupts() override { to.HoldInterrupts(); }
    void ReleaseInterrupts() override { to.ReleaseInterrupts(); }
    // The pointer goes on as it came, null included; no copy of the name is made here.
    void SetPending(platform::PendingSlot slot, const std::string* name) override { to.SetPending(slot, name); }
    bool Interrupted() override { return to.Interrupted(); }
    // The target writes the handle straight into the caller's pointer, and ReleaseFolderLock hands
    // it back to the same target.
    platform::LockAttempt TryFolderLock(platform::FolderLock::Held*& held, std::string& why) override {
        return to.TryFolderLock(held, why);
    }
    // An override in a derived class must be noexcept too, or it does not compile.
    void ReleaseFolderLock(platform::FolderLock::Held* held) noexcept override { to.ReleaseFolderLock(held); }

protected:
    platform::Backend& to;
};
