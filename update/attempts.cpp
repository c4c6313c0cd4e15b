#include "attempts.h"

QString timesWord(int attempts) {
    if (attempts <= 1) {
        return QString();
    }
    return attempts == 2 ? QStringLiteral("twice") : QStringLiteral("%1 times").arg(attempts);
}

QString resultWithAttempts(const QString& result, bool success, int attempts) {
    if (attempts <= 1 || result.isEmpty()) {
        return result;
    }
    if (success) {
        return QStringLiteral("%1 (attempt %2)").arg(result).arg(attempts);
    }
    return QStringLiteral("Failed %1: %2").arg(timesWord(attempts), result);
}

QString attemptHeading(int attempt, const QDateTime& started) {
    return QStringLiteral("Attempt %1 at %2")
        .arg(attempt)
        .arg(started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

QString alreadyUpdatedText(const QDateTime& back) {
    return QStringLiteral("Already updated on ") +
           back.toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
}
