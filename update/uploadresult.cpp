#include "uploadresult.h"

const outcome::Outcome& outcomeOf(const UploadOutcome& run) {
    if (!run.started) {
        return outcome::kNotStarted;
    }
    if (run.exitStatus == QProcess::CrashExit) {
        return outcome::kUnexpected;
    }
    const outcome::Outcome* found = outcome::byExitStatus(run.exitCode);
    if (!found) {
        return outcome::kUnexpected;
    }
    if (found == &outcome::kUploaded && run.backSeconds) {
        return outcome::kBack;
    }
    return *found;
}

QString resultLine(const UploadOutcome& run) {
    return QString::fromStdString(outcome::resultLine(outcomeOf(run), run.backSeconds.value_or(0)));
}
