#include "batchqueue.h"

#include "attempts.h"
#include "outcome.h"

#include <QHostAddress>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <tuple>

namespace {

int clampAtOnce(int atOnce) {
    return qBound(1, atOnce, kMaxAtOnce);
}

QString count(int n, const char* word) {
    return QString::number(n) + QLatin1Char(' ') + QLatin1String(word);
}

} // namespace

CameraKey keyOf(const BatchCamera& camera) {
    return {camera.address, camera.series, camera.port};
}

bool isActive(BatchPhase phase) {
    switch (phase) {
    case BatchPhase::Checking:
    case BatchPhase::Sending:
    case BatchPhase::WaitingAnswer:
    case BatchPhase::WaitingRestart:
    case BatchPhase::Restarting:
        return true;
    case BatchPhase::Idle:
    case BatchPhase::Queued:
    case BatchPhase::Done:
        break;
    }
    return false;
}

QString resultText(const BatchRow& row) {
    if (row.phase != BatchPhase::Done || !row.outcome) {
        return QString();
    }
    if (row.outcome == &outcome::kAlreadyUpdated) {
        return alreadyUpdatedText(row.alreadySince);
    }
    const QString text =
        QString::fromStdString(outcome::resultText(*row.outcome, row.backSeconds.value_or(0)));
    if (row.result == BatchResult::NotStarted && row.noPackage) {
        return text + QStringLiteral(": ") + QLatin1String(kNoPackageNote);
    }
    return text;
}

namespace {

// An address that is no IPv4 address sorts after every one that is, by its text.
std::tuple<bool, quint32, QString> addressOrder(const QString& address) {
    bool ok = false;
    const quint32 number = QHostAddress(address).toIPv4Address(&ok);
    return {!ok, ok ? number : 0, ok ? QString() : address};
}

qint64 secondsOf(const BatchRow& row, const QDateTime& now) {
    if (!row.started.isValid()) {
        return -1;
    }
    return row.started.secsTo(row.ended.isValid() ? row.ended : now);
}

} // namespace

bool sortsBefore(const BatchRow& a, const BatchRow& b, BatchSort column, const QDateTime& now) {
    const auto camera = [](const BatchRow& row) {
        return std::tuple_cat(addressOrder(row.camera.address),
                              std::make_tuple(int(row.camera.series), row.camera.port.toUInt()));
    };
    switch (column) {
    case BatchSort::Camera:
        break;
    case BatchSort::Series:
        if (a.camera.series != b.camera.series) {
            return int(a.camera.series) < int(b.camera.series);
        }
        break;
    case BatchSort::State:
        if (a.phase != b.phase || a.result != b.result) {
            return std::make_pair(int(a.phase), int(a.result)) <
                   std::make_pair(int(b.phase), int(b.result));
        }
        break;
    case BatchSort::Time:
        if (secondsOf(a, now) != secondsOf(b, now)) {
            return secondsOf(a, now) < secondsOf(b, now);
        }
        break;
    }
    return camera(a) < camera(b);
}

QString reportResultText(const BatchRow& row, int checkTimeoutMs) {
    const QString text = resultText(row);
    if (row.result != BatchResult::NotReachable) {
        return text;
    }
    return text + QStringLiteral(": ") +
           reachabilityText(row.reachability, row.port, checkTimeoutMs);
}

QString spokenStateText(const BatchRow& row) {
    if (row.phase == BatchPhase::Sending) {
        return QStringLiteral("Sending");
    }
    return stateText(row);
}

QString stateText(const BatchRow& row) {
    switch (row.phase) {
    case BatchPhase::Idle:
        return QString();
    case BatchPhase::Queued:
        return QStringLiteral("Queued");
    case BatchPhase::Checking:
        return QStringLiteral("Checking ...");
    case BatchPhase::Sending:
        return QStringLiteral("Sending %1 %").arg(row.percent);
    case BatchPhase::WaitingAnswer:
        return QStringLiteral("Waiting for the answer");
    case BatchPhase::WaitingRestart:
        return QStringLiteral("Waiting for the restart");
    case BatchPhase::Restarting:
        return QStringLiteral("Restarting ...");
    case BatchPhase::Done:
        return resultWithAttempts(resultText(row), row.outcome && row.outcome->success,
                                  row.attempt);
    }
    return QString();
}

