#pragma once

#include <string>

// Saying that a run ran out of memory must not need memory: the line is made
// before the run starts, while there is some.

// Makes the line for default.mtl as the folder spells it, unless it was
// made for that spelling already (the usual one is made before main). Keeps
// the line it had when there is not the memory for a new one.
void ReadyOutOfMemoryLine(const std::string& defaultOnDisk) noexcept;

// Writes `mtlmerge: <default.mtl> left unchanged: out of memory` on stderr.
void SayOutOfMemory() noexcept;
