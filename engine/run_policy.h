#pragma once

// Every knob of a run, in one place. A run takes them as they are here;
// tests and benchmarks may set others. The figures they were chosen by are
// in docs/performance.md.

#include <cstddef>
#include <cstdint>

struct RunPolicy {
    // The one buffer every library is read into, a piece at a time (an
    // entry larger than a piece grows it to hold the entry). Once the
    // reading is done it is the sort's room and holds the blocks written:
    // memory whose pages are there already. The size of a piece made no
    // difference to the reading from 128 KiB to 2 MiB.
    size_t readBufferBytes = size_t{2} << 20;
    // The winners' copies go to blocks of memory whose pages are made ready
    // this far ahead of the copies, in one go each time, instead of one
    // fault per page.
    size_t readyAheadBytes = size_t{2} << 20;
    // The merged library goes to the file in writes of this size...
    size_t writeBlockBytes = size_t{1} << 20;
    // ...and every this many bytes the system is told to start putting what
    // is written on the disk, so that the flush at the end waits for less.
    uint64_t writebackBytes = uint64_t{4} << 20;
    // From this much memory held on, it is given back on a thread of its
    // own while the file is flushed to disk: less, and starting a thread
    // costs more than the freeing.
    size_t givenBackAsideFrom = size_t{4} << 20;
    // Room made at the start for this many materials in the merge rule's
    // table and the list of winners: as many as a library holds, so that
    // neither grows in a merge that can be written. It costs address space
    // only until it is used.
    size_t materialsRoom = 65536;
    // How far ahead an offer to the merge rule, and the writing of the
    // winners, fetch what they will look at into the cache, in entries.
    size_t lookAhead = 8;
};
