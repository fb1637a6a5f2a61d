#pragma once

// The few services the tools need from the operating system. What is the
// same everywhere (listing order, name matching, the steps of a safe
// replacement) is written once; each platform implements the rest in files
// of its own, so no platform test leaks into the merge logic. Names are
// UTF-8 throughout; a backend converts them to what its system speaks.

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// What a folder entry is. Only regular files can be libraries.
enum class EntryKind {
    RegularFile,
    Folder,
    Fifo,
    Device,
    Socket,
    Unknown,  // could not be examined (a dangling link, say): opening it tells why
};

// One entry of a directory search.
struct DirectoryEntry {
    std::string name;
    EntryKind kind = EntryKind::Unknown;

    // Whether the entry is to be opened as a library file. An entry that
    // could not be examined is opened too, so that the reason comes from the
    // open.
    bool ReadAsFile() const { return kind == EntryKind::RegularFile || kind == EntryKind::Unknown; }
};

class DirectorySearch;

// Starts a search of the current folder for names matching `pattern`
// ("*" followed by a suffix, matched as CompareNamesIgnoringCase compares)
// and fills `entry` with the first match. Entries come in listing order
// (ListsBefore), on every system. Null when nothing matches, and null with
// the system's words in `whyNotListed` when the folder cannot be listed
// (whole): that is no empty folder. Throws std::bad_alloc when the system
// lacks the memory to list it.
DirectorySearch* FindFirstEntry(const char* pattern, DirectoryEntry& entry, std::string& whyNotListed);
// The next match, or false when the search is exhausted.
bool FindNextEntry(DirectorySearch* search, DirectoryEntry& entry);
void CloseSearch(DirectorySearch* search);

// The order in which an NTFS volume lists names: their UTF-16 code units
// compared one by one after simple Unicode upper-casing (a name that is a
// prefix of another comes first); names equal that way are ordered by
// their bytes. A name that is not valid UTF-8 is compared as if each byte
// that starts no well-formed sequence were the code unit 0xDC00 + byte.
bool ListsBefore(const std::string& a, const std::string& b);

// Compares two names without regard to letter case, as NTFS does (the
// first half of ListsBefore): <0, 0 or >0.
int CompareNamesIgnoringCase(const char* a, const char* b);

// Which file a name stood for when it was looked at, and as it was then: a
// name that still leads to that file, unchanged, gives the same identity.
struct FileIdentity {
    bool exists = false;
    uint64_t volume = 0;  // the device, or the volume's serial number
    uint64_t file = 0;    // the inode, or the file ID
    uint64_t size = 0;
    int64_t modified = 0;  // the time of the last write, in the system's units

