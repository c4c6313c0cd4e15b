#pragma once

#include "batchreport.h"
#include "camera_series.h"
#include "jobcheck.h"
#include "outcome.h"
#include "reachability.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

// A camera as the search hands it out: its address, its series, the interface its answer came
// in on and the host name the reverse lookup found.
struct BatchCamera {
    QString address;
    series::Id series = series::Id::Vga;
    QString interfaceName;
    QString hostName;
    // The camera's own HTTP port; empty: the batch's port.
    QString port = QString();
};

// The most cameras a batch runs at once: restarting cameras, not the link, take most of a
// batch's time.
inline constexpr int kMaxAtOnce = 16;

// A camera is one row of a batch: its address and its series, and its own port where it has
// one (one address behind a router may forward several ports to several cameras).
struct CameraKey {
    QString address;
    series::Id series = series::Id::Vga;
    QString port = QString();
    bool operator==(const CameraKey& other) const {
        return address == other.address && series == other.series && port == other.port;
    }
    bool operator<(const CameraKey& other) const {
        if (address != other.address)
            return address < other.address;
        return series != other.series ? int(series) < int(other.series) : port < other.port;
    }
};
CameraKey keyOf(const BatchCamera& camera);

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

// How the summary line counts a result.
enum class BatchResult { None, Back, Failed, NotReachable, NotStarted, Refused };

struct BatchRow {
    BatchCamera camera;
    BatchPhase phase = BatchPhase::Idle;
    int percent = 0;
    BatchResult result = BatchResult::None;
    // Once Done: how it ended, from the outcome table; its words are made where they are shown.
    const outcome::Outcome* outcome = nullptr;
    // Why the check found the camera not reachable.
    Reachability reachability = Reachability::Reachable;
    // What the job check refused.
    jobcheck::Refusal refusal;
    // Set by the uploader's "back N" line; a result of Back needs it.
    std::optional<quint64> backSeconds;
    // Empty where the uploader did not run.
    std::optional<int> exitStatus;
    QDateTime started;
    QDateTime ended;
    // When the uploader began to send, and when the whole package was out: the upload's and
    // the restart's time for the suggested "At once".
    QDateTime sendingSince;
    QDateTime packageOut;
    // The package and the port of the row's last start.
    PackageFacts package;
    quint16 port = 0;
    // The MAC this machine's neighbour table gave after the check; empty where it knew none.
    QString mac;
    // With kAlreadyUpdated: when the journal saw the camera come back with this package.
    QDateTime alreadySince;
    // The output list's items of every attempt, each begun by its heading, the last
    // kOutputLinesKept of them.
    QStringList output;
    // Not started because the start had no package for the camera's series.
    bool noPackage = false;
    // How many times the row was started in this batch; this row is the latest.
    int attempt = 0;
    // The attempts before it, the oldest first, without their output.
    std::vector<BatchRow> earlier;
};

// Why a row of a series without a package was not started.
inline constexpr const char* kNoPackageNote = "no package for this series";

// Which series a start has a package for.
struct PackagedSeries {
    bool vga = true;
    bool hd = true;
    bool has(series::Id id) const { return id == series::Id::Vga ? vga : hd; }
};

// The columns the table sorts on; each ties by the camera.
enum class BatchSort { Camera, Series, State, Time };

// The order of two rows for a sort on `column`: the camera by its address as numbers, then its
// series; the state by where the camera is, then its result; the time by its seconds.
bool sortsBefore(const BatchRow& a, const BatchRow& b, BatchSort column, const QDateTime& now);

// The uploader prints a dozen lines; a program that floods must not grow a batch unbounded.
inline constexpr int kOutputLinesKept = 500;

// Between the check and the end of the watch.
bool isActive(BatchPhase phase);

// The row's "State" cell: "Queued", "Checking ...", "Sending 42 %", ..., or its result.
QString stateText(const BatchRow& row);

// The same without the percentage, for a screen reader: the summary line carries the news.
QString spokenStateText(const BatchRow& row);

// The result alone: "Back after 8 s", the outcome's text, "Not reachable", "Not started" (with
// ": no package for this series" where that is why), "Already updated on 2027-01-02"; empty
// while there is none.
QString resultText(const BatchRow& row);

// The report's words: the result, and for a camera not reachable, why ("Not reachable: port 80
// refused the connection").
QString reportResultText(const BatchRow& row, int checkTimeoutMs);

