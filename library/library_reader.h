#pragma once

// Reading library entries into records. A library is checked first
// (library_check.h); only entries known to fit are applied, and of those only
// the one the merge rule (merge_rule.h) says is written for its identifier,
// filling the record of that identifier completely (reset first when an
// earlier library held it).

#include <cstddef>
#include <cstdint>

#include "material.h"

// Fills `material` from the entry at the start of [bytes, bytes + available),
// which the check has accepted: its id, name, blocks, parameters and
// textures. The lists are resized to the entry's counts, so their surplus
// elements keep their storage.
void ApplyEntry(const unsigned char* bytes, size_t available, Material& material);

// The map's record for `id`, reset when the map held it already, inserted
// when it did not; its `id` is set.
Material& RecordFor(MaterialMap& map, uint64_t id);

// Merges the library held in `bytes` into `map` on the calling thread: the
// plain reader, the model of a merge. True when it is accepted;
// `materialCount` then holds the header's count as stored. On false the map
// is exactly as it was: the whole library is checked before the first entry
// is applied.
bool MergeLibraryBytes(MaterialMap& map, const unsigned char* bytes, size_t size, int32_t& materialCount);
