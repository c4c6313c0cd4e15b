#include "batchreport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

PackageFacts packageFacts(const QString& path) {
    PackageFacts facts;
    facts.fileName = QFileInfo(path).fileName();
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        return facts;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) {
        return facts;
    }
    facts.size = file.size();
    facts.sha256 = QString::fromLatin1(hash.result().toHex());
    return facts;
}

QString isoTimeWithOffset(const QDateTime& time) {
    if (!time.isValid()) {
        return QString();
    }
    const int offset = time.offsetFromUtc();
    const int minutes = qAbs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           QLatin1Char(offset < 0 ? '-' : '+') +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString csvField(const QString& text) {
    static const QString special = QStringLiteral(",\"\r\n");
    bool quote = false;
    for (const QChar c : text) {
        quote = quote || special.contains(c);
    }
    if (!quote) {
        return text;
    }
    QString doubled = text;
    doubled.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + doubled + QLatin1Char('"');
}

namespace {

QString optionalNumber(const std::optional<qint64>& value) {
    return value ? QString::number(*value) : QString();
}

QString csvLine(const QStringList& fields) {
    QStringList quoted;
    for (const QString& field : fields) {
        quoted << csvField(field);
    }
    return quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n");
}

} // namespace

QByteArray reportCsv(const QList<ReportRow>& rows) {
    QString text = csvLine({
        QStringLiteral("camera address"),
        QStringLiteral("host name"),
        QStringLiteral("series"),
        QStringLiteral("package file name"),
        QStringLiteral("package size in bytes"),
        QStringLiteral("package SHA-256"),
        QStringLiteral("started"),
        QStringLiteral("ended"),
        QStringLiteral("result"),
        QStringLiteral("outcome"),
        QStringLiteral("exit status"),
        QStringLiteral("seconds until back"),
        QStringLiteral("attempt"),
        QStringLiteral("mac"),
    });
    for (const ReportRow& row : rows) {
        text += csvLine({
            row.address,
            row.hostName,
            row.series,
            row.package.fileName,
            optionalNumber(row.package.size),
            row.package.sha256,
            isoTimeWithOffset(row.started),
            isoTimeWithOffset(row.ended),
            row.result,
            row.outcome,
            row.exitStatus ? QString::number(*row.exitStatus) : QString(),
            row.secondsBack ? QString::number(*row.secondsBack) : QString(),
            row.attempt > 0 ? QString::number(row.attempt) : QString(),
            row.mac,
        });
    }
    return text.toUtf8();
}

bool saveReport(const QString& path, const QList<ReportRow>& rows, QString* error) {
    QSaveFile file(path);
    const QByteArray bytes = reportCsv(rows);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error) {
            *error = file.errorString();
        }
        return false;
    }
    return true;
}