// The "Time" cell: whole seconds from the camera's start to its result, or to now while it runs.
QString timeText(const BatchRow& row, const QDateTime& now);

// The summary line: "Updating: 2 running, 3 queued" while cameras run ("Stopped: 2 still
// running" after Stop), then "3 of 6 back, 1 already updated, 1 failed, 1 not reachable", or why
// no other camera was started when the first did not come back (`failedPilot`, the first camera's
// result; None while it has not failed).
QString batchSummary(const QList<BatchRow>& rows, bool stopped, BatchResult failedPilot);

// A result as a saved report holds it: the camera, how and when it ended.
struct ResultMark {
    CameraKey key;
    const outcome::Outcome* outcome = nullptr;
    QDateTime started;
    QDateTime ended;
    bool operator==(const ResultMark& other) const {
        return key == other.key && outcome == other.outcome && started == other.started &&
               ended == other.ended;
    }
};
// The results of the rows, for a report saved now.
QList<ResultMark> resultMarks(const QList<BatchRow>& rows);
// The rows with a result that `saved` does not hold.
int unsavedResults(const QList<BatchRow>& rows, const QList<ResultMark>& saved);

// The word when a batch ends: "6 cameras: 4 back, 1 failed, 1 not reachable".
QString endNotice(const QList<BatchRow>& rows);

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

    // False when the camera (its address and series) is listed already. While the batch runs, a
    // camera of a series it has a package for is queued at once.
    bool add(const BatchCamera& camera);
    // Takes a row that is not running out of the batch; false for a running one.
    bool remove(int row);
    // Puts the rows in the order of `column`; the table's order is the order of starts.
    void sort(BatchSort column, bool descending, const QDateTime& now);

    const QList<BatchRow>& rows() const { return rowList; }
    // The camera's row; -1 when it is not listed.
    int indexOf(const CameraKey& key) const;
    int indexOf(const BatchCamera& camera) const { return indexOf(keyOf(camera)); }

    // "Start": queues every row that has not run yet; a row of a series without a package is
    // Not started.
    void start(int atOnce, bool oneFirst, PackagedSeries packaged = {});
    // "Retry failed": queues again every row whose result is not Back.
    void retryFailed(int atOnce, bool oneFirst, PackagedSeries packaged = {});
    // "Stop": nothing more starts; the queued rows become Not started.
    void stop();

    // Applies the rules after any change; returns the rows whose check begins now.
    QList<int> advance(const QDateTime& now);

    void checked(int row, Reachability result, const QDateTime& now);
    // The job check refused the row's fields: it is sent nothing.
    void refused(int row, const jobcheck::Refusal& refusal, const QDateTime& now);
    void startedWith(int row, const PackageFacts& package, quint16 port);
    // The neighbour table's MAC for the row's camera, learnt from its check.
    void identified(int row, const QString& mac);
    // The journal shows the camera came back with this package at `since`: it is sent nothing.
    void alreadyUpdated(int row, const QDateTime& since, const QDateTime& now);
    void addOutput(int row, const QStringList& items);
    void progress(int row, int percent);
    void waiting(int row, const QDateTime& now = QDateTime());
    void watching(int row, const QDateTime& now = QDateTime());
    void restarting(int row);
    void back(int row, quint64 seconds);
    // The uploader has ended (exitStatus empty: it never ran) with that outcome; a clean end
    // counts as back only when the camera was seen coming back.
    void ended(int row, std::optional<int> exitStatus, const outcome::Outcome& how,
               const QDateTime& now);

    int activeCount() const;
    int queuedCount() const;
    bool busy() const { return activeCount() > 0; }
    bool stopped() const { return plan.stopped; }
    // The first camera ran alone and did not come back, so no other was started.
    bool pilotFailed() const { return pilotHeldBack; }
    // How the first camera ended when it held the others back; None otherwise.
    BatchResult failedPilot() const;
    bool canStart() const;
    bool canRetry() const;

    QString summary() const;

private:
    template <typename Which>
    void queueWhere(int atOnce, bool oneFirst, PackagedSeries packaged, Which which);
    bool running() const;
    void queue(int row);
    // A queued row that will not start: back to its last attempt, or Not started.
    void notStarted(int row);
    void finish(int row, BatchResult result, const outcome::Outcome& how, const QDateTime& now);
    bool valid(int row) const { return row >= 0 && row < rowList.size(); }

    QList<BatchRow> rowList;
    StartPlan plan;
    PackagedSeries packaged;
    bool pilotHeldBack = false;
};
