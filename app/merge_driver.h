#pragma once

// Merges every material library of the current folder into its default.mtl
// and returns the exit status: 0, or 1 when default.mtl had to be written and
// was not (stderr says why).
int RunMerge();