    bool operator==(const FileIdentity& other) const {
        return exists == other.exists && volume == other.volume && file == other.file && size == other.size &&
               modified == other.modified;
    }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// A regular file opened for reading in binary mode, at its start.
struct InputFile {
    FILE* stream = nullptr;  // null when it could not be opened
    bool missing = false;    // not opened because nothing has that name
    // Not opened because it is no regular file, but this (error is empty).
    EntryKind notRegular = EntryKind::RegularFile;
    uint64_t size = 0;       // its size when it was opened
    FileIdentity identity;   // the file opened, as it was then
    std::string error;       // why else it could not be opened, in the system's words
    // Not opened because the system lacked the memory (error says so too):
    // no fault of the file.
    bool lackOfMemory = false;
};

// Opens a regular file for reading; never blocks on a FIFO. The caller
// closes the stream.
InputFile OpenRegularFile(const char* path);

// Reads up to `most` bytes of a stream that OpenRegularFile opened, as
// fread does. When the read fails, `failure` gets the system's words for
// why (an I/O error, say); otherwise it is left as it is. A read that fails
// for lack of memory (ENOMEM, or on Windows ERROR_NOT_ENOUGH_MEMORY and its
// kin) is no fault of the file: std::bad_alloc.
size_t ReadFromFile(FILE* stream, unsigned char* into, size_t most, std::string& failure);

// Reads up to `n` bytes of an opened file at `offset` into `into`, without
// moving its position, so that several threads may read parts of one file at
// once. Fewer bytes only at the end of the file; on a read error `failure`
// gets the system's words for why (otherwise it is left as it is); for lack
// of memory, std::bad_alloc, as ReadFromFile.
size_t ReadFileAt(FILE* stream, uint64_t offset, void* into, size_t n, std::string& failure);

enum class PathKind { Missing, RegularFile, Other };

struct PathInfo {
    PathKind kind = PathKind::Missing;
    uint64_t size = 0;
};

PathInfo InspectPath(const char* path);

// What the system says of a file that a replacement would replace.
struct ReplacementTarget {
    bool exists = false;
    bool regularFile = false;
    uint64_t size = 0;           // a regular file's size
    bool readOnly = false;       // no write permission bit, or the read-only attribute
    std::string writeRefusal;    // why the system would not let it be written; empty when it would
    // Why another program's hold on it keeps it from being replaced now, in
    // the system's words (Windows, where a file that is open cannot be
    // renamed over); empty when nothing holds it.
    std::string heldOpen;
    // What the new file takes over: the permission bits (POSIX) or the
    // attributes (Windows), and the owner where the system has one.
    uint32_t keptAttributes = 0;
    uint32_t owner = 0;
    uint32_t group = 0;
    FileIdentity identity;  // the file it is now
};

// Examines `path` for a replacement; false when it cannot even be examined,
// with `why` in the system's words. Changes nothing and opens nothing for
// writing: the system is asked (access checks, attributes, whether another
// program holds the file). With `waitWhileHeld`, a file that another
// program holds is examined again for a while (about a second), as one
// that is let go soon (a virus scanner, a second run) may be replaced.
bool ExamineReplacementTarget(const std::string& path, ReplacementTarget& target, std::string& why,
                              bool waitWhileHeld = false);

// The step of a replacement that failed, and the system's words for why.
// Backup: the replaced file could not be kept under the backup name (made
// or renamed into place); everything is then as it was. TargetChanged: the
// file to replace is no longer the one the caller read or examined (another
// program replaced or wrote it meanwhile), so nothing was written.
// Original: the replaced file could not be kept as the folder's original;
// everything is then as it was.
enum class ReplacementStep { CreateTemporary, Write, Backup, Original, Rename, Interrupted, TargetChanged };

struct ReplacementFailure {
    ReplacementStep step = ReplacementStep::CreateTemporary;
    bool everyNameTaken = false;     // no temporary name was free
    bool permissionsNotSet = false;  // made, but it could not take the target's permissions
    bool targetBusy = false;         // Rename, Backup: another program held the file open, try after try
    // Backup: the new file is in place after all, since putting the old one
    // back failed too; the old one is still there under `keptAs`.
    bool replacedAnyway = false;
    std::string keptAs;
    std::string why;
    // The replacement was done (Replaced, ReplacedAndKept), but its folder
    // could not be synced, so the renames may not be on the disk yet; `why`
    // then holds the system's words, when there was the memory for them.
    bool folderNotSynced = false;
};

// What a replacement is asked to do.
struct Replacement {
    std::string path;          // the file to replace
    ReplacementTarget target;  // `path` as ExamineReplacementTarget saw it
    std::function<bool(FILE*)> write;  // writes the new contents; false when a write failed
    std::string interruptNotice;
    // When not empty, the file that is replaced, if there is one, is kept
    // under this name, in the same folder, replacing what had that name.
    std::string backupPath;
    // When not empty, and nothing has this name in the same folder, the
    // file that is replaced is kept under it too, the folder's original: a
    // copy of its own, with what the file has (permissions, owner,
    // attributes), so that nothing that writes another name of the file
    // writes it; when there is no file to keep (`path` is missing or empty),
    // a file of `originalWhenNone` is made there instead. Whatever has this
    // name is never replaced.
    std::string originalPath;
    std::vector<unsigned char> originalWhenNone;
    // When given, called with `path` opened for reading at its start: true
    // when what `write` would write is byte for byte what it holds. Nothing
    // at all is written then.
    std::function<bool(FILE* existing)> isSame;
    // When known: the file the caller read as `path` (or found missing).
    // Should `target` be another file, or the same one written since, the
    // caller's work would go over something it never saw: nothing is
    // written (TargetChanged).
    bool readKnown = false;
    FileIdentity read;
};

enum class ReplacementOutcome {
    Replaced,
    ReplacedAndKept,  // and the replaced file is now under backupPath
    AlreadyTheSame,   // nothing was written
    Failed,
};

// Replaces `path` with the file that `write` produces, never leaving a
// partial file under either name: the new contents go to a temporary file
// in the same folder (a name that no "*.mtl" search finds) and are flushed
// to disk; the file to keep is given a second name (a hard link, or a copy
// flushed to disk where links are not allowed), and it must be the very file
// `target` examined (TargetChanged otherwise); then the new file is renamed
// over `path` and the kept one over `backupPath`, and the folder is synced
// (a failure of that is told in `failure.folderNotSynced`). So at every
// moment `path` is the old or the new file, and `backupPath` what it was or
// the old file. The original, when one is to be kept, is complete on the
// disk under `originalPath` before the renames, and goes again should they
// not happen. The caller has decided that
// `path` may be replaced. A replaced file keeps its permissions and, where
// allowed, its owner; a new one gets what the system gives new files (0666
// less the umask). On any failure both names are left as they were, every
// temporary file is removed and `failure` says where and why. A run
// interrupted during the replacement (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// Ctrl+C) removes its temporary files, prints `interruptNotice` on stderr
// and then ends as the interruption would have ended it. Out of memory
// inside `write` is rethrown once the temporary files are gone.
ReplacementOutcome ReplaceFile(const Replacement& replacement, ReplacementFailure& failure);

// Finishes what runs killed during a replacement of `target` (a file of the
// current folder) left behind, so that no kill loses the file a replacement
// kept. Only files named as the replacement names its temporary files
// (file_replacement.h) are looked at, and only those whose process no longer
// exists on this machine:
//  - a second name of the replaced file, made for `backupPath`, whose run
//    renamed the new file over `target` and died before the second rename:
//    it is renamed over `backupPath` now, as that run would have, unless it
//    is `target` itself;
//  - every other such file (also one made for `originalPath`, which its run
//    died before it gave that name), once nobody has modified it for an
//    hour (so never a file of a run still going on another machine that
//    shares the folder), is removed.
// What cannot be finished or removed stays; nothing here fails. Called
// while the folder's lock is held.
void FinishKilledReplacements(const std::string& target, const std::string& backupPath,
                              const std::string& originalPath) noexcept;

enum class LockOutcome {
    // Held, or the folder allows no lock (a file system that locks no
    // folder): the run goes on as it would without locks.
    Locked,
    Busy,    // another run held it all the while
    Failed,  // the system's words in `why`
};

// How long a run waits for another to let go of the folder's lock.
constexpr int kFolderLockWaitMilliseconds = 10000;

// The lock of a folder, which one run that may change its default.mtl holds
// at a time, from before it reads the folder until its last step is done.
// The system lets go of it when the process ends, however it ends: no run
// killed midway leaves it held.
class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock();  // lets go of it
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Takes the lock of the current folder, whose default library has the
    // name `defaultName` as the folder holds it; while another run holds it,
    // tries again for up to kFolderLockWaitMilliseconds.
    LockOutcome Take(const std::string& defaultName, std::string& why);

