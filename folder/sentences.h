#pragma once

// Every line both programs print, composed here and nowhere else, so that a
// sentence reads the same wherever it is shown and names files the same way.
// A function named ...Line gives a whole line (...Lines several), ending in
// "\n", which the console turns into what the system wants; one named
// ...Words gives a piece of a line, for another here or a program's field.
// Every line on stderr starts with the name of the program that says it.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/library_file.h"
#include "platform/folder_listing.h"
#include "platform/replacement.h"
#include "replacement_policy.h"

namespace sentences {

// The program a line on stderr is said by, which it starts with.
enum class Program { Mtlmerge, Mtlinfo };

// ---- Both programs

// An empty line, which sets the lines after it apart from those before.
std::string EmptyLine();
// "NAME: N materials": a library read, with the count its header stores;
// mtlinfo notes how many bytes after the last entry the merge ignores.
std::string LibraryLine(const std::string& name, int64_t materials, uint64_t ignoredBytes = 0);
// "Merging libraries: N materials.", which an empty line sets apart.
std::string MergeLine(size_t materials);
// What an entry that is no file is: "a folder", "a FIFO".
std::string KindWords(platform::EntryKind kind);
// Why a library file is not taken (WhyNotTaken), in the words both
// programs say it in: the system's for a file that could not be opened or
// read ("another program has it open: ..." for one another program holds),
// "not a regular file but a folder", or the check's for one that is no
// library or breaks a rule ("version 58, this tool reads 57"). Empty for a
// library taken.
std::string NotTakenWords(const LibraryFile& file);
// "PROGRAM: NAME was not read: REASON": a library that is there but could
// not be opened or read, as mtlmerge names it, and mtlinfo in its place.
std::string WasNotReadLine(Program program, const std::string& name, const std::string& reason);
// The line mtlmerge names a library it does not take with (MergeNamesIt):
// "mtlmerge: NAME was not read: REASON", or for one that breaks a rule,
// "mtlmerge: NAME was left out: REASON".
std::string NotTakenLine(Program program, const std::string& name, const LibraryFile& file);
// Why default.mtl may not be replaced: "it is read-only", ...
std::string KeepReasonWords(const KeepDecision& decision);
// "PROGRAM: cannot list the folder FOLDER: WHY", of the folder the run is in,
// shown as "." when the system cannot tell it (`folder` empty).
std::string CannotListFolderLine(Program program, const std::string& folder, const std::string& why);
// "PROGRAM: cannot enter the folder FOLDER: WHY": a folder given.
std::string CannotEnterFolderLine(Program program, const std::string& folder, const std::string& why);
// "PROGRAM: PROBLEM (see PROGRAM --help)": what is wrong with the command line.
std::string UsageErrorLine(Program program, const std::string& problem);
// "PROGRAM VERSION".
std::string VersionLine(Program program, const char* version);
// "PROGRAM: standard output could not be written: REASON": what the program
// reports did not all reach standard output.
std::string OutputNotWrittenLine(Program program, const std::string& why);

// ---- mtlmerge

std::string BannerLines();
// "mtlmerge: NAME left unchanged: REASON", NAME as the folder holds it.
std::string LeftUnchangedLine(const std::string& defaultOnDisk, const std::string& reason);
// The line for a replacement that failed: "NAME left unchanged: ...", or, in
// the cases where the new file is in place after all, says so and where the
// file it replaced is (without where, and without the system's words, when
// the failure does not say them: a line made before they were known).
std::string ReplacementFailedLine(const std::string& defaultOnDisk, const std::string& backupName,
                                  const std::string& originalName, const platform::ReplacementFailure& failure);
// A file the replacement made that stays in the folder, as it could not be
// removed: "mtlmerge: the temporary file NAME could not be removed: REASON".
std::string TemporaryFileStaysLine(const platform::LeftBehind& file);
// Said once while a run waits for the folder's lock, which another run in
// `folder` holds (shown as in CannotListFolderLine).
std::string WaitingForAnotherRunLine(const std::string& folder);
// --rebuild: after the merge line, when materials of the default.mtl it
// replaced are in no library read: how many, and that --restore puts them
// back.
std::string DroppedLine(size_t materials, const std::string& defaultOnDisk);
// --restore: what it did.
std::string RestoredLine(const std::string& defaultOnDisk, const std::string& backupName, int64_t materials,
                         bool oldOneKept);
std::string AlreadyWhatTheBackupHoldsLine(const std::string& defaultOnDisk, const std::string& backupName);
std::string InterruptedLine(const std::string& defaultOnDisk);
// The line for a replacement that was done, but whose folder could not be
// synced (`why` the system's words, or empty).
std::string FolderNotSyncedLine(const std::string& defaultOnDisk, const std::string& why);
// Why nothing was changed when the folder's lock could not be had: another
// run held it all the while, or the system's words.
std::string AnotherRunIsUsingTheFolderWords();
std::string CannotLockTheFolderWords(const std::string& why);
std::string OutOfMemoryLine(const std::string& defaultOnDisk);

// Said before the key prompt of a console window of its own, when the run
// merged nothing: why, and in which folder (shown as in
// CannotListFolderLine). `libraryFiles`: the library
// files besides default.mtl, none of which could be read; `withDefault`:
// whether the folder holds a default.mtl.
std::string NothingMergedLine(size_t libraryFiles, bool withDefault, const std::string& folder);

// The command line.
std::string MergeHelpLines();
std::string OneFolderAtATimeWords(size_t folders);
std::string FolderAfterDashDashWords();
std::string MustComeFirstWords(const std::string& option);
std::string GivenTwiceWords(const std::string& option);
// The line on stderr for files given where the folder belongs (packs
// dropped onto the program): that it merges a folder, and what to do.
std::string MergesAFolderLine(const std::vector<std::string>& files);

// ---- Both programs, in a console window of their own that closes with them

// The last line, "Press any key to close this window.", after an empty
// one; without its "\n", as the key pressed ends it.
std::string KeyPromptLine();

// ---- mtlinfo

// "NAME: left out: REASON": a library the merge names, for the rule it breaks.
std::string LeftOutLine(const std::string& name, const std::string& reason);
// "NAME: passed over: REASON": no material library, which the merge passes
// over in silence.
std::string PassedOverLine(const std::string& name, const std::string& reason);
// "NAME: skipped: a folder".
std::string SkippedLine(const std::string& name, platform::EntryKind kind);
// In place of the merge line, when no library besides default.mtl would
// be read.
std::string NothingWouldBeWrittenLine();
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
std::string RebuildWouldDropLine(size_t materials, const std::string& defaultOnDisk, const std::string& originalName);
// "NAME would be left unchanged: REASON": mtlmerge's refusal, foretold.
std::string WouldBeLeftUnchangedLine(const std::string& defaultOnDisk, const std::string& reason);
// After the merge line, when default.mtl holds the merge byte for byte.
std::string AlreadyUpToDateLine(const std::string& defaultOnDisk);
// The line on stderr for a file given to --conflicts, which looks at a
// folder: that, and what to name instead.
std::string ConflictsLooksAtAFolderLine(const std::string& file);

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
std::string EffectLine(const std::string& name, size_t entries, size_t fresh, size_t replacing, size_t replacedLater);
std::string NoIdDefinedTwiceLine();
std::string NoLibraryWouldBeReadLine();

// The command line.
std::string MtlinfoHelpLines();
std::string TakesNoOtherArgumentWords(const std::string& option);
// "an empty argument names no folder": `what` is what an argument names.
std::string EmptyArgumentWords(const char* what);

std::string TakesOneFileNameWords(const std::string& option);
std::string PatternNamesMoreThanOneWords(const std::string& option, const std::string& pattern, size_t files);
std::string CannotFollowFileNamesWords(const std::string& option);
std::string NotTogetherWords(const std::string& option, const std::string& other);
std::string UnknownOptionWords(const std::string& option);
std::string FileNamesAfterDashDashWords();
std::string MtlinfoOutOfMemoryLine();

}  // namespace sentences
