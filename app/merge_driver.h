#pragma once

// Merges every material library of the current folder into its default.mtl
// and returns the exit status: 0, or 1 when default.mtl had to be written and
// could not be. The arguments are not read.
int RunMerge(int argc, char** argv);
