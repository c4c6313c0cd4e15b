#pragma once

#include "uploadrun.h"

#include <QString>

// A person's short text for how one run of the uploader ended, for the batch's "State" cell and
// report. Empty for a clean end (the watch's "back" line names the result then).
QString uploaderResultText(const UploadOutcome& outcome);