QString timeText(const BatchRow& row, const QDateTime& now) {
    if (!row.started.isValid()) {
        return QString();
    }
    const QDateTime& until = row.ended.isValid() ? row.ended : now;
    return QStringLiteral("%1 s").arg(qMax<qint64>(0, row.started.secsTo(until)));
}

QList<ResultMark> resultMarks(const QList<BatchRow>& rows) {
    QList<ResultMark> marks;
    for (const BatchRow& row : rows) {
        if (row.phase == BatchPhase::Done) {
            marks << ResultMark{keyOf(row.camera), row.outcome, row.started, row.ended};
        }
    }
    return marks;
}

int unsavedResults(const QList<BatchRow>& rows, const QList<ResultMark>& saved) {
    int unsaved = 0;
    for (const ResultMark& mark : resultMarks(rows)) {
        unsaved += saved.contains(mark) ? 0 : 1;
    }
    return unsaved;
}

QList<int> nextToStart(const QList<BatchRow>& rows, const StartPlan& plan) {
    if (plan.stopped) {
        return {};
    }
    int active = 0;
    for (const BatchRow& row : rows) {
        active += isActive(row.phase) ? 1 : 0;
    }
    if (plan.pilot >= 0 && plan.pilot < rows.size()) {
        const BatchRow& pilot = rows.at(plan.pilot);
        if (pilot.phase == BatchPhase::Queued) {
            return active == 0 ? QList<int>{plan.pilot} : QList<int>{};
        }
        if (pilot.phase != BatchPhase::Done || pilot.result != BatchResult::Back) {
            return {};
        }
    }
    QList<int> starts;
    int room = clampAtOnce(plan.atOnce) - active;
    for (int i = 0; i < rows.size() && room > 0; ++i) {
        if (rows.at(i).phase == BatchPhase::Queued) {
            starts << i;
            --room;
        }
    }
    return starts;
}

BatchQueue::BatchQueue(const QList<BatchCamera>& cameras) {
    for (const BatchCamera& camera : cameras) {
        add(camera);
    }
}

bool BatchQueue::add(const BatchCamera& camera) {
    if (indexOf(camera) >= 0) {
        return false;
    }
    const bool queueNow = running() && packaged.has(camera.series);
    BatchRow row;
    row.camera = camera;
    rowList << row;
    if (queueNow) {
        queue(int(rowList.size()) - 1);
    }
    return true;
}

bool BatchQueue::running() const {
    return busy() && !plan.stopped && !pilotHeldBack;
}

bool BatchQueue::remove(int row) {
    if (!valid(row) || isActive(rowList.at(row).phase)) {
        return false;
    }
    rowList.removeAt(row);
    // A removed first camera that has not run frees the rest, as if it had not been chosen.
    if (plan.pilot == row) {
        plan.pilot = -1;
        // Its result goes with it; the summary counts the rest.
        pilotHeldBack = false;
    } else if (plan.pilot > row) {
        --plan.pilot;
    }
    return true;
}

void BatchQueue::sort(BatchSort column, bool descending, const QDateTime& now) {
    const std::optional<CameraKey> pilot =
        valid(plan.pilot) ? std::optional(keyOf(rowList.at(plan.pilot).camera)) : std::nullopt;
    std::stable_sort(rowList.begin(), rowList.end(), [&](const BatchRow& a, const BatchRow& b) {
        return descending ? sortsBefore(b, a, column, now) : sortsBefore(a, b, column, now);
    });
    if (pilot) {
        plan.pilot = indexOf(*pilot);
    }
}

int BatchQueue::indexOf(const CameraKey& key) const {
    for (int i = 0; i < rowList.size(); ++i) {
        if (keyOf(rowList.at(i).camera) == key) {
            return i;
        }
    }
    return -1;
}

