#pragma once

// Every service the tools need from the operating system, each behind a
// header of its own; this one includes them all. What is the same everywhere
// (listing order, name matching, the steps of a safe replacement, the waits)
// is written once over one backend interface (backend.h); each system
// implements that and the rest in files of its own, so no platform test
// leaks into the merge logic. Names are UTF-8 throughout; a backend converts
// them to what its system speaks.

#include "command_line.h"    // arguments, the working folder
#include "console.h"         // standard output and error, the console window
#include "files.h"           // opening and reading files, which file a name is
#include "folder_listing.h"  // the entries of a folder in NTFS order
#include "folder_lock.h"     // runs on one folder take turns
#include "names.h"           // NTFS name order and matching
#include "pages.h"           // memory made ready ahead, a file's writeback started
#include "replacement.h"     // the safe replacement of a file
#include "threads.h"         // helper threads
