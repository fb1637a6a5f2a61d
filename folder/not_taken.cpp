/*
 * Sorts what opening, reading and checking a library file found into one NotTaken reason, and says
 * which reasons the merge names on stderr.
 */
#include "not_taken.h"

NotTaken WhyNotTaken(const LibraryFile& file) {
    if (file.Accepted()) {
        return NotTaken::No;
    }
    if (!file.opened) {
        return file.missing                                          ? NotTaken::Missing
               : file.notRegular != platform::EntryKind::RegularFile ? NotTaken::NotAFile
                                                                     : NotTaken::NotRead;
    }
    if (!file.readError.empty()) {
        return NotTaken::NotRead;
    }
    // The verdict is consulted only after a failed open and a failed read are ruled out, each
    // having returned its own reason.
    return file.verdict.header.broken == HeaderRule::Magic ? NotTaken::NoLibrary : NotTaken::BrokenRule;
}

bool MergeNamesIt(NotTaken why, bool isDefault) {
    switch (why) {
        case NotTaken::BrokenRule: return true;
        case NotTaken::Missing:
        case NotTaken::NotRead: return !isDefault;
        case NotTaken::No:
        case NotTaken::NotAFile:
        case NotTaken::NoLibrary: break;
    }
    return false;
}
