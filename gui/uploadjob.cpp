#include "uploadjob.h"

#include <QLatin1Char>
#include <QLatin1String>
#include <QList>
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

const QByteArray kProgressWord = "progress ";
const QByteArray kWaitingWord = "waiting";
// A 64-bit count has at most 20 digits; a longer run of digits is no progress line.
constexpr int kMaxDigits = 20;

// The length of the run of digits at `from`.
int digitsAt(const QByteArray& text, int from) {
    int end = from;
    while (end < text.size() && text.at(end) >= '0' && text.at(end) <= '9') {
        ++end;
    }
    return end - from;
}

// "progress SENT TOTAL" or "waiting", without the line feed.
bool parseProgressLine(const QByteArray& line, ProgressLine* progress) {
    if (line == kWaitingWord) {
        *progress = ProgressLine{true, 0, 0};
        return true;
    }
    if (!line.startsWith(kProgressWord)) {
        return false;
    }
    const int sentAt = int(kProgressWord.size());
    const int sentDigits = digitsAt(line, sentAt);
    const int totalAt = sentAt + sentDigits + 1;
    if (sentDigits == 0 || sentDigits > kMaxDigits || totalAt > line.size() ||
        line.at(totalAt - 1) != ' ') {
        return false;
    }
    const int totalDigits = digitsAt(line, totalAt);
    if (totalDigits == 0 || totalDigits > kMaxDigits || totalAt + totalDigits != line.size()) {
        return false;
    }
    bool sentOk = false;
    bool totalOk = false;
    const quint64 sent = line.mid(sentAt, sentDigits).toULongLong(&sentOk);
    const quint64 total = line.mid(totalAt, totalDigits).toULongLong(&totalOk);
    if (!sentOk || !totalOk) {
        return false;
    }
    *progress = ProgressLine{false, sent, total};
    return true;
}

// Whether more bytes could still make `piece` a progress line.
bool mayBecomeProgressLine(const QByteArray& piece) {
    if (kWaitingWord.startsWith(piece) || kProgressWord.startsWith(piece)) {
        return true;
    }
    if (!piece.startsWith(kProgressWord)) {
        return false;
    }
    const int sentAt = int(kProgressWord.size());
    const int sentDigits = digitsAt(piece, sentAt);
    if (sentDigits > kMaxDigits) {
        return false;
    }
    if (sentAt + sentDigits == piece.size()) {
        return true;
    }
    if (sentDigits == 0 || piece.at(sentAt + sentDigits) != ' ') {
        return false;
    }
    const int totalAt = sentAt + sentDigits + 1;
    const int totalDigits = digitsAt(piece, totalAt);
    return totalDigits <= kMaxDigits && totalAt + totalDigits == piece.size();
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
    for (const Option& option : visibleOptions(job)) {
        text += QLatin1String(option.name) + QLatin1Char(' ') + option.value + QLatin1Char(' ');
    }
    return text;
}

QString startFailureItem(const QString& reason) {
    return QStringLiteral("ERROR: Could not start the uploader (") + reason + QLatin1Char(')');
}

QStringList OutputLines::feed(const QByteArray& chunk) {
    QStringList pieces = (pending + QString::fromLatin1(chunk)).split(QLatin1Char('\n'));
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
    return int(qMin<quint64>(percent, 99));
}

ErrorOutput ErrorLines::feed(const QByteArray& chunk) {
    ErrorOutput output = splitErrorOutput(pending + chunk);
    pending = std::exchange(output.held, QByteArray());
    return output;
}

QByteArray ErrorLines::finish() {
    return std::exchange(pending, QByteArray());
}
