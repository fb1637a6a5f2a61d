/*
 * Judges each given file in turn and reports its verdict, as text or as one object in a JSON
 * array, while remembering whether any verdict leaves its library out.
 */
#include "chunked_output.h"
#include "exit_status.h"
#include "folder/judged_library.h"
#include "json_writer.h"
#include "modes.h"
#include "verdicts.h"

int CheckFiles(const std::vector<std::string>& files, bool json) {
    bool anyLeftOut = false;
    ChunkedOutput out(json);
    JsonWriter writer(out);
    if (json) {
        writer.BeginDocument();
        writer.Key("files");
        writer.BeginArray();
    }
    for (const std::string& file : files) {
        JudgedLibrary library = JudgeLibrary(file.c_str());
        Verdict verdict = VerdictOf(library);
        anyLeftOut = anyLeftOut || LeavesOut(verdict);
        if (json) {
            writer.BeginObject(JsonWriter::OneLine);
            WriteVerdictFields(writer, file, library, verdict);
            writer.EndObject();
        } else {
            SayVerdict(out, file, library, verdict);
        }
    }
    // Closed in the reverse order of opening, as Finish requires. With no files the array comes
    // out empty, and the document is still complete.
    if (json) {
        writer.EndArray();
        writer.EndObject();
        writer.Finish();
    }
    return anyLeftOut ? kLibraryLeftOut : kEveryLibraryRead;
}
