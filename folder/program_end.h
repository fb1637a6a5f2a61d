#pragma once

#include "folder/sentences.h"

// How both programs end, once their work is done or given up: the report is
// part of the work, so standard output that did not reach its reader is said
// on standard error, and a run that did everything (`done`) ends with
// `notDone` instead; then the console's last prompt. What was done stays
// done. Needs no memory it does not have: running out there only leaves the
// line or the prompt unsaid. Returns the exit status.
int EndOfProgram(sentences::Program program, int status, int done, int notDone) noexcept;