void BatchQueue::queue(int row) {
    BatchRow& r = rowList[row];
    BatchRow next;
    next.camera = r.camera;
    next.mac = r.mac;
    next.attempt = r.attempt;
    next.output = std::move(r.output);
    next.earlier = std::move(r.earlier);
    if (r.attempt > 0) {
        r.output.clear();
        r.earlier.clear();
        next.earlier.push_back(std::move(r));
    }
    next.phase = BatchPhase::Queued;
    r = std::move(next);
}

void BatchQueue::notStarted(int row) {
    BatchRow& r = rowList[row];
    if (!r.earlier.empty() && r.earlier.back().attempt == r.attempt) {
        BatchRow last = std::move(r.earlier.back());
        r.earlier.pop_back();
        last.output = std::move(r.output);
        last.earlier = std::move(r.earlier);
        r = std::move(last);
        return;
    }
    r.phase = BatchPhase::Done;
    r.result = BatchResult::NotStarted;
    r.outcome = &outcome::kBatchNotStarted;
}

template <typename Which>
void BatchQueue::queueWhere(int atOnce, bool oneFirst, PackagedSeries withPackage, Which which) {
    if (busy()) {
        return;
    }
    plan = StartPlan{clampAtOnce(atOnce), -1, false};
    packaged = withPackage;
    pilotHeldBack = false;
    for (int i = 0; i < rowList.size(); ++i) {
        if (!which(rowList.at(i))) {
            continue;
        }
        queue(i);
        if (!packaged.has(rowList.at(i).camera.series)) {
            // An earlier attempt stays its result; a camera never tried says why it was not.
            notStarted(i);
            BatchRow& r = rowList[i];
            r.noPackage = r.noPackage || (r.attempt == 0 && r.result == BatchResult::NotStarted);
        } else if (oneFirst && plan.pilot < 0) {
            plan.pilot = i;
        }
    }
}

void BatchQueue::start(int atOnce, bool oneFirst, PackagedSeries withPackage) {
    queueWhere(atOnce, oneFirst, withPackage,
               [](const BatchRow& row) { return row.phase == BatchPhase::Idle; });
}

void BatchQueue::retryFailed(int atOnce, bool oneFirst, PackagedSeries withPackage) {
    queueWhere(atOnce, oneFirst, withPackage, [](const BatchRow& row) {
        return row.phase == BatchPhase::Done && row.result != BatchResult::Back;
    });
}

void BatchQueue::stop() {
    plan.stopped = true;
    for (int i = 0; i < rowList.size(); ++i) {
        if (rowList.at(i).phase == BatchPhase::Queued) {
            notStarted(i);
        }
    }
}

QList<int> BatchQueue::advance(const QDateTime& now) {
    if (plan.pilot >= 0 && !pilotHeldBack) {
        const BatchRow& pilot = rowList.at(plan.pilot);
        if (pilot.phase == BatchPhase::Done && pilot.result != BatchResult::Back) {
            pilotHeldBack = true;
            for (int i = 0; i < rowList.size(); ++i) {
                if (rowList.at(i).phase == BatchPhase::Queued) {
                    notStarted(i);
                }
            }
        }
    }
    const QList<int> starts = nextToStart(rowList, plan);
    for (int i : starts) {
        BatchRow& r = rowList[i];
        r.phase = BatchPhase::Checking;
        r.started = now;
        ++r.attempt;
    }
    return starts;
}

void BatchQueue::finish(int row, BatchResult result, const outcome::Outcome& how,
                        const QDateTime& now) {
    BatchRow& r = rowList[row];
    r.phase = BatchPhase::Done;
    r.result = result;
    r.outcome = &how;
    r.ended = now;
}

