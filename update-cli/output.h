#pragma once
// What ipcamera-update prints: a terminal's table redrawn in place, one line per change of state
// elsewhere, or JSON lines; and the summary. Pure functions over the queue's rows.

#include "batchqueue.h"
#include "outcome.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace updatecli {

// One camera as the output shows it: its row of the queue and what the row alone does not say.
struct CameraView {
    BatchRow row;
    QString port; // the port it is asked and sent on
    // Why it was not reachable or not started ("port 80 refused the connection"); may be empty.
    QString note;
};

// "198.18.1.1", or "198.18.1.1:8080" for a camera with a port of its own.
QString cameraLabel(const BatchCamera& camera);

// The outcome a finished row holds; kBatchNotStarted for a row without a result yet.
const outcome::Outcome& rowOutcome(const BatchRow& row);

// The state in the window's words; a finished camera's result says why it is not back: "Wrong
// user name or password (exit status 246)", "Not reachable: port 80 refused the connection".
QString stateWords(const CameraView& view);

// Percentages go out in steps of 25, so that a log is not flooded.
int percentStep(int percent);

// Equal for two views that a line or a JSON object would tell alike.
QString changeKey(const CameraView& view);

// Not on a terminal: "198.18.1.1 VGA Sending 25 %".
QString changeLine(const CameraView& view);

// A terminal's row: the label, the series, the state (every percent) and the time, in columns.
QString terminalLine(const CameraView& view, const QDateTime& now, int labelWidth);

// The bytes that replace the `drawn` lines last written on a terminal with `lines`.
QByteArray redraw(int drawn, const QStringList& lines);

// One JSON object for a change of state, without a line feed.
QString changeJson(const CameraView& view, const QDateTime& now);

// {"summary":{...}}: the counts per result and the summary line.
QString summaryJson(const QList<CameraView>& views, const QString& summaryText);

// True when every camera came back.
bool allBack(const QList<CameraView>& views);

} // namespace updatecli