    struct Held;  // the backend's

private:
    Held* held = nullptr;
};

// The program's arguments after its name, in UTF-8. On Windows they come
// from the wide-character command line, so that a file name in any script
// arrives whole, not as the ANSI code page can hold it.
std::vector<std::string> CommandArguments(int argc, char** argv);

// Whether the system's users write options with a slash too, as Windows
// programs take them ("/restore", "/H"). Elsewhere such a word is a path.
bool OptionsMayStartWithASlash();

// The files that a file argument of the command line names. On Windows,
// where a program expands its own wildcards (cmd leaves "*.mtl" as it is),
// an argument whose last part holds "*" or "?" names every entry of its
// folder whose real name matches (MatchesWildcards; never through an 8.3
// short name), "." and ".." aside, in listing order (ListsBefore), each
// written with the folder as the argument gave it; one that matches
// nothing names itself, so that its open says why. Elsewhere the shell has
// expanded wildcards already: the argument names itself.
std::vector<std::string> FilesNamedBy(const std::string& argument);

// Makes `path` the current folder, as if the program had been started in
// it; false with the system's words in `why` when it cannot (no such
// folder, not a folder, no permission).
bool EnterFolder(const std::string& path, std::string& why);

// The current folder's full path, as a user would write it (on Windows
// without the "\\?\" form), for messages; empty when the system cannot
// tell.
std::string CurrentFolder();

// Console output: UTF-8 text to standard output or standard error. Standard
// output is buffered until FlushOutput or the end of the run. On Windows a
// console shows every character, whatever its code page; output redirected
// to a file or pipe is in the console's output code page when that is UTF-8
// (chcp 65001), otherwise in the ANSI code page ("?" for what it cannot
// hold), with CRLF line ends. Standard output is flushed before each write to
// standard error, which is written at once, so that lines keep their order
// when both go to one file or pipe.
void WriteOutput(const std::string& text);
void FlushOutput() noexcept;
void WriteError(const std::string& text);
// UTF-8 to standard output as it is, whatever any code page says (a console
// window still shows every character): for output that programs read.
void WriteUtf8Output(const std::string& text);

