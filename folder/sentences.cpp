/*
 * Builds the text both programs print: each function turns names, counts and decisions into a
 * std::string and prints nothing itself. Functions ending in Words give a fragment without a
 * newline, which a Line function or the caller sets into a sentence; ProgramLine puts the
 * program's name before those meant for stderr. Reasons flow from WhyNotTaken and the KeepDecision
 * into NotTakenWords and KeepReasonWords, and from there into the finished lines. File names,
 * folders and options pass through Shown on the way, while the system's words go in as they come.
 * No state is shared, so calls may come in any order.
 */
#include "sentences.h"

#include "library/library_format.h"
#include "library/printable_text.h"
#include "not_taken.h"

namespace sentences {

namespace {

// A name (of a file, a folder, an option) as every line shows it: as it
// is, but for control characters (C0 and DEL), which would move the cursor,
// clear the screen or split the line, and are written as \xHH instead.
std::string Shown(const std::string& name) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(name.size());
    for (char byte : name) {
        // The cast keeps a byte from 0x80 up out of the test below where char is signed: it would
        // be negative there and count as less than 0x20. The bytes of UTF-8 names beyond ASCII so
        // stay as they are.
        unsigned char c = static_cast<unsigned char>(byte);
        if (c < 0x20 || c == 0x7F) {
            // An escape byte, 0x1B, becomes the four characters \x1B: the high half gives 1, the
            // low half B. A backslash already in the name stays single, so Windows paths read as
            // usual.
            shown += "\\x";
            shown += kHexDigits[c >> 4];
            shown += kHexDigits[c & 0x0F];
        } else {
            shown += byte;
        }
    }
    return shown;
}

// The folder a run is in, which the system may fail to tell (a folder
// removed under it): "." then.
std::string ShownFolder(const std::string& folder) { return folder.empty() ? "." : Shown(folder); }

// Another program holds the file, so it cannot be replaced now. The
// system's words for that (a sharing violation, access denied) read as a
// question of permission; it is a question of waiting.
std::string HeldOpenWords(const std::string& systemWords) { return "another program has it open: " + systemWords; }

// Why a step of the replacement failed when another program held a file:
// the target (or the backup), or the temporary file `heldName` when it is
// not empty, which nobody would think of as the one held.
std::string HeldWords(const platform::ReplacementFailure& failure) {
    return failure.heldName.empty()
               ? HeldOpenWords(failure.why)
               : "another program has its temporary file " + Shown(failure.heldName) + " open: " + failure.why;
}

const char* NameOf(Program program) { return program == Program::Mtlmerge ? "mtlmerge" : "mtlinfo"; }

// "PROGRAM: TEXT", a line on stderr: each starts with the program's name.
std::string ProgramLine(Program program, const std::string& text) {
    // The text must come without a newline, since one is added here, and its names must have gone
    // through Shown before, as nothing is escaped at this point.
    return std::string(NameOf(program)) + ": " + text + "\n";
}

// The system's words, after a colon, when there are any.
std::string ReasonWords(const std::string& why) { return why.empty() ? "" : ": " + why; }

// "1 entry", "2 entries".
std::string CountedWords(size_t count, const char* singular, const char* plural) {
    // Only 1 takes the singular, so 0 gives "0 params".
    return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

// Lists how long each param's value is, not the values: {4, 16} gives "2 params (4, 16 bytes)",
// and an empty list gives "0 params" without parentheses.
std::string ParamsWords(const std::vector<int32_t>& valueLengths) {
    std::string text = CountedWords(valueLengths.size(), "param", "params");
    if (valueLengths.empty()) {
        return text;
    }
    text += " (";
    for (size_t k = 0; k < valueLengths.size(); ++k) {
        text += (k > 0 ? ", " : "") + std::to_string(valueLengths[k]);
    }
    // The unit stands once, after the last number, and is singular only for a lone 1: {1} ends in
    // "(1 byte)", {1, 1} in "(1, 1 bytes)".
    bool oneByte = valueLengths.size() == 1 && valueLengths[0] == 1;
    return text + (oneByte ? " byte)" : " bytes)");
}

// Same shape as ParamsWords, but the names go through QuotedAsWritten instead of Shown, as the
// entry's stored name does in EntryLine.
std::string TexturesWords(const std::vector<std::string>& names) {
    std::string text = CountedWords(names.size(), "texture", "textures");
    if (names.empty()) {
        return text;
    }
    text += " (";
    for (size_t k = 0; k < names.size(); ++k) {
        text += (k > 0 ? ", " : "") + QuotedAsWritten(names[k]);
    }
    return text + ")";
}

// Starts with a space and is empty for 0, so that LibraryLine can append it straight after its
// count.
std::string TrailingNoteWords(uint64_t trailing) {
    if (trailing == 0) {
        return "";
    }
    if (trailing == 1) {
        return " (1 byte after the last entry is ignored)";
    }
    return " (" + std::to_string(trailing) + " bytes after the last entry are ignored)";
}

// The line of a file the tool keeps beside default.mtl: what it is, and
// what `option` of mtlmerge would do with it, or why it would not.
std::string KeptFileLine(const std::string& name, const char* what, bool isLibrary, int64_t materials,
                         const char* option, const char* does, const std::string& defaultOnDisk,
                         const std::string& refusal) {
    // The count is read only for a library, so its value does not matter when isLibrary is false;
    // the cast to size_t expects it not to be negative.
    std::string line =
        Shown(name) + ": " + what +
        (isLibrary ? " of " + CountedWords(static_cast<size_t>(materials), "material", "materials") : "") +
        ", not merged; ";
    // An empty refusal means that the option would go ahead. Otherwise it holds words such as
    // KeepReasonWords gives, where "it" is default.mtl: "mtlmerge --restore would leave
    // default.mtl unchanged: it is read-only".
    if (refusal.empty()) {
        return line + "mtlmerge " + option + " " + does + "\n";
    }
    return line + "mtlmerge " + option + " would leave " + Shown(defaultOnDisk) + " unchanged: " + refusal + "\n";
}

}  // namespace

std::string EmptyLine() { return "\n"; }

std::string LibraryLine(const std::string& name, int64_t materials, uint64_t ignoredBytes) {
    return Shown(name) + ": " + std::to_string(materials) + " materials" + TrailingNoteWords(ignoredBytes) + "\n";
}

std::string MergeLine(size_t materials) { return "Merging libraries: " + std::to_string(materials) + " materials.\n"; }

// Each answer brings its article, to fit after "not a regular file but" and "skipped:". Unknown
// shares the last return with any value the switch does not list, so the result is never empty.
std::string KindWords(platform::EntryKind kind) {
    switch (kind) {
        case platform::EntryKind::RegularFile: return "a file";
        case platform::EntryKind::Folder: return "a folder";
        case platform::EntryKind::Fifo: return "a FIFO";
        case platform::EntryKind::Device: return "a device";
        case platform::EntryKind::Socket: return "a socket";
        case platform::EntryKind::Unknown: break;
    }
    return "an entry that cannot be examined";
}

// Follows WhyNotTaken, so the words and the reason cannot disagree. The file's name is left to the
// caller, and a file that is taken gives an empty string.
std::string NotTakenWords(const LibraryFile& file) {
    switch (WhyNotTaken(file)) {
        case NotTaken::No: break;
        case NotTaken::Missing:
        case NotTaken::NotRead:
            // Missing comes only from a file that was not opened, so an opened one here had a read
            // fail and its words are in readError; otherwise they are in openError.
            if (file.opened) {
                return file.readError;
            }
            return file.held ? HeldOpenWords(file.openError) : file.openError;
        case NotTaken::NotAFile: return "not a regular file but " + KindWords(file.notRegular);
        case NotTaken::NoLibrary:
        case NotTaken::BrokenRule: return DescribeRejection(file.verdict);
    }
    return "";
}

std::string WasNotReadLine(Program program, const std::string& name, const std::string& reason) {
    return ProgramLine(program, Shown(name) + " was not read: " + reason);
}

// A file that was read and rejected "was left out"; one that could not be opened or read, or is no
// regular file, "was not read". Meant for a file that is not taken: for NotTaken::No the default
// branch would give a line without a reason.
std::string NotTakenLine(Program program, const std::string& name, const LibraryFile& file) {
    switch (WhyNotTaken(file)) {
        case NotTaken::NoLibrary:
        case NotTaken::BrokenRule: return ProgramLine(program, Shown(name) + " was left out: " + NotTakenWords(file));
        default: return WasNotReadLine(program, name, NotTakenWords(file));
    }
}

namespace {

// Why a kept file (the backup, the original) named `name` serves not.
std::string KeptFileCannotBeReadWords(const std::string& name, const KeepDecision& decision) {
    // NotTakenWords adds the cause, so a backup that another program holds gives "default.mtl.bak
    // cannot be read: another program has it open: " and the system's words. This relies on
    // decision.found, which DecideKeptFile fills for these reasons.
    return Shown(name) + " cannot be read: " + NotTakenWords(decision.found);
}

std::string KeptFileNotALibraryWords(const std::string& name, const KeepDecision& decision) {
    return Shown(name) + " is not a valid material library (" + NotTakenWords(decision.found) + ")";
}

}  // namespace

// Worded to follow "left unchanged: ", with "it" for default.mtl. Each case reads only the fields
// the decision fills for its reason: found for what reading a file showed, systemWords for what
// the system said, and the backup's or the original's name. The switch has no default, so a
// compiler that checks enum switches can point out a new KeepReason that has no words yet; None
// gives an empty string.
std::string KeepReasonWords(const KeepDecision& decision) {
    switch (decision.reason) {
        case KeepReason::None: break;
        // DecideReading turns a default.mtl that is held into HeldOpen, so the cause told here is
        // another one: a failed open or read, or an entry that is no regular file.
        case KeepReason::CannotBeRead: return "it cannot be read: " + NotTakenWords(decision.found);
        case KeepReason::NotALibrary: return "it is not a valid material library, and the merge would destroy it";
        case KeepReason::TooManyMaterials:
            return std::to_string(decision.materials) + " materials are more than a library can hold (" +
                   std::to_string(library_format::kMaxMaterialCount) + ")";
        case KeepReason::CannotBeExamined: return "it cannot be examined: " + decision.systemWords;
        case KeepReason::NotRegularFile: return "it is not a regular file";
        case KeepReason::ReadOnly: return "it is read-only";
        case KeepReason::HeldOpen: return HeldOpenWords(decision.systemWords);
        case KeepReason::CannotBeWritten: return "it cannot be written: " + decision.systemWords;
        case KeepReason::BackupNotAFile: return "its backup " + Shown(decision.backupName) + " is not a regular file";
        case KeepReason::BackupReadOnly: return "its backup " + Shown(decision.backupName) + " is read-only";
        case KeepReason::NoBackup: return "there is no " + Shown(decision.backupName) + " to put back";
        case KeepReason::BackupCannotBeRead: return KeptFileCannotBeReadWords(decision.backupName, decision);
        case KeepReason::BackupNotALibrary: return KeptFileNotALibraryWords(decision.backupName, decision);
        case KeepReason::OriginalNotAFile:
            return "its original " + Shown(decision.originalName) + " is not a regular file";
        case KeepReason::OriginalCannotBeExamined:
            return "its original " + Shown(decision.originalName) + " cannot be examined: " + decision.systemWords;
        case KeepReason::NoOriginal: return "there is no " + Shown(decision.originalName) + " to rebuild from";
        case KeepReason::OriginalCannotBeRead: return KeptFileCannotBeReadWords(decision.originalName, decision);
        case KeepReason::OriginalNotALibrary: return KeptFileNotALibraryWords(decision.originalName, decision);
    }
    return "";
}

std::string CannotListFolderLine(Program program, const std::string& folder, const std::string& why) {
    return ProgramLine(program, "cannot list the folder " + ShownFolder(folder) + ": " + why);
}

// Uses Shown, not ShownFolder: an empty name is not turned into "." here, unlike in
// CannotListFolderLine.
std::string CannotEnterFolderLine(Program program, const std::string& folder, const std::string& why) {
    return ProgramLine(program, "cannot enter the folder " + Shown(folder) + ": " + why);
}

// The problem is a Words fragment whose names are already escaped: UnknownOptionWords("--foo") for
// mtlmerge gives "mtlmerge: unknown option --foo (see mtlmerge --help)".
std::string UsageErrorLine(Program program, const std::string& problem) {
    return ProgramLine(program, problem + " (see " + NameOf(program) + " --help)");
}

std::string VersionLine(Program program, const char* version) {
    return std::string(NameOf(program)) + " " + version + "\n";
}

// EndOfProgram writes this on standard error, since standard output is the stream that failed.
std::string OutputNotWrittenLine(Program program, const std::string& why) {
    return ProgramLine(program, "standard output could not be written: " + why);
}

// Ends in an empty line, which sets apart whatever is printed next.
std::string BannerLines() {
    return "Quellmar materials merger.\n"
           "Merges *.mtl files data in current folder into a single default.mtl file.\n\n";
}

// The program is fixed because mtlinfo never writes; it foretells the same with
// WouldBeLeftUnchangedLine, and both take their reason without a name or a newline.
std::string LeftUnchangedLine(const std::string& defaultOnDisk, const std::string& reason) {
    return ProgramLine(Program::Mtlmerge, Shown(defaultOnDisk) + " left unchanged: " + reason);
}

namespace {

// Why a replacement failed; `backupName` and `originalName`: where the
// replaced file was to be kept.
std::string ReplacementFailureWords(const platform::ReplacementFailure& failure, const std::string& backupName,
                                    const std::string& originalName) {
    const std::string taken = "every temporary name is taken";
    // Within a step the causes are tried in order: no free temporary name first, for which
    // failure.why is not used, then the narrower cause that has a flag, then the system's words
    // alone. Interrupted and TargetChanged do without the system's words.
    switch (failure.step) {
        case platform::ReplacementStep::CreateTemporary:
            return "cannot create a temporary file in its folder: " +
                   (failure.everyNameTaken      ? taken
                    : failure.permissionsNotSet ? "cannot set its permissions: " + failure.why
                                                : failure.why);
        case platform::ReplacementStep::Write: return "write failed: " + failure.why;
        // With targetBusy and no heldName this reads "cannot keep the old one as default.mtl.bak:
        // another program has it open: " and the system's words. With a heldName, HeldWords names
        // the temporary file instead, as "it" would point to the wrong one.
        case platform::ReplacementStep::Backup:
            return "cannot keep the old one as " + Shown(backupName) + ": " +
                   (failure.everyNameTaken ? taken
                    : failure.targetBusy   ? HeldWords(failure)
                                           : failure.why);
        case platform::ReplacementStep::Original:
            return "cannot keep the original as " + Shown(originalName) + ": " +
                   (failure.everyNameTaken ? taken
                    : failure.targetBusy   ? HeldWords(failure)
                                           : failure.why);
        case platform::ReplacementStep::Rename:
            return failure.targetBusy ? HeldWords(failure) : "cannot rename the temporary file over it: " + failure.why;
        case platform::ReplacementStep::Interrupted: return "interrupted";
        case platform::ReplacementStep::TargetChanged: return "another program changed it during the run";
    }
    // Reached only by a step the switch does not list.
    return failure.why;
}

}  // namespace

std::string ReplacementFailedLine(const std::string& defaultOnDisk, const std::string& backupName,
                                  const std::string& originalName, const platform::ReplacementFailure& failure) {
    // This flag decides what may be said, whichever step failed: once the file has been replaced,
    // "left unchanged" would be false, and the user needs to know where the other file ended up.
    if (!failure.replacedAnyway) {
        return LeftUnchangedLine(defaultOnDisk, ReplacementFailureWords(failure, backupName, originalName));
    }
    // Where the other file is, and the system's words, but for a line made
    // before it was known.
    const std::string whereItIs = failure.keptAs.empty() ? "" : "; it is in " + Shown(failure.keptAs);
    // The file that lost its place here is the other program's newer one, not the default.mtl the
    // run began with, so this line must not call it the old one.
    if (failure.step == platform::ReplacementStep::TargetChanged) {
        return ProgramLine(Program::Mtlmerge,
                           Shown(defaultOnDisk) +
                               " was replaced, but another program had changed it during the run, and what it had "
                               "put there could not be put back" +
                               ReasonWords(failure.why) + whereItIs);
    }
    // Every other step is told as a backup that could not be kept. With why "access denied" and
    // keptAs "x.tmp" the line ends "could not be kept as default.mtl.bak: access denied; it is in
    // x.tmp", and either part drops out when it is empty. A further step that can end with
    // replacedAnyway would need a branch of its own.
    return ProgramLine(Program::Mtlmerge, Shown(defaultOnDisk) +
                                              " was replaced, but the old one could not be kept as " +
                                              Shown(backupName) + ReasonWords(failure.why) + whereItIs);
}

// With no words from the system and the file not held, ReasonWords adds nothing and the line ends
// at "removed"; for a held file HeldOpenWords always gives it something to add.
std::string TemporaryFileStaysLine(const platform::LeftBehind& file) {
    // Without its name only where there was not the memory for it.
    return ProgramLine(
        Program::Mtlmerge,
        (file.name.empty() ? std::string("a temporary file") : "the temporary file " + Shown(file.name)) +
            " could not be removed" + ReasonWords(file.held ? HeldOpenWords(file.why) : file.why));
}

std::string WaitingForAnotherRunLine(const std::string& folder) {
    return ProgramLine(Program::Mtlmerge, "waiting for another run in " + ShownFolder(folder) + " to end");
}

// The noun, both verbs and the pronoun follow the count: 1 gives "1 material of the replaced
// default.mtl is in no library here and was dropped; mtlmerge --restore puts it back."
// MaterialsDropped gives such a count, with each identifier counted once.
std::string DroppedLine(size_t materials, const std::string& defaultOnDisk) {
    const bool one = materials == 1;
    return std::to_string(materials) + (one ? " material" : " materials") + " of the replaced " + Shown(defaultOnDisk) +
           (one ? " is" : " are") + " in no library here and " + (one ? "was" : "were") +
           " dropped; mtlmerge --restore puts " + (one ? "it" : "them") + " back.\n";
}

// The longer ending tells that the backup's name now holds the replaced file, so that a second
// restore would undo this one. It is true only if that file was kept, which by
// KeepDecision::keepsOld a missing or empty default.mtl is not; the line then stops after the
// count.
std::string RestoredLine(const std::string& defaultOnDisk, const std::string& backupName, int64_t materials,
                         bool oldOneKept) {
    return Shown(defaultOnDisk) + " restored from " + Shown(backupName) + " (" + std::to_string(materials) +
           (materials == 1 ? " material)" : " materials)") +
           (oldOneKept ? "; the replaced file is now " + Shown(backupName) + ".\n" : ".\n");
}

// Fits only where neither file was touched, the backup included, since it says that nothing was
// changed.
std::string AlreadyWhatTheBackupHoldsLine(const std::string& defaultOnDisk, const std::string& backupName) {
    return Shown(defaultOnDisk) + " already holds what " + Shown(backupName) + " holds; nothing was changed.\n";
}

std::string InterruptedLine(const std::string& defaultOnDisk) {
    return LeftUnchangedLine(defaultOnDisk, "interrupted");
}

// Not a LeftUnchangedLine, because the new file is already in place. A rename is sure to last only
// once the folder itself has reached the disk, hence the warning about a crash.
std::string FolderNotSyncedLine(const std::string& defaultOnDisk, const std::string& why) {
    return ProgramLine(Program::Mtlmerge,
                       Shown(defaultOnDisk) +
                           " was replaced, but the folder could not be synced, so the change may not survive a crash" +
                           ReasonWords(why));
}

std::string AnotherRunIsUsingTheFolderWords() { return "another run is using the folder"; }

std::string CannotLockTheFolderWords(const std::string& why) { return "cannot lock the folder: " + why; }

// With withDefault set, libraryFiles must not count default.mtl, as the words say "besides
// default.mtl". For 3 such files and an empty folder name: "Nothing was merged: none of the 3
// libraries besides default.mtl in . could be read; mtlinfo says why." With 0 no file failed, so
// mtlinfo is not mentioned.
std::string NothingMergedLine(size_t libraryFiles, bool withDefault, const std::string& folder) {
    const std::string besides = withDefault ? " besides default.mtl" : "";
    if (libraryFiles == 0) {
        return withDefault ? "Nothing was merged: no library besides default.mtl in " + ShownFolder(folder) + ".\n"
                           : "Nothing was merged: no material library in " + ShownFolder(folder) + ".\n";
    }
    if (libraryFiles == 1) {
        return "Nothing was merged: the library" + besides + " in " + ShownFolder(folder) +
               " could not be read; mtlinfo says why.\n";
    }
    return "Nothing was merged: none of the " + std::to_string(libraryFiles) + " libraries" + besides + " in " +
           ShownFolder(folder) + " could be read; mtlinfo says why.\n";
}

// The file names here are in their usual spelling, while other lines take the name found on disk.
// What this text promises is decided elsewhere, such as the original that is made once and then
// kept (DecideReplacement), so a change there has to be made here too.
std::string MergeHelpLines() {
    return "Usage: mtlmerge                     merge the libraries here into default.mtl\n"
           "       mtlmerge FOLDER              the same in FOLDER (or one dropped on it)\n"
           "       mtlmerge --restore [FOLDER]  put default.mtl.bak back as default.mtl\n"
           "       mtlmerge --rebuild [FOLDER]  merge default.mtl.orig with the libraries here\n"
           "       mtlmerge --help (or -h, /?) | --version\n"
           "\n"
           "mtlmerge merges a folder: drop the folder that holds the packs onto it, not\n"
           "the packs. On Windows the options may also be written /restore, /rebuild,\n"
           "/help, /h and /version, in any letter case; -- ends the options, so that\n"
           "\"mtlmerge -- /restore\" names a folder.\n"
           "default.mtl is read first, then every other *.mtl file in the order an NTFS\n"
           "folder lists it; a material read later replaces one read earlier. default.mtl\n"
           "is rewritten when at least one other library was read and the result differs.\n"
           "The default.mtl it replaces is kept as default.mtl.bak, and the first merge\n"
           "that replaces it also keeps it as default.mtl.orig, the original, which no\n"
           "later run changes; nothing else is written.\n"
           "Two ways back: --restore puts default.mtl.bak back and keeps the default.mtl\n"
           "it replaces as the new default.mtl.bak, so a second --restore undoes the\n"
           "first; --rebuild merges default.mtl.orig with the libraries there now, so the\n"
           "materials of a pack whose file is gone go too.\n"
           "Exit status: 0 when everything was done, 1 when something was not (a library\n"
           "not read, default.mtl left unchanged: standard error says what), 2 for a\n"
           "usage error (nothing is touched).\n";
}

std::string OneFolderAtATimeWords(size_t folders) {
    return "one folder at a time, but " + std::to_string(folders) + " were given";
}

std::string FolderAfterDashDashWords() { return "-- must be followed by a folder"; }

std::string MustComeFirstWords(const std::string& option) { return Shown(option) + " must come first"; }

std::string GivenTwiceWords(const std::string& option) { return Shown(option) + " is given twice"; }

// Expects at least one file. A single one is named, as in "a.mtl is a file, but mtlmerge merges a
// whole folder"; of several only the number is given, which keeps the line short when a whole
// selection is dropped.
std::string MergesAFolderLine(const std::vector<std::string>& files) {
    const std::string given =
        files.size() == 1 ? Shown(files[0]) + " is a file" : std::to_string(files.size()) + " files were given";
    return ProgramLine(Program::Mtlmerge, given +
                                              ", but mtlmerge merges a whole folder: drop the folder that holds the "
                                              "packs onto mtlmerge, or start mtlmerge in that folder");
}

// Starts with a newline to stand apart from the report and ends without one, so that the cursor
// stays behind the prompt. EndOfProgram builds it inside its try, since making the string may
// itself run out of memory.
std::string KeyPromptLine() { return "\nPress any key to close this window."; }

// Building this line allocates too, so it can throw std::bad_alloc once more, and the caller has
// to be ready for that.
std::string OutOfMemoryLine(const std::string& defaultOnDisk) {
    return LeftUnchangedLine(defaultOnDisk, "out of memory");
}

// Has no program name in front, unlike NotTakenLine, which words the same event as a message for
// stderr.
std::string LeftOutLine(const std::string& name, const std::string& reason) {
    return Shown(name) + ": left out: " + reason + "\n";
}

std::string PassedOverLine(const std::string& name, const std::string& reason) {
    return Shown(name) + ": passed over: " + reason + "\n";
}

std::string SkippedLine(const std::string& name, platform::EntryKind kind) {
    return Shown(name) + ": skipped: " + KindWords(kind) + "\n";
}

std::string NothingWouldBeWrittenLine() {
    return "No library besides default.mtl would be read, so nothing would be written.\n";
}

// Where letter case counts in file names, a folder can hold both default.mtl and, say,
// DEFAULT.MTL. Only the one given as defaultOnDisk is used, and these words tell why the other is
// not.
std::string OtherSpellingWords(const std::string& defaultOnDisk) {
    return "another spelling of default.mtl; only " + Shown(defaultOnDisk) + " is read and written";
}

std::string OtherSpellingLine(const std::string& name, const std::string& defaultOnDisk) {
    return Shown(name) + ": skipped: " + OtherSpellingWords(defaultOnDisk) + "\n";
}

// KeepReasonWords gives the empty refusal for KeepReason::None. A backup of 12 materials then
// reads "default.mtl.bak: a backup of 12 materials, not merged; mtlmerge --restore puts it back".
std::string BackupLine(const std::string& backupName, bool isLibrary, int64_t materials,
                       const std::string& defaultOnDisk, const std::string& refusal) {
    return KeptFileLine(backupName, "a backup", isLibrary, materials, "--restore", "puts it back", defaultOnDisk,
                        refusal);
}

std::string OriginalLine(const std::string& originalName, bool isLibrary, int64_t materials,
                         const std::string& defaultOnDisk, const std::string& refusal) {
    return KeptFileLine(originalName, "the original", isLibrary, materials, "--rebuild", "merges from it",
                        defaultOnDisk, refusal);
}

// A rebuild starts from the original, and a merge makes an original only where none exists
// (DecideReplacement). After a game update the one kept would still be from before it, and a
// rebuild would drop what the update added; hence the advice to remove it.
std::string RebuildWouldDropLine(size_t materials, const std::string& defaultOnDisk, const std::string& originalName) {
    const bool one = materials == 1;
    return "mtlmerge --rebuild would drop " + std::to_string(materials) + (one ? " material" : " materials") + " of " +
           Shown(defaultOnDisk) + " that no library here holds; after a game update has replaced " +
           Shown(defaultOnDisk) + ", remove " + Shown(originalName) +
           " so that the next merge keeps the new one as the original.\n";
}

std::string WouldBeLeftUnchangedLine(const std::string& defaultOnDisk, const std::string& reason) {
    return Shown(defaultOnDisk) + " would be left unchanged: " + reason + "\n";
}

std::string AlreadyUpToDateLine(const std::string& defaultOnDisk) {
    return Shown(defaultOnDisk) + " is already up to date: mtlmerge would write nothing.\n";
}

// Entries are numbered from 1 here, as 0 stands for an entry that no other replaces. With lengths
// {4, 16}, no textures and 7, the line ends ", 2 params (4, 16 bytes), 0 textures; replaced by
// entry 7".
std::string EntryLine(uint64_t id, const std::string& storedName, const std::vector<int32_t>& valueLengths,
                      const std::vector<std::string>& textureNames, size_t replacedByEntry) {
    std::string line = HexId(id) + " " + QuotedAsWritten(storedName) + ", " + ParamsWords(valueLengths) + ", " +
                       TexturesWords(textureNames);
    if (replacedByEntry != 0) {
        line += "; replaced by entry " + std::to_string(replacedByEntry);
    }
    return line + "\n";
}

// Keeps the order it is given and takes the winner from wins without working it out: entry 3 of
// default.mtl and a winning entry 1 of a.mtl give "default.mtl (entry 3), a.mtl (entry 1, wins)"
// after the id. With no definitions only the id and its colon are left.
std::string ConflictLine(uint64_t id, const std::vector<Definition>& definitions) {
    std::string line = HexId(id) + ":";
    for (size_t k = 0; k < definitions.size(); ++k) {
        line += (k > 0 ? ", " : " ") + Shown(definitions[k].library) + " (entry " +
                std::to_string(definitions[k].entry) + (definitions[k].wins ? ", wins)" : ")");
    }
    return line + "\n";
}

// Only "entry" changes with its number; the words after the other counts fit 1 as well as 2. The
// counts are printed as given, with no check that they add up.
std::string EffectLine(const std::string& name, size_t entries, size_t fresh, size_t replacing, size_t replacedLater) {
    return Shown(name) + ": " + CountedWords(entries, "entry", "entries") + ", " + std::to_string(fresh) + " new, " +
           std::to_string(replacing) + " replacing an earlier definition, " + std::to_string(replacedLater) +
           " replaced by a later library\n";
}

std::string NoIdDefinedTwiceLine() { return "No id is defined more than once.\n"; }

std::string NoLibraryWouldBeReadLine() { return "No library would be read.\n"; }

// The exit statuses told here have to agree with MergeNamesIt: a text .mtl is NoLibrary, which it
// does not name, so the status can stay 0, while a library that breaks a rule is named and makes
// it 1.
std::string MtlinfoHelpLines() {
    return "Usage: mtlinfo [--json]                how mtlmerge would read the libraries of this folder\n"
           "       mtlinfo [--json] FOLDER         the same in FOLDER (or one dropped on it)\n"
           "       mtlinfo [--json] FILE...        whether mtlmerge would read each file, and if not, why\n"
           "       mtlinfo [--json] --list FILE    the entries of one library, in file order\n"
           "       mtlinfo [--json] --conflicts [FOLDER]\n"
           "                                       which library wins each id defined more than once\n"
           "       mtlinfo --help (or -h, /?) | --version\n"
           "\n"
           "--json writes the same as one JSON document in UTF-8, for programs.\n"
           "On Windows the options may also be written /list, /conflicts, /json, /help,\n"
           "/h and /version, in any letter case; -- ends the options.\n"
           "mtlinfo only reads; it never writes or creates a file.\n"
           "Exit status: the one mtlmerge would end with: 0 when it would do everything\n"
           "(a text .mtl passed over too), 1 when it would name something on standard\n"
           "error (a library left out or not read, default.mtl left unchanged) or the\n"
           "folder cannot be listed, 2 for a usage error.\n";
}

std::string TakesNoOtherArgumentWords(const std::string& option) { return Shown(option) + " takes no other argument"; }

// The conversion to std::string is needed because two C strings cannot be added. The noun is put
// in unescaped, so it should be the program's own word, such as "file", and not an argument.
std::string EmptyArgumentWords(const char* what) { return std::string("an empty argument names no ") + what; }

std::string ConflictsLooksAtAFolderLine(const std::string& file) {
    return ProgramLine(Program::Mtlinfo, Shown(file) +
                                             " is a file, but --conflicts looks at a whole folder: name the folder "
                                             "that holds the packs, or start mtlinfo in it");
}

std::string TakesOneFileNameWords(const std::string& option) { return Shown(option) + " takes one file name"; }

// Meant for a pattern that matched several files, as the plural is fixed: "--list takes one file
// name, but *.mtl names 3 files".
std::string PatternNamesMoreThanOneWords(const std::string& option, const std::string& pattern, size_t files) {
    return TakesOneFileNameWords(option) + ", but " + Shown(pattern) + " names " + std::to_string(files) + " files";
}

std::string CannotFollowFileNamesWords(const std::string& option) {
    return Shown(option) + " cannot follow file names";
}

std::string NotTogetherWords(const std::string& option, const std::string& other) {
    return Shown(option) + " and " + Shown(other) + " cannot be given together";
}

std::string UnknownOptionWords(const std::string& option) { return "unknown option " + Shown(option); }

std::string FileNamesAfterDashDashWords() { return "-- must be followed by file names"; }

// Unlike OutOfMemoryLine it says nothing of default.mtl, which mtlinfo does not change in the
// first place.
std::string MtlinfoOutOfMemoryLine() { return ProgramLine(Program::Mtlinfo, "out of memory"); }

}  // namespace sentences
