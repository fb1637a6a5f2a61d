#pragma once

// Merges every material library of the current folder into its default.mtl
// and returns the exit status. `sayWhyNothingWasMerged`: a run that merges
// nothing says so and names the folder, for a window that would otherwise
// show only the banner before it closes.
int RunMerge(bool sayWhyNothingWasMerged = false);

// Merges default.mtl.orig, the folder's original, with the other libraries
// of the current folder, instead of default.mtl, and replaces default.mtl
// with that as a merge does; says how many materials of the replaced
// default.mtl are dropped. Returns the exit status: 1 with one line on
// stderr, nothing changed, when there is no original, or it cannot be read,
// or is not a valid library.
int RebuildFromOriginal();
