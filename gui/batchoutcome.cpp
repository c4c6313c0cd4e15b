/*
 * Turns the way one uploader run ended into a short sentence, by looking up its exit status in a
 * fixed table.
 */
#include "batchoutcome.h"

namespace {

struct OutcomeText {
    int exitStatus;
    const char* text;
};

// The uploader's exit statuses, as its manual page lists them.
const OutcomeText kTexts[] = {
    {0, ""},
    {2, "The uploader refused the settings"},
    {246, "Wrong user name or password"},
    {247, "The camera did not come back"},
    {248, "The camera did not restart"},
    {250, "The package is too large"},
    {251, "The package could not be read"},
    {253, "The camera refused the package"},
    {254, "No answer from the camera"},
    {255, "Lost the connection to the camera"},
};

} // namespace

QString uploaderResultText(const UploadOutcome& outcome) {
    // Tested first, so that exitCode counts only for a run that did start.
    if (!outcome.started) {
        return QStringLiteral("The uploader could not be started");
    }
    for (const OutcomeText& row : kTexts) {
        if (row.exitStatus == outcome.exitCode) {
            return QString::fromUtf8(row.text);
        }
    }
    // A status without a row, such as 1, ends up here.
    return QStringLiteral("The uploader ended unexpectedly");
}
