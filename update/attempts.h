#pragma once

#include <QDateTime>
#include <QString>

// The words of a camera tried more than once in a batch, and of one that has the package.

// "twice", "3 times"; empty for one attempt.
QString timesWord(int attempts);

// A row's result with the count of its attempts: "Failed twice: Wrong user name or password",
// "Back after 8 s (attempt 2)"; a first attempt's result as it is.
QString resultWithAttempts(const QString& result, bool success, int attempts);

// The output's first line of each attempt: "Attempt 2 at 2027-01-02 14:03:12".
QString attemptHeading(int attempt, const QDateTime& started);

// "Already updated on 2027-01-02": the day, here, that the journal saw the camera come back with
// the package.
QString alreadyUpdatedText(const QDateTime& back);
