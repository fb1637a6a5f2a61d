/*
 * Builds the finished text line for a judged library or a skipped folder entry and returns it;
 * printing is left to the caller.
 */
#include "verdict_line.h"

namespace {

// Starts with a space because it is appended straight after "materials"; zero trailing bytes give
// an empty string, so the line stays unchanged.
std::string TrailingNote(size_t trailing) {
    if (trailing == 0) {
        return "";
    }
    if (trailing == 1) {
        return " (1 byte after the last entry is ignored)";
    }
    return " (" + std::to_string(trailing) + " bytes after the last entry are ignored)";
}

}  // namespace

std::string VerdictLine(const std::string& shownName, const JudgedLibrary& library) {
    if (!library.opened) {
        return shownName + ": left out: " + library.unreadable + "\n";
    }
    // Looked at only once the file is known to have opened.
    if (!library.verdict.accepted) {
        return shownName + ": left out: " + DescribeRejection(library.verdict) + "\n";
    }
    // The count as the header stores it, as the merge prints it.
    return shownName + ": " + std::to_string(library.verdict.header.materialCount) + " materials" +
           TrailingNote(library.verdict.TrailingBytes()) + "\n";
}

std::string SkippedLine(const std::string& name, platform::EntryKind kind) {
    return name + ": skipped: " + platform::DescribeKind(kind) + "\n";
}