// The UTF-16 code units of a name as the system names it: on Windows its own
// (an unpaired surrogate an NTFS name may hold included); elsewhere its bytes
// taken as UTF-8, each byte outside a well-formed sequence as U+DC00 + byte
// (Utf16FromBytes), so that the bytes can be had back.
std::u16string NameUnits(const std::string& name);

// Called first thing in a program. A standard stream the program was started
// without (closed by its caller) is given the null device, so that no file
// the program opens takes its place and receives its lines; standard output
// then counts as not written. (A Windows program started without any
// console or handles has nobody to write to: that is no failure.)
void PrepareStandardStreams();

// Flushes standard output and tells whether anything written to it did not
// go out (a full disk, a closed pipe, an I/O error). Allocates nothing.
bool OutputFailed() noexcept;
// The system's words for the first such failure.
std::string OutputFailureWords();

enum class LineStream { Output, Error };

// A line for standard output or error made ready while there is memory, for
// when there is none left: Write allocates nothing.
class ReadyLine {
public:
    explicit ReadyLine(LineStream stream);
    ~ReadyLine();
    ReadyLine(const ReadyLine&) = delete;
    ReadyLine& operator=(const ReadyLine&) = delete;

    // Makes `text` (UTF-8) the line. Throws std::bad_alloc, keeping the
    // line made before.
    void Prepare(const std::string& text);
    bool Ready() const;
    // Writes the line, if one was made, after what standard output holds.
    void Write() const noexcept;

private:
    struct Line;
    LineStream stream;
    Line* line = nullptr;
};

// Holds back, for its lifetime, the signals that end a replacement in
// progress. Threads started meanwhile keep them held for good, so that only
// the main thread ever handles them.
class CleanupSignalsHeld {
public:
    CleanupSignalsHeld();
    ~CleanupSignalsHeld();
    CleanupSignalsHeld(const CleanupSignalsHeld&) = delete;
    CleanupSignalsHeld& operator=(const CleanupSignalsHeld&) = delete;

private:
    alignas(16) unsigned char saved[256];  // the previous signal mask, where the system has one
};

// Readies the process for helper threads, before the first is started. A
// large block that one thread frees after another allocated it goes back to
// the system instead of staying with the allocating thread's heap. Under a
// limit on the address space or the data of the process, threads get no heap
// of their own, each of which would reserve tens of megabytes of it for as
// long as the process runs: helpers must never leave the calling thread
// less memory than it would have had alone.
void PrepareForThreads();

// Whether the process runs under a limit on its address space or its data
// (ulimit -v, ulimit -d): a helper thread's stack and heap then take what
// the calling thread may need. Never on a system without such limits.
bool MemoryIsLimited();

// Makes a mutex or a condition variable ready for use. The thread library of
// some systems (winpthreads, in the Windows build) allocates one only when it
// is first used, and running out of memory there would be an error where none
// can be handled: in a destructor, as a task ends. Made ready where the
// object is made, it needs no memory later. Throws std::bad_alloc.
void ReadyForUse(std::mutex& mutex);
void ReadyForUse(std::condition_variable& condition);

// A thread of the system with a small stack of its own, which goes back to
// the system when the thread is joined (a stack the C library kept for
// threads to come would hold address space the calling thread may need).
// It starts with the signal mask of the thread that starts it.
class SystemThread {
public:
    SystemThread() = default;
    // Joins the thread, if one was started.
    ~SystemThread();
    SystemThread(const SystemThread&) = delete;
    SystemThread& operator=(const SystemThread&) = delete;

    // Runs `body(argument)` on a new thread. False, with nothing started,
    // when the system gives no thread, for whatever reason.
    bool Start(void (*body)(void*), void* argument) noexcept;
    // Waits for the thread to end and gives its stack back.
    void Join() noexcept;

    struct State;  // the backend's

private:
    State* state = nullptr;
};

// Whether the program runs in a console window that closes as it ends and
// that a person can see: on Windows, when the console belongs to this
// process alone (it was opened for it, by a double click say), input and
// output are that console and its window is visible. Never elsewhere.
bool ConsoleClosesWithProgram();

// Called once at the end of a run, after all output. When the console
// closes with the program (ConsoleClosesWithProgram), it asks for a key
// with `keyPrompt` before the window closes.
void FinishConsole(const std::string& keyPrompt);

}  // namespace platform
