#pragma once

#include "camera_series.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

// A camera as the search hands it out: its address, its series, the interface its answer came
// in on and the host name the reverse lookup found.
struct BatchCamera {
    QString address;
    series::Id series = series::Id::Vga;
    QString interfaceName;
    QString hostName;
};

// Where a camera of a batch is. Checking to Restarting count against "At once".
enum class BatchPhase {
    Idle, // listed, not yet queued
    Queued,
    Checking,       // the one TCP connect before the upload
    Sending,        // the uploader runs; percent tells how much the camera has
    WaitingAnswer,  // the package is out, the camera's answer is due
    WaitingRestart, // the camera took the package, its restart is due
    Restarting,     // the camera went away
    Done,           // result says how it ended
};

enum class BatchResult { None, Back, Failed, NotReachable, NotStarted };

struct BatchRow {
    BatchCamera camera;
    BatchPhase phase = BatchPhase::Idle;
    int percent = 0;
    BatchResult result = BatchResult::None;
    // The outcome's result text when Failed.
    QString failure;
    // Set by the uploader's "back N" line; a result of Back needs it.
    std::optional<quint64> backSeconds;
    // Empty where the uploader did not run.
    std::optional<int> exitStatus;
    QDateTime started;
    QDateTime ended;
};

// Between the check and the end of the watch.
bool isActive(BatchPhase phase);

// The row's "State" cell: "Queued", "Checking ...", "Sending 42 %", ..., or its result.
QString stateText(const BatchRow& row);

// The same without the percentage, for a screen reader: the summary line carries the news.
QString spokenStateText(const BatchRow& row);

// The result alone: "Back after 8 s", the outcome's text, "Not reachable", "Not started"; empty
// while there is none.
QString resultText(const BatchRow& row);

// The "Time" cell: whole seconds from the camera's start to its result, or to now while it runs.
QString timeText(const BatchRow& row, const QDateTime& now);

// The summary line: "Updating: 2 running, 3 queued" while cameras run ("Stopped: 2 still
// running" after Stop), then "4 of 6 back, 1 failed, 1 not reachable", or why no other camera
// was started when the first did not come back.
QString batchSummary(const QList<BatchRow>& rows, bool stopped, bool pilotFailed);

// How the next starts are chosen.
struct StartPlan {
    int atOnce = 1;
    // The camera that runs alone before any other, -1 for none.
    int pilot = -1;
    bool stopped = false;
};

// The rows that start now, in order: queued rows, at most atOnce active at a time; while the
// pilot has not come back, only the pilot, and only once nothing else runs.
QList<int> nextToStart(const QList<BatchRow>& rows, const StartPlan& plan);

// The cameras of one batch, their states and the decisions of what runs next. No I/O: the
// caller does the checks and uploads and tells the queue what happened.
class BatchQueue {
public:
    explicit BatchQueue(const QList<BatchCamera>& cameras = {});

    // False when a camera of that address is listed already.
    bool add(const BatchCamera& camera);

    const QList<BatchRow>& rows() const { return rowList; }

    // "Start": queues every row that has not run yet.
    void start(int atOnce, bool oneFirst);
    // "Retry failed": queues again every row whose result is not Back.
    void retryFailed(int atOnce, bool oneFirst);
    // "Stop": nothing more starts; the queued rows become Not started.
    void stop();

    // Applies the rules after any change; returns the rows whose check begins now.
    QList<int> advance(const QDateTime& now);

    void checked(int row, bool reachable, const QDateTime& now);
    void progress(int row, int percent);
    void waiting(int row);
    void watching(int row);
    void restarting(int row);
    void back(int row, quint64 seconds);
    // The uploader has ended (exitStatus empty: it never ran); failureText names the outcome
    // when the camera is not back.
    void ended(int row, std::optional<int> exitStatus, const QString& failureText,
               const QDateTime& now);

    int activeCount() const;
    int queuedCount() const;
    bool busy() const { return activeCount() > 0; }
    bool stopped() const { return plan.stopped; }
    bool canStart() const;
    bool canRetry() const;

    QString summary() const;

private:
    void queue(int row);
    void finish(int row, BatchResult result, const QDateTime& now);
    bool valid(int row) const { return row >= 0 && row < rowList.size(); }

    QList<BatchRow> rowList;
    StartPlan plan;
    bool pilotFailed = false;
};
