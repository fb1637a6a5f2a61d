#pragma once

// Puts default.mtl.bak of the current folder back as its default.mtl,
// keeping the default.mtl it replaces as the new default.mtl.bak, and
// returns the exit status (merge_status.h): 1 with one line on stderr when
// there is no backup, it is not a valid library, or default.mtl may not be
// replaced; nothing is then changed.
int RestoreBackup();
