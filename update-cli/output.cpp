#include "output.h"

#include "batchreport.h"
#include "camera_series.h"
#include "series_text.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace updatecli {

namespace {

QString seriesOf(const BatchRow& row) {
    return series::nameText(row.camera.series);
}

QJsonValue textOrNull(const QString& text) {
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QString compact(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

QString cameraLabel(const BatchCamera& camera) {
    return camera.port.isEmpty() ? camera.address : camera.address + QLatin1Char(':') + camera.port;
}

const outcome::Outcome& rowOutcome(const BatchRow& row) {
    return row.outcome ? *row.outcome : outcome::kBatchNotStarted;
}

QString stateWords(const CameraView& view) {
    const BatchRow& row = view.row;
    if (row.phase == BatchPhase::Sending)
        return QStringLiteral("Sending %1 %").arg(percentStep(row.percent));
    if (row.phase != BatchPhase::Done)
        return stateText(row);
    QString words = resultText(row);
    switch (row.result) {
    case BatchResult::Failed:
        if (row.exitStatus)
            words += QStringLiteral(" (exit status %1)").arg(*row.exitStatus);
        break;
    case BatchResult::NotReachable:
    case BatchResult::NotStarted:
        if (!view.note.isEmpty())
            words += QStringLiteral(": ") + view.note;
        break;
    case BatchResult::Back:
    case BatchResult::Refused:
    case BatchResult::Interrupted:
    case BatchResult::None:
        break;
    }
    return words;
}

int percentStep(int percent) {
    return qBound(0, percent, 100) / 25 * 25;
}

QString changeKey(const CameraView& view) {
    return stateWords(view);
}

QString changeLine(const CameraView& view) {
    return cameraLabel(view.row.camera) + QLatin1Char(' ') + seriesOf(view.row) + QLatin1Char(' ') +
           stateWords(view);
}

QString terminalLine(const CameraView& view, const QDateTime& now, int labelWidth) {
    const QString time = timeText(view.row, now);
    // Redrawn in place, the table shows every percent as the window's does.
    const QString state =
        view.row.phase == BatchPhase::Sending ? stateText(view.row) : stateWords(view);
    return cameraLabel(view.row.camera).leftJustified(labelWidth) + QStringLiteral("  ") +
           seriesOf(view.row).leftJustified(3) + QStringLiteral("  ") + state +
           (time.isEmpty() ? QString() : QStringLiteral("  ") + time);
}

QByteArray redraw(int drawn, const QStringList& lines) {
    QByteArray bytes;
    if (drawn > 0)
        bytes += "\x1b[" + QByteArray::number(drawn) + 'A';
    for (const QString& line : lines)
        bytes += "\r\x1b[2K" + line.toUtf8() + '\n';
    // A table that shrank leaves no old line below it.
    if (drawn > lines.size())
        bytes += "\x1b[J";
    return bytes;
}

QString changeJson(const CameraView& view, const QDateTime& now) {
    const BatchRow& row = view.row;
    QJsonObject object;
    object.insert(QLatin1String("time"), isoTimeWithOffset(now));
    object.insert(QLatin1String("camera"), row.camera.address);
    object.insert(QLatin1String("port"), view.port.toInt());
    object.insert(QLatin1String("series"), seriesOf(row));
    object.insert(QLatin1String("hostname"), textOrNull(row.camera.hostName));
    object.insert(QLatin1String("mac"), textOrNull(row.mac));
    object.insert(QLatin1String("state"),
                  row.phase == BatchPhase::Done ? resultText(row) : stateWords(view));
    object.insert(QLatin1String("percent"), row.phase == BatchPhase::Sending
                                                ? QJsonValue(percentStep(row.percent))
                                                : QJsonValue(QJsonValue::Null));
    const bool done = row.phase == BatchPhase::Done;
    object.insert(QLatin1String("result"),
                  done ? QJsonValue(stateWords(view)) : QJsonValue(QJsonValue::Null));
    object.insert(QLatin1String("outcome"),
                  done ? QJsonValue(QString::fromLatin1(rowOutcome(row).name.data(),
                                                        qsizetype(rowOutcome(row).name.size())))
                       : QJsonValue(QJsonValue::Null));
    object.insert(QLatin1String("exit_status"),
                  row.exitStatus ? QJsonValue(*row.exitStatus) : QJsonValue(QJsonValue::Null));
    object.insert(QLatin1String("back_after"),
                  done && row.result == BatchResult::Back && row.backSeconds
                      ? QJsonValue(qint64(*row.backSeconds))
                      : QJsonValue(QJsonValue::Null));
    return compact(object);
}

QString summaryJson(const QList<CameraView>& views, const QString& summaryText) {
    int back = 0;
    int already = 0;
    int failed = 0;
    int unreachable = 0;
    int notStarted = 0;
    for (const CameraView& view : views) {
        const bool had = view.row.outcome == &outcome::kAlreadyUpdated;
        back += view.row.result == BatchResult::Back && !had ? 1 : 0;
        already += had ? 1 : 0;
        failed += view.row.result == BatchResult::Failed ? 1 : 0;
        unreachable += view.row.result == BatchResult::NotReachable ? 1 : 0;
        notStarted +=
            view.row.result == BatchResult::NotStarted || view.row.result == BatchResult::None ? 1
                                                                                               : 0;
    }
    QJsonObject counts;
    counts.insert(QLatin1String("cameras"), int(views.size()));
    counts.insert(QLatin1String("back"), back);
    counts.insert(QLatin1String("already_updated"), already);
    counts.insert(QLatin1String("failed"), failed);
    counts.insert(QLatin1String("not_reachable"), unreachable);
    counts.insert(QLatin1String("not_started"), notStarted);
    counts.insert(QLatin1String("text"), summaryText);
    QJsonObject object;
    object.insert(QLatin1String("summary"), counts);
    return compact(object);
}

bool allBack(const QList<CameraView>& views) {
    for (const CameraView& view : views) {
        if (view.row.result != BatchResult::Back)
            return false;
    }
    return true;
}

} // namespace updatecli
