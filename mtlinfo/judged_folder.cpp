/*
 * Turns a folder scan into the list of libraries the folder modes work from, and words each entry
 * as a text line or JSON fields. JudgeFolder puts default.mtl first, then its other spellings,
 * then the remaining files in scan order. Callers take that order as the reading order, in which a
 * later definition of an id replaces an earlier one, so reordering the list would change the
 * forecast.
 */
#include "judged_folder.h"

#include "engine/library_judge.h"
#include "exit_status.h"
#include "folder/not_taken.h"
#include "folder/sentences.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "verdicts.h"

bool FolderLibrary::Named() const { return !otherSpelling && MergeNamesIt(WhyNotTaken(file), isDefault); }

std::vector<FolderLibrary> JudgeFolder(const FolderScan& scan, LibraryFile& defaultFile) {
    std::vector<FolderLibrary> libraries;
    FolderLibrary shown;
    shown.shownName = FolderScan::kDefaultName;
    shown.isDefault = true;
    shown.readByTheMerge = true;
    shown.file = CheckLibraryFile(scan.defaultOnDisk, &shown.entries);
    // Copied before the move below, and also when the file is missing, so that the caller knows
    // the state of default.mtl even if the list has no entry for it.
    defaultFile = shown.file;
    // A missing default.mtl is no entry of the folder: the merge starts empty.
    if (!shown.file.missing) {
        libraries.push_back(std::move(shown));
    }
    // On a case-sensitive folder, DEFAULT.MTL beside default.mtl: the merge
    // neither reads it nor writes it.
    for (const platform::DirectoryEntry& entry : scan.defaultSpellings) {
        // The spelling that was checked above is in this list too, and must not be listed twice.
        if (entry.name != scan.defaultOnDisk) {
            FolderLibrary listed;
            listed.shownName = entry.name;
            // Its file is not checked and the file field says nothing about it, so callers test
            // otherSpelling before they look at file.
            listed.otherSpelling = true;
            libraries.push_back(std::move(listed));
        }
    }
    for (const platform::DirectoryEntry& entry : scan.others) {
        FolderLibrary listed;
        listed.shownName = entry.name;
        listed.readByTheMerge = entry.ReadAsFile();
        if (listed.readByTheMerge) {
            listed.file = CheckLibraryFile(entry.name, &listed.entries);
        } else {
            // What cannot be read as a file is not opened. Its kind is recorded instead, for the
            // verdict to go by.
            listed.file.notRegular = entry.kind;
        }
        libraries.push_back(std::move(listed));
    }
    return libraries;
}

void SayFolderLibrary(ChunkedOutput& out, const FolderLibrary& listed, const std::string& defaultOnDisk) {
    if (listed.otherSpelling) {
        out.Add(sentences::OtherSpellingLine(listed.shownName, defaultOnDisk));
    } else {
        SayLibrary(out, listed.shownName, listed.file);
    }
}

void WriteFolderLibraryFields(JsonWriter& json, const FolderLibrary& listed, const std::string& defaultOnDisk) {
    if (listed.otherSpelling) {
        WriteSkippedFields(json, listed.shownName, sentences::OtherSpellingWords(defaultOnDisk));
    } else {
        WriteLibraryFields(json, listed.shownName, listed.file);
    }
}

int CannotListFolder(const FolderScan& scan) {
    platform::WriteError(
        sentences::CannotListFolderLine(sentences::Program::Mtlinfo, platform::CurrentFolder(), scan.listingError));
    return kSomethingWouldNotBeDone;
}
