#pragma once

// The safe replacement, written once over the backend's primitives.
// ReplaceFile (replacement.h) runs it on the system's backend; tests run it
// on a backend of their own to see each step.

#include <string>

#include "backend.h"
#include "replacement.h"

namespace platform {

// ReplaceFile on the given backend.
ReplacementOutcome ReplaceFileWith(Backend& backend, const Replacement& replacement, ReplacementFailure& failure);

// ExamineReplacementTarget on the given backend.
bool ExamineReplacementTargetWith(Backend& backend, const std::string& path, ReplacementTarget& target,
                                  std::string& why, bool waitWhileHeld);

// "<path>.<pid>-<attempt>.tmp": beside the target, and ending in ".tmp" so
// that no "*.mtl" search finds it. The new file is a temporary of the target
// ("default.mtl.<pid>-<n>.tmp"), the second name of the file kept one of the
// backup ("default.mtl.bak.<pid>-<n>.tmp") and the original being made one
// of the original ("default.mtl.orig.<pid>-<n>.tmp"), so that whoever finds
// one a killed run left knows which it is.
std::string TemporaryName(const std::string& path, unsigned long processId, unsigned attempt);

// "<path>.<pid>-<attempt>.other": where another program's file that came out
// of the target's place, and could not go back, is set aside. No temporary
// name, so that no later run's clearing of what killed runs left removes it.
std::string SetAsideName(const std::string& path, unsigned long processId, unsigned attempt);

// Whether `name` is a temporary name of `path`, exactly as TemporaryName
// makes them, and if so of which process.
bool IsTemporaryName(const std::string& name, const std::string& path, unsigned long& processId);

// The folder that holds `path`: what comes before the last separator, or "."
// for a bare name.
std::string FolderOf(const std::string& path);

}  // namespace platform
