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