void BatchQueue::checked(int row, Reachability result, const QDateTime& now) {
    if (!valid(row) || rowList.at(row).phase != BatchPhase::Checking) {
        return;
    }
    rowList[row].reachability = result;
    if (plan.stopped) {
        // Stopped while it was being checked: it is sent nothing.
        finish(row, BatchResult::NotStarted, outcome::kBatchNotStarted, now);
    } else if (result == Reachability::Reachable) {
        rowList[row].phase = BatchPhase::Sending;
        rowList[row].percent = 0;
        rowList[row].sendingSince = now;
    } else {
        finish(row, BatchResult::NotReachable, outcome::kNotReachable, now);
    }
}

void BatchQueue::refused(int row, const jobcheck::Refusal& refusal, const QDateTime& now) {
    if (!valid(row) || rowList.at(row).phase != BatchPhase::Checking) {
        return;
    }
    rowList[row].refusal = refusal;
    finish(row, BatchResult::Refused, outcome::kJobRefused, now);
}

void BatchQueue::startedWith(int row, const PackageFacts& package, quint16 port) {
    if (valid(row)) {
        rowList[row].package = package;
        rowList[row].port = port;
    }
}

void BatchQueue::identified(int row, const QString& mac) {
    if (valid(row)) {
        rowList[row].mac = mac;
    }
}

void BatchQueue::alreadyUpdated(int row, const QDateTime& since, const QDateTime& now) {
    if (!valid(row) || !isActive(rowList.at(row).phase)) {
        return;
    }
    rowList[row].alreadySince = since;
    finish(row, BatchResult::Back, outcome::kAlreadyUpdated, now);
}

void BatchQueue::addOutput(int row, const QStringList& items) {
    if (!valid(row)) {
        return;
    }
    QStringList& kept = rowList[row].output;
    kept << items;
    if (kept.size() > kOutputLinesKept) {
        kept.erase(kept.begin(), kept.begin() + (kept.size() - kOutputLinesKept));
    }
}

void BatchQueue::progress(int row, int percent) {
    if (valid(row) && rowList.at(row).phase == BatchPhase::Sending) {
        rowList[row].percent = qBound(0, percent, 100);
    }
}

void BatchQueue::waiting(int row, const QDateTime& now) {
    if (valid(row) && isActive(rowList.at(row).phase)) {
        rowList[row].phase = BatchPhase::WaitingAnswer;
        if (!rowList.at(row).packageOut.isValid()) {
            rowList[row].packageOut = now;
        }
    }
}

void BatchQueue::watching(int row, const QDateTime& now) {
    if (valid(row) && isActive(rowList.at(row).phase)) {
        rowList[row].phase = BatchPhase::WaitingRestart;
        if (!rowList.at(row).packageOut.isValid()) {
            rowList[row].packageOut = now;
        }
    }
}

void BatchQueue::restarting(int row) {
    if (valid(row) && isActive(rowList.at(row).phase)) {
        rowList[row].phase = BatchPhase::Restarting;
    }
}

void BatchQueue::back(int row, quint64 seconds) {
    if (valid(row) && isActive(rowList.at(row).phase)) {
        rowList[row].backSeconds = seconds;
    }
}

void BatchQueue::ended(int row, std::optional<int> exitStatus, const outcome::Outcome& how,
                       const QDateTime& now) {
    if (!valid(row) || !isActive(rowList.at(row).phase)) {
        return;
    }
    BatchRow& r = rowList[row];
    r.exitStatus = exitStatus;
    // Only a camera seen coming back counts as back; a clean exit without it does not.
    const bool back = exitStatus == 0 && r.backSeconds.has_value() && how.success;
    if (back) {
        finish(row, BatchResult::Back, outcome::kBack, now);
    } else {
        finish(row, BatchResult::Failed, how.success ? outcome::kNotBack : how, now);
    }
}

int BatchQueue::activeCount() const {
    int n = 0;
    for (const BatchRow& row : rowList) {
        n += isActive(row.phase) ? 1 : 0;
    }
    return n;
}

int BatchQueue::queuedCount() const {
    int n = 0;
    for (const BatchRow& row : rowList) {
        n += row.phase == BatchPhase::Queued ? 1 : 0;
    }
    return n;
}

