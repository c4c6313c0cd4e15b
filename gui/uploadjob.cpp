#include "uploadjob.h"

#include <QLatin1Char>
#include <QLatin1String>
#include <QList>
#include <QRegularExpression>
#include <utility>

namespace {

struct Option {
    const char* name;
    QString value;
};

// Rows in the order the uploader expects; the password is never among them.
QList<Option> visibleOptions(const UploadJob& job) {
    return {
        {"-p", job.port.trimmed()},  {"-i", job.ipAddress.trimmed()},
        {"-m", job.model.trimmed()}, {"-f", job.packageFile.trimmed()},
        {"-u", job.user.trimmed()},
    };
}

// "waiting", or "progress SENT TOTAL" with counts of at most the 20 digits 64 bits need.
QRegularExpressionMatch matchProgress(const QByteArray& text, QRegularExpression::MatchType type) {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("waiting|progress ([0-9]{1,20}) ([0-9]{1,20})")));
    return pattern.match(QString::fromLatin1(text), 0, type);
}

// A whole line, without its line feed.
bool parseProgressLine(const QByteArray& line, ProgressLine* progress) {
    const QRegularExpressionMatch match = matchProgress(line, QRegularExpression::NormalMatch);
    if (!match.hasMatch()) {
        return false;
    }
    if (match.capturedLength(1) == 0) {
        *progress = ProgressLine{true, 0, 0};
        return true;
    }
    bool sentOk = false;
    bool totalOk = false;
    const quint64 sent = match.captured(1).toULongLong(&sentOk);
    const quint64 total = match.captured(2).toULongLong(&totalOk);
    if (!sentOk || !totalOk) {
        return false;
    }
    *progress = ProgressLine{false, sent, total};
    return true;
}

// Whether more bytes could still make `piece` a progress line.
bool mayBecomeProgressLine(const QByteArray& piece) {
    const QRegularExpressionMatch match =
        matchProgress(piece, QRegularExpression::PartialPreferCompleteMatch);
    return match.hasMatch() || match.hasPartialMatch();
}

} // namespace

QString modelForPackageType(const QString& packageType) {
    if (packageType == QLatin1String("bin")) {
        return QStringLiteral("VGA");
    }
    if (packageType == QLatin1String("pkg")) {
        return QStringLiteral("HD1");
    }
    return QString();
}

QString fileFilterForPackageType(const QString& packageType) {
    if (packageType == QLatin1String("bin")) {
        return QStringLiteral("bin(*.bin)");
    }
    if (packageType == QLatin1String("pkg")) {
        return QStringLiteral("pkg(*.pkg)");
    }
    return QString();
}

QStringList uploaderArguments(const UploadJob& job) {
    QStringList arguments;
    for (const Option& option : visibleOptions(job)) {
        arguments << QLatin1String(option.name) << option.value;
    }
    if (!job.password.trimmed().isEmpty()) {
        arguments << QStringLiteral("-S");
    }
    arguments << QStringLiteral("-G");
    return arguments;
}

QByteArray uploaderInput(const UploadJob& job) {
    const QString password = job.password.trimmed();
    if (password.isEmpty()) {
        return QByteArray();
    }
    return password.toUtf8() + '\n';
}

QString commandText(const QString& uploaderPath, const UploadJob& job) {
    QString text = uploaderPath + QLatin1Char(' ');
    // The switches -S, -G and -W are not in visibleOptions, so the text lacks them.
    for (const Option& option : visibleOptions(job)) {
        text += QLatin1String(option.name) + QLatin1Char(' ') + option.value + QLatin1Char(' ');
    }
    return text;
}

QString startFailureItem(const QString& reason) {
    return QStringLiteral("ERROR: Could not start the uploader (") + reason + QLatin1Char(')');
}

QStringList OutputLines::feed(const QByteArray& chunk) {
    // Latin-1 makes one character of each byte, so a chunk border cannot cut one. With "ab"
    // pending, a chunk of "c", a line feed and "d" gives the item "abc" and leaves "d".
    QStringList pieces = (pending + QString::fromLatin1(chunk)).split(QLatin1Char('\n'));
    // The last piece is taken off before empty ones are dropped: after a closing line feed it is
    // empty, and the other order would keep a finished line back as pending.
    pending = pieces.takeLast();
    pieces.removeAll(QString());
    return pieces;
}

QStringList OutputLines::finish() {
    QStringList rest;
    if (!pending.isEmpty()) {
        rest << std::exchange(pending, QString());
    }
    return rest;
}

ErrorOutput splitErrorOutput(const QByteArray& bytes) {
    ErrorOutput output;
    int from = 0;
    while (from < bytes.size()) {
        const int feed = bytes.indexOf('\n', from);
        if (feed < 0) {
            const QByteArray piece = bytes.mid(from);
            if (mayBecomeProgressLine(piece)) {
                output.held = piece;
            } else {
                output.other += piece;
            }
            break;
        }
        ProgressLine progress;
        if (parseProgressLine(bytes.mid(from, feed - from), &progress)) {
            output.progress << progress;
        } else {
            // Other lines keep their line feed; ErrorLines::feed tells by it whether a line is
            // finished.
            output.other += bytes.mid(from, feed + 1 - from);
        }
        from = feed + 1;
    }
    return output;
}

int progressPercent(quint64 sent, quint64 total) {
    if (total == 0 || sent >= total) {
        return 100;
    }
    // The product stays within 64 bits for any package; beyond that, divide first.
    const quint64 percent = sent < (quint64(1) << 57) ? sent * 100 / total : sent / (total / 100);
    // 100 is kept for sent reaching total: 999 of 1000 gives 99. The cap also catches the second
    // formula, whose rounded-down divisor can bring the quotient to 100.
    return int(qMin<quint64>(percent, 99));
}

ErrorOutput ErrorLines::feed(const QByteArray& chunk) {
    QByteArray bytes = pending + chunk;
    QByteArray lineRest;
    // The start of this line has already gone out as other text, so its rest follows without
    // parsing: after "xy", a chunk of "waiting" and a line feed is no progress line.
    if (midLine) {
        const qsizetype feed = bytes.indexOf('\n');
        lineRest = bytes.left(feed < 0 ? bytes.size() : feed + 1);
        bytes.remove(0, lineRest.size());
        midLine = feed < 0;
    }
    ErrorOutput output = splitErrorOutput(bytes);
    pending = std::exchange(output.held, QByteArray());
    // A held piece starts a line of its own, so midLine stays false beside it. Otherwise a missing
    // line feed at the end means that a line was passed on half.
    if (!output.other.isEmpty() && pending.isEmpty()) {
        midLine = !output.other.endsWith('\n');
    }
    output.other.prepend(lineRest);
    return output;
}

QByteArray ErrorLines::finish() {
    return std::exchange(pending, QByteArray());
}
