#pragma once

// Why a library file is not taken, for both programs: the one reading of a
// LibraryFile that the lines of mtlmerge and mtlinfo, their exit statuses
// and the decisions about default.mtl, its backup and its original go by.
// The words for each are sentences::NotTakenWords.

#include "engine/library_file.h"

enum class NotTaken {
    No,          // it is taken: a library the merge reads
    Missing,     // nothing has its name
    NotAFile,    // it is no regular file (notRegular says what), as entries of a folder that are none
    NotRead,     // it is there, but it could not be opened (another program holds it, say) or read
    NoLibrary,   // it holds no material library at all, not even the magic (a text file, an empty file)
    BrokenRule,  // a material library that breaks a rule of the check: the verdict says which, and where
};

NotTaken WhyNotTaken(const LibraryFile& file);

// Whether the merge names it on stderr, in its place among the libraries'
// lines, which makes its exit status 1: a library that breaks a rule, and
// one besides default.mtl that could not be read (or was listed, and gone
// when it was opened). What is no file and what is no material library are passed over in
// silence, as a folder that holds other programs' files has them. Of
// default.mtl the other reasons are the refusal's, should a merge follow.
bool MergeNamesIt(NotTaken why, bool isDefault);
