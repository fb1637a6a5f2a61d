#pragma once

// Every line both programs print, composed here and nowhere else, so that a
// sentence reads the same wherever it is shown and names files the same way.
// Lines end in "\n"; the console turns that into what the system wants.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/folder_listing.h"
#include "platform/replacement.h"
#include "replacement_policy.h"

namespace sentences {

// ---- Both programs

// "NAME: N materials": a library read, with the count its header stores.
std::string LibraryLine(const std::string& name, int64_t materials);
// "Merging libraries: N materials.", which an empty line sets apart.
std::string MergeLine(size_t materials);
// What an entry that is no file is: "a folder", "a FIFO".
std::string KindWords(platform::EntryKind kind);
// Why a file could not be opened: what it is instead of a regular file
// ("not a regular file but a folder"), or the system's words.
std::string NotOpenedWords(platform::EntryKind notRegular, const std::string& systemWords);
// Why default.mtl may not be replaced: "it is read-only", ...
std::string KeepReasonWords(const KeepDecision& decision);
// "PROGRAM: cannot list the folder FOLDER: WHY", the line on stderr.
std::string CannotListFolder(const std::string& program, const std::string& folder, const std::string& why);

// ---- mtlmerge

std::string Banner();
// "mtlmerge: NAME left unchanged: REASON", NAME as the folder holds it.
std::string LeftUnchanged(const std::string& defaultOnDisk, const std::string& reason);
// Why a replacement failed; `backupName` and `originalName`: where the
// replaced file was to be kept.
std::string ReplacementFailureWords(const platform::ReplacementFailure& failure, const std::string& backupName,
                                    const std::string& originalName);
// The line for a replacement that failed: "NAME left unchanged: ...", or, in
// the cases where the new file is in place after all, says so and where the
// file it replaced is.
std::string ReplacementFailed(const std::string& defaultOnDisk, const std::string& backupName,
                              const std::string& originalName, const platform::ReplacementFailure& failure);
// A file the replacement made that stays in the folder, as it could not be
// removed: "mtlmerge: the temporary file NAME could not be removed: REASON".
std::string TemporaryFileStays(const platform::LeftBehind& file);
// Said once while a run waits for the folder's lock, which another run in
// `folder` holds.
std::string WaitingForAnotherRun(const std::string& folder);
// --rebuild: after the merge line, when materials of the default.mtl it
// replaced are in no library read: how many, and that --restore puts them
// back.
std::string Dropped(size_t materials, const std::string& defaultOnDisk);
// --restore: what it did.
std::string Restored(const std::string& defaultOnDisk, const std::string& backupName, int64_t materials,
                     bool oldOneKept);
std::string AlreadyWhatTheBackupHolds(const std::string& defaultOnDisk, const std::string& backupName);
std::string InterruptNotice(const std::string& defaultOnDisk);
// The line for a replacement that was done, but whose folder could not be
// synced (`why` the system's words, or empty).
std::string FolderNotSynced(const std::string& defaultOnDisk, const std::string& why);
// Why nothing was changed when the folder's lock could not be had: another
// run held it all the while, or the system's words.
std::string AnotherRunIsUsingTheFolder();
std::string CannotLockTheFolder(const std::string& why);
// "mtlmerge: NAME was not read: REASON": a library that is there but could
// not be opened or read.
std::string LibraryNotRead(const std::string& name, const std::string& reason);
// "mtlmerge: NAME was left out: REASON": a material library whose bytes
// break a rule of the check, in the check's words.
std::string LibraryLeftOut(const std::string& name, const std::string& reason);
std::string OutOfMemory(const std::string& defaultOnDisk);

// Said before the key prompt of a console window of its own, when the run
// merged nothing: why, and in which folder. `libraryFiles`: the library
// files besides default.mtl, none of which could be read; `withDefault`:
// whether the folder holds a default.mtl.
std::string NothingMerged(size_t libraryFiles, bool withDefault, const std::string& folder);

// The command line.
std::string MergeHelp();
std::string MergeVersion(const char* version);
std::string MergeUsageError(const std::string& problem);  // the line on stderr
std::string OneFolderAtATime(size_t folders);
std::string FolderAfterDashDash();
std::string MustComeFirst(const std::string& option);
std::string GivenTwice(const std::string& option);
std::string CannotEnterFolder(const std::string& folder, const std::string& why);  // the line on stderr
// The line on stderr for files given where the folder belongs (packs
// dropped onto the program): that it merges a folder, and what to do.
std::string MergesAFolder(const std::vector<std::string>& files);

// "mtlmerge: standard output could not be written: REASON", for the program
// named: what it reports did not all reach standard output.
std::string OutputNotWritten(const char* program, const std::string& why);

// ---- Both programs, in a console window of their own that closes with them

std::string KeyPrompt();

// ---- mtlinfo

// "NAME: N materials", with a note when bytes follow the last entry.
std::string ReadLine(const std::string& name, int64_t materials, size_t trailingBytes);
// "NAME: left out: REASON".
std::string LeftOutLine(const std::string& name, const std::string& reason);
std::string CannotBeOpened(const std::string& why);
std::string CannotBeReadWhole(const std::string& why);
// "NAME: skipped: a folder".
std::string SkippedLine(const std::string& name, platform::EntryKind kind);
std::string NothingWouldBeWritten();
// "DEFAULT.MTL: skipped: another spelling of default.mtl; only default.mtl is
// read and written", and why it is skipped, alone.
std::string OtherSpellingLine(const std::string& name, const std::string& defaultOnDisk);
std::string OtherSpellingWords(const std::string& defaultOnDisk);
// "default.mtl.bak: a backup of 6 materials, not merged; ...": the backup a
// merge made (its count when it is a library), and what --restore would do
// with it: put it back, or leave default.mtl unchanged for `refusal` (empty
// when it would not refuse).
std::string BackupLine(const std::string& backupName, bool isLibrary, int64_t materials,
                       const std::string& defaultOnDisk, const std::string& refusal);
// "default.mtl.orig: the original of 6 materials, not merged; ...": the
// original a merge kept (its count when it is a library), and what
// --rebuild would do with it: merge from it, or leave default.mtl unchanged
// for `refusal` (empty when it would not refuse).
std::string OriginalLine(const std::string& originalName, bool isLibrary, int64_t materials,
                         const std::string& defaultOnDisk, const std::string& refusal);
// After the last line, when default.mtl holds materials that neither the
// original nor a library here holds: how many a rebuild would drop, and
// what to do after a game update.
std::string RebuildWouldDrop(size_t materials, const std::string& defaultOnDisk, const std::string& originalName);
// "NAME would be left unchanged: REASON": mtlmerge's refusal, foretold.
std::string WouldBeLeftUnchanged(const std::string& defaultOnDisk, const std::string& reason);
// After the merge line, when default.mtl holds the merge byte for byte.
std::string AlreadyUpToDate(const std::string& defaultOnDisk);
// "mtlinfo: NAME cannot be opened: REASON" on stderr: a file mtlinfo could
// not open or read (`reason` says which, as JudgedLibrary::WhyLeftOut does).
std::string MtlinfoFileError(const std::string& name, const std::string& reason);
// "mtlinfo: cannot enter the folder X: REASON".
std::string MtlinfoCannotEnterFolder(const std::string& folder, const std::string& why);
// The line on stderr for a file given to --conflicts, which looks at a
// folder: that, and what to name instead.
std::string ConflictsLooksAtAFolder(const std::string& file);

// --list: one entry.
std::string EntryLine(uint64_t id, const std::string& storedName, const std::vector<int32_t>& valueLengths,
                      const std::vector<std::string>& textureNames, size_t replacedByEntry);

// --conflicts.
struct Definition {
    std::string library;
    size_t entry;  // 1-based, within its library
    bool wins;     // the one the merge writes
};
// "ID: LIB (entry N), LIB (entry M, wins)", in the order given.
std::string ConflictLine(uint64_t id, const std::vector<Definition>& definitions);
std::string EffectLine(const std::string& name, size_t entries, size_t fresh, size_t replacing,
                       size_t replacedLater);
std::string NoIdDefinedTwice();
std::string NoLibraryWouldBeRead();

// The command line.
std::string MtlinfoHelp();
std::string MtlinfoVersion(const char* version);
std::string MtlinfoUsageError(const std::string& problem);  // the line on stderr
std::string TakesNoOtherArgument(const std::string& option);
// "an empty argument names no folder": `what` is what an argument names.
std::string EmptyArgument(const char* what);

std::string TakesOneFileName(const std::string& option);
std::string PatternNamesMoreThanOne(const std::string& option, const std::string& pattern, size_t files);
std::string CannotFollowFileNames(const std::string& option);
std::string NotTogether(const std::string& option, const std::string& other);
std::string UnknownOption(const std::string& option);
std::string FileNamesAfterDashDash();
std::string MtlinfoOutOfMemory();

}  // namespace sentences
