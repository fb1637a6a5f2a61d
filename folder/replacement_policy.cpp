#include "replacement_policy.h"

#include "library/library_format.h"

TargetExamination ExamineTarget(const std::string& path) {
    TargetExamination examination;
    examination.examined = platform::ExamineReplacementTarget(path, examination.target, examination.why);
    return examination;
}

KeepDecision DecideReplacement(const DefaultLibraryState& read, size_t materials, const TargetExamination& target) {
    KeepDecision decision;
    if (!read.accepted && !read.missing) {
        if (!read.opened) {
            decision.reason = KeepReason::CannotBeRead;
            decision.notRegular = read.notRegular;
            decision.systemWords = read.openError;
            return decision;
        }
        if (!read.readError.empty()) {
            decision.reason = KeepReason::CannotBeRead;
            decision.systemWords = read.readError;
            return decision;
        }
        if (read.size != 0) {
            decision.reason = KeepReason::NotALibrary;
            return decision;
        }
    }
    if (materials > static_cast<size_t>(library_format::kMaxMaterialCount)) {
        // The library could not be read back, by the next run either.
        decision.reason = KeepReason::TooManyMaterials;
        decision.materials = materials;
        return decision;
    }
    if (!target.examined) {
        decision.reason = KeepReason::CannotBeExamined;
        decision.systemWords = target.why;
        return decision;
    }
    if (!target.target.exists) {
        return decision;
    }
    if (!target.target.regularFile) {
        decision.reason = KeepReason::NotRegularFile;
        return decision;
    }
    // The rename would replace a read-only file too, and root may write any
    // file: the permission the file itself carries decides.
    if (target.target.readOnly) {
        decision.reason = KeepReason::ReadOnly;
        return decision;
    }
    if (!target.target.writeRefusal.empty()) {
        decision.reason = KeepReason::CannotBeWritten;
        decision.systemWords = target.target.writeRefusal;
    }
    return decision;
}
