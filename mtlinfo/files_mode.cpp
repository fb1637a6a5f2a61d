#include "chunked_output.h"
#include "engine/library_judge.h"
#include "exit_status.h"
#include "folder/not_taken.h"
#include "json_writer.h"
#include "modes.h"
#include "verdicts.h"

int CheckFiles(const std::vector<std::string>& files, bool json) {
    bool anyNamed = false;
    ChunkedOutput out(json);
    JsonWriter writer(out);
    if (json) {
        writer.BeginDocument();
        writer.Key("files");
        writer.BeginArray();
    }
    for (const std::string& name : files) {
        // Each as a library of a folder, as the merge would read it there.
        const LibraryFile file = CheckLibraryFile(name);
        anyNamed = anyNamed || MergeNamesIt(WhyNotTaken(file), false);
        if (json) {
            writer.BeginObject(JsonWriter::OneLine);
            WriteLibraryFields(writer, name, file);
            writer.EndObject();
        } else {
            SayLibrary(out, name, file);
        }
    }
    if (json) {
        writer.EndArray();
        writer.EndObject();
        writer.Finish();
    }
    return anyNamed ? kSomethingWouldNotBeDone : kAllWouldBeDone;
}