bool BatchQueue::canStart() const {
    if (busy()) {
        return false;
    }
    for (const BatchRow& row : rowList) {
        if (row.phase == BatchPhase::Idle) {
            return true;
        }
    }
    return false;
}

bool BatchQueue::canRetry() const {
    if (busy()) {
        return false;
    }
    for (const BatchRow& row : rowList) {
        if (row.phase == BatchPhase::Done && row.result != BatchResult::Back) {
            return true;
        }
    }
    return false;
}

BatchResult BatchQueue::failedPilot() const {
    if (!pilotHeldBack) {
        return BatchResult::None;
    }
    return valid(plan.pilot) ? rowList.at(plan.pilot).result : BatchResult::None;
}

QString BatchQueue::summary() const {
    return batchSummary(rowList, plan.stopped, failedPilot());
}

namespace {

// The results' parts after the count back: "1 failed", "1 not reachable", ...
QStringList resultCounts(const QList<BatchRow>& rowList) {
    int already = 0;
    int failed = 0;
    int unreachable = 0;
    int notStarted = 0;
    int refused = 0;
    for (const BatchRow& row : rowList) {
        already += row.outcome == &outcome::kAlreadyUpdated ? 1 : 0;
        failed += row.result == BatchResult::Failed ? 1 : 0;
        unreachable += row.result == BatchResult::NotReachable ? 1 : 0;
        notStarted += row.result == BatchResult::NotStarted ? 1 : 0;
        refused += row.result == BatchResult::Refused ? 1 : 0;
    }
    QStringList parts;
    if (already > 0) {
        parts << count(already, "already updated");
    }
    if (failed > 0) {
        parts << count(failed, "failed");
    }
    if (unreachable > 0) {
        parts << count(unreachable, "not reachable");
    }
    if (notStarted > 0) {
        parts << count(notStarted, "not started");
    }
    if (refused > 0) {
        parts << count(refused, "refused");
    }
    return parts;
}

// A camera found already updated counts as its own part, not as back.
int backCount(const QList<BatchRow>& rowList) {
    int back = 0;
    for (const BatchRow& row : rowList) {
        back += row.result == BatchResult::Back && row.outcome != &outcome::kAlreadyUpdated ? 1 : 0;
    }
    return back;
}

} // namespace

QString endNotice(const QList<BatchRow>& rowList) {
    const QString cameras =
        rowList.size() == 1 ? QStringLiteral("1 camera") : count(int(rowList.size()), "cameras");
    const QStringList parts =
        QStringList{count(backCount(rowList), "back")} + resultCounts(rowList);
    return cameras + QStringLiteral(": ") + parts.join(QStringLiteral(", "));
}

QString batchSummary(const QList<BatchRow>& rowList, bool stopped, BatchResult failedPilot) {
    int active = 0;
    int queued = 0;
    for (const BatchRow& row : rowList) {
        active += isActive(row.phase) ? 1 : 0;
        queued += row.phase == BatchPhase::Queued ? 1 : 0;
    }
    if (active > 0) {
        if (stopped) {
            return QStringLiteral("Stopped: ") + count(active, "still running");
        }
        return QStringLiteral("Updating: ") + count(active, "running") + QStringLiteral(", ") +
               count(queued, "queued");
    }
    if (failedPilot == BatchResult::NotReachable) {
        return QStringLiteral("The first camera was not reachable: no others were started");
    }
    if (failedPilot != BatchResult::None) {
        return QStringLiteral("The first camera did not come back: no others were started");
    }
    int done = 0;
    for (const BatchRow& row : rowList) {
        done += row.phase == BatchPhase::Done ? 1 : 0;
    }
    if (done == 0) {
        return rowList.size() == 1 ? QStringLiteral("1 camera to update")
                                   : count(int(rowList.size()), "cameras to update");
    }
    const QStringList parts =
        QStringList{QStringLiteral("%1 of %2 back").arg(backCount(rowList)).arg(rowList.size())} +
        resultCounts(rowList);
    return parts.join(QStringLiteral(", "));
}
