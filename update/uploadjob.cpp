#include "uploadjob.h"

#include "progress_channel.h"
#include "series_text.h"

#include <QLatin1Char>
#include <QLatin1String>
#include <QList>
#include <optional>
#include <string_view>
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

std::string_view viewOf(const QByteArray& bytes) {
    return std::string_view(bytes.constData(), std::size_t(bytes.size()));
}

// Whether more bytes could still make `piece` a progress line.
bool mayBecomeProgressLine(const QByteArray& piece) {
    return progress_channel::mayBecomeLine(viewOf(piece));
}

} // namespace

QString modelForPackageType(const QString& packageType) {
    const series::CameraSeries* found = series::byPackageType(packageType.toStdString());
    return found ? series::text(found->model) : QString();
}

QString fileFilterForPackageType(const QString& packageType) {
    const series::CameraSeries* found = series::byPackageType(packageType.toStdString());
    return found ? series::text(found->fileFilter) : QString();
}

bool startAllowed(const QString& packageFile, const QString& user, const QString& ipAddress) {
    return !packageFile.isEmpty() && !user.isEmpty() && !ipAddress.isEmpty();
}

QStringList uploaderArguments(const UploadJob& job) {
    QStringList arguments;
    for (const Option& option : visibleOptions(job)) {
        arguments << QLatin1String(option.name) << option.value;
    }
    if (!job.password.trimmed().isEmpty()) {
        arguments << QStringLiteral("-S");
    }
    arguments << QStringLiteral("-G") << QStringLiteral("-W");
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
        const QByteArray line = bytes.mid(from, feed - from);
        if (const std::optional<progress_channel::Line> progress =
                progress_channel::parse(viewOf(line))) {
            output.progress << *progress;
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
    QByteArray bytes = pending + chunk;
    QByteArray lineRest;
    if (midLine) {
        const qsizetype feed = bytes.indexOf('\n');
        lineRest = bytes.left(feed < 0 ? bytes.size() : feed + 1);
        bytes.remove(0, lineRest.size());
        midLine = feed < 0;
    }
    ErrorOutput output = splitErrorOutput(bytes);
    pending = std::exchange(output.held, QByteArray());
    if (!output.other.isEmpty() && pending.isEmpty()) {
        midLine = !output.other.endsWith('\n');
    }
    output.other.prepend(lineRest);
    return output;
}

QByteArray ErrorLines::finish() {
    return std::exchange(pending, QByteArray());
}
