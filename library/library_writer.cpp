/*
 * Encodes the map through a sink, flushed before its failure state is read.
 */
#include "library_writer.h"

#include "library_encoding.h"

bool WriteMaterialLibrary(FILE* file, MaterialMap& map) {
    StreamSink sink(file);
    EncodeLibrary(sink, map);
    sink.Flush();
    return !sink.Failed();
}
