#pragma once
// A run's end in the words of the outcome table, for the line that replaces the bar.

#include "outcome.h"
#include "uploadrun.h"

#include <QString>

// The outcome of a run: a start that failed, a crash or signal (told by the exit status, not
// guessed from the number), or the outcome the uploader's exit status names; a status that no
// outcome has counts as unexpected. A success with a "back N" line is kBack.
const outcome::Outcome& outcomeOf(const UploadOutcome& run);

// "The camera is back after 11 s", "Failed: wrong user name or password", ...
QString resultLine(const UploadOutcome& run);
