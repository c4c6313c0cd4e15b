/*
 * Drives a batch of camera updates from the queue to the journal. advance takes the rows that may
 * start and gives each a reachability check; checkDone passes a reachable camera to
 * preparePackage, which makes sure the package's hash is current before runUploader sends it, and
 * runEnded closes the attempt and calls advance again. Rows can move or vanish while work is under
 * way, so checks, runs, hashes and journal ids are kept by CameraKey and the row is looked up anew
 * when a signal arrives. While the hasher runs, advance starts no camera; packageHashed calls it
 * again afterwards.
 */
#include "batchrun.h"

#include "attempts.h"
#include "debuglog.h"
#include "reachability.h"
#include "series_text.h"
#include "uploadercopy.h"
#include "uploadjob.h"
#include "uploadresult.h"

#include <QFileInfo>
#include <QUuid>
#include <utility>

// The series' own package wins over the general one. An entry that is present but empty is
// returned as empty: the fallback applies only when the type has no entry at all.
QString packageFor(const BatchSettings& settings, series::Id series) {
    const QString type = series::text(series::byId(series).packageType);
    return settings.seriesPackages.value(type, settings.packageFile);
}

// A path of spaces alone counts as no package. The order of the two values, VGA then HD, must
// match the members of PackagedSeries.
PackagedSeries packagedSeries(const BatchSettings& settings) {
    return {!packageFor(settings, series::Id::Vga).trimmed().isEmpty(),
            !packageFor(settings, series::Id::Hd).trimmed().isEmpty()};
}

QString portFor(const BatchSettings& settings, const BatchCamera& camera) {
    return camera.port.isEmpty() ? settings.port : camera.port;
}

// checkFields, refuse and runUploader all build their input here, so the values that are checked
// are the values that are sent. The series goes in as a pointer to the entry that byId refers to.
jobcheck::JobInput batchJobInput(const BatchSettings& settings, const BatchCamera& camera) {
    return {portFor(settings, camera),
            camera.address,
            settings.user,
            settings.password,
            packageFor(settings, camera.series),
            &series::byId(camera.series)};
}

// Returns the first refusal in row order, or a default verdict when no row is refused. With a VGA
// package only, HD rows are passed over and the VGA rows are checked; with no package for any
// listed series, every row is checked, so that the empty field gets reported.
FieldsVerdict checkFields(const BatchSettings& settings, const QList<BatchRow>& rows) {
    const PackagedSeries packaged = packagedSeries(settings);
    bool anyPackaged = false;
    for (const BatchRow& row : rows) {
        anyPackaged = anyPackaged || packaged.has(row.camera.series);
    }
    for (const BatchRow& row : rows) {
        // Its rows are Not started; the first listed series names the empty field otherwise.
        if (anyPackaged && !packaged.has(row.camera.series)) {
            continue;
        }
        const jobcheck::JobInput input = batchJobInput(settings, row.camera);
        if (const jobcheck::Refusal refusal = jobcheck::check(input); refusal.refused()) {
            return {refusal, input, row.camera.series};
        }
    }
    return {};
}

QString verdictText(const FieldsVerdict& verdict) {
    return jobcheck::refusalText(verdict.refusal, verdict.input,
                                 jobcheck::batchWindowNames(verdict.series));
}

namespace {

// A file rewritten all the time is given up on after this many hashes for one camera.
constexpr int kHashRounds = 3;

} // namespace

// The hasher is connected before the first camera is added, because addCamera can reach advance.
// The clock and the neighbour table are held as callables and asked each time they are needed.
BatchRun::BatchRun(const QList<BatchCamera>& cameras, const QString& program,
                   UploadRun::StartCheck check, QObject* parent)
    : QObject(parent), program(program), startCheck(std::move(check)),
      now([] { return QDateTime::currentDateTime(); }), hasher(new PackageHasher(this)),
      neighbours(readNeighbourTable) {
    connect(hasher, &PackageHasher::hashed, this, &BatchRun::packageHashed);
    for (const BatchCamera& camera : cameras) {
        addCamera(camera);
    }
}

BatchRun::~BatchRun() {
    // Checks and runs are deleted here, while the maps and the batch still exist. Left to
    // QObject's destructor they would go only after those members are gone.
    endAll();
}

void BatchRun::useCopy(UploaderCopy* next) {
    if (copy) {
        // The old copy must no longer be able to end this batch once another has taken its place.
        copy->disconnect(this);
    }
    copy = next;
    if (copy) {
        // Connected before any run's guard, so the batch hears nothing of its runs' ends.
        connect(copy, &UploaderCopy::aboutToRemove, this, &BatchRun::endAll);
    }
}

bool BatchRun::addCamera(const BatchCamera& camera) {
    if (!batch.add(camera)) {
        return false;
    }
    // The new row is the last one, so its index is the size less one: the third camera is
    // announced as row 2.
    emit rowAdded(int(batch.rows().size()) - 1);
    // A camera that comes in as Queued may be able to start at once. advance emits changed itself,
    // which is why only the other branch does so.
    if (batch.rows().last().phase == BatchPhase::Queued) {
        // Its package's hash is checked when its turn comes, as for every camera.
        advance();
    } else {
        emit changed();
    }
    return true;
}

bool BatchRun::removeCamera(int row) {
    if (!batch.remove(row)) {
        return false;
    }
    emit rowRemoved(row);
    // A removed first camera may free the rest.
    if (batch.busy()) {
        advance();
    } else {
        emit changed();
    }
    return true;
}

// Row numbers held from before this call are no longer valid. Signals of running checks and
// uploads carry a CameraKey for that reason.
void BatchRun::sort(BatchSort column, bool descending) {
    batch.sort(column, descending, now());
    emit rowsReordered();
    emit changed();
}

void BatchRun::start(const BatchSettings& next) {
    if (!batch.canStart()) {
        return;
    }
    // The batch must queue its rows before begin runs, since begin looks at their phases to decide
    // which rows to announce and which packages to hash. The packages are judged by the new
    // settings, as the member still holds the old ones.
    batch.start(next.atOnce, next.oneFirst, packagedSeries(next));
    begin(next);
}

void BatchRun::retryFailed(const BatchSettings& next) {
    if (!batch.canRetry()) {
        return;
    }
    batch.retryFailed(next.atOnce, next.oneFirst, packagedSeries(next));
    begin(next);
}

void BatchRun::begin(const BatchSettings& next) {
    settings = next;
    for (int row = 0; row < batch.rows().size(); ++row) {
        const BatchRow& r = batch.rows().at(row);
        if (r.phase == BatchPhase::Queued || (r.noPackage && r.result == BatchResult::NotStarted)) {
            tell(row);
        }
    }
    // Off this thread: hashing a large package here would stall the window for a second.
    for (const BatchRow& row : batch.rows()) {
        const QString path = packagePath(row.camera);
        // Only packages of queued rows are looked at, and only when the hash already known no
        // longer fits the file. Ten cameras with one package ask for one hash, because hashLater
        // drops repeats.
        if (row.phase == BatchPhase::Queued &&
            !hashStillTells(known[path], path, packageIdentity(path))) {
            hashLater(path);
        }
    }
    advance();
}

// Files are hashed one at a time, in the order they were asked for. A path stays in the list while
// it is being hashed, so a second request for it adds nothing; packageHashed takes it out.
void BatchRun::hashLater(const QString& path) {
    if (!hashesDue.contains(path)) {
        hashesDue << path;
    }
    if (!hasher->running()) {
        hasher->start(hashesDue.first());
    }
}

bool BatchRun::busy() const {
    // The hasher counts too: it can still be reading a file when the batch itself has no work.
    return batch.busy() || hasher->running();
}

QString BatchRun::summary() const {
    const int queued = batch.queuedCount();
    // The special text appears only while hashing is all that holds the queue back. Once a camera
    // is active or the batch is stopped, the batch's own summary tells more.
    if (hasher->running() && batch.activeCount() == 0 && !batch.stopped() && queued > 0) {
        return QStringLiteral("Updating: reading the package, %1 queued").arg(queued);
    }
    return batch.summary();
}

void BatchRun::packageHashed(const PackageHash& result) {
    // A cancelled hash says nothing about the file, so whatever was known of it before stays.
    if (result.status != PackageHash::Status::Cancelled) {
        known[result.path] = result;
    }
    hashesDue.removeAll(result.path);
    // The other series' package next; the cameras wait until every file due is hashed.
    if (!hashesDue.isEmpty() && result.status != PackageHash::Status::Cancelled) {
        hasher->start(hashesDue.first());
        return;
    }
    // After a cancel, paths may still be listed here; they are dropped, not hashed.
    hashesDue.clear();
    // The list is emptied before the loop because preparePackage may put a camera back on it, when
    // its file has changed yet again. If that starts the hasher, the advance below only emits
    // changed.
    const QList<CameraKey> waiting = std::exchange(awaitingHash, {});
    for (const CameraKey& key : waiting) {
        atRow(key, [this](int row) { preparePackage(row); });
    }
    advance();
}

void BatchRun::stop() {
    batch.stop();
    // Cameras in this list have already passed their check and still go on to preparePackage,
    // which needs the result. Cancelling is right only when the list is empty.
    if (awaitingHash.isEmpty()) {
        // No camera waits for it any more.
        hasher->cancel();
    }
    for (int row = 0; row < batch.rows().size(); ++row) {
        if (batch.rows().at(row).result == BatchResult::NotStarted) {
            tell(row);
        }
    }
    emit changed();
}

// Used when the batch is being torn down: endEvery closes the rows in the batch and the journal,
// and no rowChanged is emitted for them.
void BatchRun::endAll() {
    endEvery(outcome::kEndedByClosing);
}

void BatchRun::endRunning(const outcome::Outcome& how) {
    const QList<int> ended = endEvery(how);
    for (int row = 0; row < batch.rows().size(); ++row) {
        // The rows that were cut off are announced, and so are those that will not start now that
        // the batch is stopped.
        if (ended.contains(row) || batch.rows().at(row).result == BatchResult::NotStarted) {
            tell(row);
        }
    }
    emit changed();
}

// Returns the rows that were active. The signals are cut and the objects deleted first, and only
// then are the rows ended, so that no late checkDone or runEnded can act on a row already closed
// here.
QList<int> BatchRun::endEvery(const outcome::Outcome& how) {
    // Neither the checks nor the runs may tell anything of a batch that is ending.
    for (const auto& [key, check] : checks) {
        check->disconnect(this);
        delete check;
    }
    checks.clear();
    for (const auto& [key, run] : runs) {
        run->disconnect(this);
        tarnwickLine({key.address, "ended:", QString::fromStdString(outcome::resultText(how))});
        delete run;
    }
    // The pointers in the map were deleted in the loop above, so the entries must go before
    // anything looks a run up again.
    runs.clear();
    awaitingHash.clear();
    hashRounds.clear();
    sentIdentity.clear();
    hashesDue.clear();
    hasher->cancel();
    batch.stop();
    QList<int> ended;
    for (int row = 0; row < batch.rows().size(); ++row) {
        if (isActive(batch.rows().at(row).phase)) {
            // Comes before record, which reads the end time and the outcome from the row. No exit
            // status is given, as the uploader did not finish by itself.
            batch.ended(row, std::nullopt, how, now());
            ended << row;
            record(row, JournalEvent::End);
        }
    }
    return ended;
}

QStringList BatchRun::output(int row) const {
    // A row out of range, -1 included, gives an empty list.
    return row >= 0 && row < batch.rows().size() ? batch.rows().at(row).output : QStringList();
}

QList<ReportRow> BatchRun::reportRows() const {
    QList<ReportRow> report;
    // One line per attempt, so that a camera that first did not come back shows that too.
    const auto line = [this](const BatchRow& row) {
        ReportRow line;
        line.address = row.camera.address;
        line.hostName = row.camera.hostName;
        line.series = series::nameText(row.camera.series);
        line.package = row.package;
        line.started = row.started;
        line.ended = row.ended;
        line.result = reportResultText(row, checkTimeoutMs);
        line.outcome = row.outcome ? series::text(row.outcome->name) : QString();
        line.exitStatus = row.exitStatus;
        // Seconds are reported only for a camera that came back; for any other result the column
        // stays empty.
        if (row.result == BatchResult::Back) {
            line.secondsBack = row.backSeconds;
        }
        line.attempt = row.attempt;
        line.mac = row.mac;
        return line;
    };
    // Earlier attempts come before the current one. A camera on its third start fills three lines,
    // with the latest as the last.
    for (const BatchRow& row : batch.rows()) {
        for (const BatchRow& earlier : row.earlier) {
            report << line(earlier);
        }
        report << line(row);
    }
    return report;
}

// Returns 0 for a port that is not a number or is too large: " 80 " gives 80, "70000" gives 0. The
// range is tested before the cast, which would otherwise turn 70000 into 4464.
quint16 BatchRun::checkPort(const BatchCamera& camera) const {
    bool portOk = false;
    const uint port = portFor(settings, camera).trimmed().toUInt(&portOk);
    return portOk && port <= 65535 ? quint16(port) : quint16(0);
}

// Runs the field check for one camera as its turn comes. True means that the row has been ended,
// logged and announced, and the caller must not start a check for it.
bool BatchRun::refuse(int row) {
    const BatchCamera& camera = batch.rows().at(row).camera;
    const jobcheck::JobInput input = batchJobInput(settings, camera);
    const jobcheck::Refusal refusal = jobcheck::check(input);
    if (!refusal.refused()) {
        return false;
    }
    const auto& names = jobcheck::batchWindowNames(camera.series);
    tarnwickErrorLine(
        {camera.address, "not started:", jobcheck::refusalText(refusal, input, names)});
    batch.refused(row, refusal, now());
    addOutput(row, {jobcheck::refusalItem(refusal, input, names)});
    tell(row);
    return true;
}

void BatchRun::advance() {
    // The queued cameras wait for the package's hash; Stop still works meanwhile.
    if (hasher->running()) {
        emit changed();
        return;
    }
    // A refused camera ends at once and leaves its place to the next one.
    bool anyRefused = true;
    // Another round is needed only when a place was given back. With one place and two queued
    // cameras, a refusal of the first lets the second round start the other without waiting for a
    // signal.
    while (anyRefused) {
        anyRefused = false;
        const QList<int> starts = batch.advance(now());
        for (int row = 0; row < batch.rows().size(); ++row) {
            // The batch can settle rows as Not started without handing them out in starts, so they
            // are announced here.
            if (batch.rows().at(row).result == BatchResult::NotStarted) {
                tell(row);
            }
        }
        for (int row : starts) {
            // The name only, until the camera is sent the bytes of a hash.
            const BatchCamera camera = batch.rows().at(row).camera;
            // The attempt must be entered before the heading is written, which reads its number
            // and start time from the row, and before refuse may end it.
            batch.startedWith(row, {QFileInfo(packagePath(camera)).fileName(), std::nullopt, {}},
                              checkPort(camera));
            const BatchRow& started = batch.rows().at(row);
            addOutput(row, {attemptHeading(started.attempt, started.started)});
            tell(row);
            if (refuse(row)) {
                anyRefused = true;
                continue;
            }
            const CameraKey key = keyOf(batch.rows().at(row).camera);
            auto* check = new ReachabilityCheck(this);
            // Entered before the check starts, so that checkDone finds it however soon the result
            // comes.
            checks[key] = check;
            connect(check, &ReachabilityCheck::done, this,
                    [this, key](Reachability result) { checkDone(key, result); });
            check->start(camera.address, checkPort(camera), checkTimeoutMs);
        }
    }
    emit changed();
}

// Runs the step on the row where the camera stands now. If the camera has left the list, the step
// is dropped silently.
template <typename Step> void BatchRun::atRow(const CameraKey& key, Step step) {
    const int row = batch.indexOf(key);
    if (row >= 0) {
        step(row);
    }
}

void BatchRun::checkDone(const CameraKey& key, Reachability result) {
    if (const auto found = checks.find(key); found != checks.end()) {
        // This call comes from the check's own signal, so the object may be deleted only after
        // control is back in the event loop. The entry goes even when the camera's row is gone.
        found->second->deleteLater();
        checks.erase(found);
    }
    const int row = batch.indexOf(key);
    if (row < 0) {
        return;
    }
    // After the connect this machine knows the MAC of a camera on one of its links.
    batch.identified(row, neighbourMac(neighbours ? neighbours() : QList<Neighbour>(),
                                       batch.rows().at(row).camera.address));
    if (batch.stopped()) {
        // Stopped while it was being checked: it is sent nothing.
        batch.checked(row, result, now());
        // Only a row that the batch has finished gets an End in the journal.
        if (batch.rows().at(row).phase == BatchPhase::Done) {
            record(row, JournalEvent::End);
        }
        tell(row);
        advance();
        return;
    }
    if (result != Reachability::Reachable) {
        // The batch takes the result first; the journal, the row's listeners and the next start
        // all depend on the row being closed. The reason is worded from the port and timeout used
        // for the check.
        batch.checked(row, result, now());
        const QString reason = reachabilityText(result, batch.rows().at(row).port, checkTimeoutMs);
        tarnwickLine({batch.rows().at(row).camera.address, "not reachable:", reason});
        addOutput(row, {QString::fromStdString(outcome::resultText(outcome::kNotReachable)) +
                        QStringLiteral(": ") + reason});
        record(row, JournalEvent::End);
        tell(row);
        advance();
        return;
    }
    preparePackage(row);
}

// Reached from checkDone and again from packageHashed, so it has to work on a second visit. It
// ends in one of four ways: the camera waits for a new hash, ends because the file keeps changing,
// ends because it already had this package, or is handed to the uploader.
void BatchRun::preparePackage(int row) {
    const BatchCamera camera = batch.rows().at(row).camera;
    const QString path = packagePath(camera);
    const std::optional<PackageIdentity> current = packageIdentity(path);
    const CameraKey key = keyOf(camera);
    if (!hashStillTells(known[path], path, current)) {
        // Another file than the one hashed: hashed again before this camera is sent it.
        if (++hashRounds[key] > kHashRounds) {
            hashRounds.erase(key);
            tarnwickLine({batch.rows().at(row).camera.address, "the package keeps changing"});
            batch.ended(row, std::nullopt, outcome::kPackageChanged, now());
            record(row, JournalEvent::End);
            tell(row);
            advance();
            return;
        }
        // The camera is noted before the hash is asked for; packageHashed comes back to the
        // cameras in this list.
        awaitingHash << key;
        hashLater(path);
        emit changed();
        return;
    }
    hashRounds.erase(key);
    // Replaces the bare file name set in advance with the full facts. This must precede alreadyHad
    // and record, which both read the package from the row.
    batch.startedWith(row, packageFacts(known[path]), checkPort(camera));
    // Kept for runEnded, which compares it with the file as it is after the upload.
    sentIdentity[key] = current;
    batch.checked(row, Reachability::Reachable, now());
    if (const std::optional<JournalAttempt> had = alreadyHad(row)) {
        sentIdentity.erase(key);
        batch.alreadyUpdated(row, had->ended, now());
        const QString words = resultText(batch.rows().at(row));
        tarnwickLine({batch.rows().at(row).camera.address, words});
        addOutput(row, {words + QStringLiteral(": the journal shows it back with this package "
                                               "then; nothing was sent")});
        record(row, JournalEvent::End);
        tell(row);
        advance();
        return;
    }
    // Written before the uploader runs, so that an attempt cut short by a crash of this program
    // still has its Start in the journal.
    record(row, JournalEvent::Start);
    tell(row);
    runUploader(row);
}

// Gives the earlier attempt that makes this upload needless, or nothing. A journal that cannot be
// read also gives nothing: the problem is reported and the camera is updated as usual.
std::optional<JournalAttempt> BatchRun::alreadyHad(int row) {
    if (!journal || settings.force) {
        return std::nullopt;
    }
    JournalRead read;
    const JournalProblem problem = journal->read(&read);
    if (problem.failed()) {
        sayJournalProblem(journalProblemText(problem));
        return std::nullopt;
    }
    // Said once a batch: every camera's start reads the journal again.
    if (!passedOverSaid) {
        passedOverSaid = true;
        for (const QString& line : read.passedOver) {
            tarnwickLine({line});
        }
    }
    const BatchRow& r = batch.rows().at(row);
    // Matches on camera and hash, not on the file name, so a renamed copy of the same package is
    // still recognised.
    return latestBack(read.attempts, cameraKey(r.mac, r.camera.address, r.port), r.package.sha256);
}

void BatchRun::record(int row, JournalEvent event) {
    if (!journal) {
        return;
    }
    const BatchRow& r = batch.rows().at(row);
    const CameraKey key = keyOf(r.camera);
    JournalAttempt attempt;
    auto id = attemptIds.find(key);
    // Start creates the id and End uses the same one, which ties the two entries together. An End
    // without a Start, as for an unreachable camera, gets an id of its own.
    if (id == attemptIds.end()) {
        id = attemptIds.emplace(key, QUuid::createUuid().toString(QUuid::WithoutBraces)).first;
    }
    attempt.id = id->second;
    attempt.key = cameraKey(r.mac, r.camera.address, r.port);
    attempt.mac = r.mac;
    attempt.address = r.camera.address;
    attempt.port = r.port;
    attempt.series = series::nameText(r.camera.series);
    attempt.hostName = r.camera.hostName;
    attempt.package = r.package;
    attempt.started = r.started;
    if (event == JournalEvent::End) {
        // The next attempt of this camera must get a new id. The old one has been copied into the
        // attempt already, and the iterator is not used after this.
        attemptIds.erase(id);
        attempt.ended = r.ended;
        attempt.outcome = r.outcome ? series::text(r.outcome->name) : QString();
        if (r.result == BatchResult::Back) {
            attempt.secondsBack = r.backSeconds;
        }
    }
    sayJournalProblem(journal->record(attempt, event));
}

void BatchRun::sayJournalProblem(const QString& words) {
    // Only the first problem is kept and logged; otherwise a full disk would repeat the same
    // complaint for every camera.
    if (words.isEmpty() || !journalWords.isEmpty()) {
        return;
    }
    journalWords = words;
    tarnwickErrorLine({words});
    emit changed();
}

void BatchRun::keepJournal(const QString& folder) {
    // Until this is called there is no journal: record does nothing and alreadyHad finds nothing.
    journal = std::make_unique<Journal>(folder);
}

// Builds the job, connects the run's signals and starts it. The handlers hold the key or a copy of
// the address, not the row number or the camera reference, since the list may change before they
// are called.
void BatchRun::runUploader(int row) {
    const BatchCamera& camera = batch.rows().at(row).camera;
    const CameraKey key = keyOf(camera);
    const QString address = camera.address;
    const UploadJob job = jobcheck::buildJob(batchJobInput(settings, camera));

    auto* run = new UploadRun(this);
    run->setOwnProcessGroup(ownGroups);
    // Entered before the start, so that runEnded and endEvery can find the run from its first
    // moment.
    runs[key] = run;
    run->setWatchSeconds(settings.watchSeconds);
    // The main window's copy, asked anew for every camera as the main window asks it.
    const QString program = copy ? copy->path() : this->program;
    if (copy) {
        // Either the copy guards the run or the start check given to the constructor does; a run
        // gets one of the two.
        copy->guard(run);
    } else {
        run->setStartCheck(startCheck);
    }
    connect(run, &UploadRun::running, this, [address] { tarnwickLine({address, "is Running"}); });
    connect(run, &UploadRun::lines, this, [this, key](const QStringList& items) {
        atRow(key, [&](int row) { addOutput(row, items); });
    });
    connect(run, &UploadRun::errorText, this, [address](const QByteArray& bytes) {
        tarnwickLine({address, "readyReadStandardError:", bytes});
    });
    connect(run, &UploadRun::progress, this, [this, key](int percent) {
        atRow(key, [&](int row) {
            const int before = batch.rows().at(row).percent;
            batch.progress(row, percent);
            // Announced only when the stored percentage has changed, so repeated reports of the
            // same value cause no needless updates.
            if (batch.rows().at(row).percent != before) {
                tell(row);
            }
        });
    });
    connect(run, &UploadRun::waiting, this, [this, key] {
        atRow(key, [&](int row) {
            batch.waiting(row, now());
            tell(row);
        });
    });
    connect(run, &UploadRun::watching, this, [this, key] {
        atRow(key, [&](int row) {
            batch.watching(row, now());
            tell(row);
        });
    });
    connect(run, &UploadRun::restarting, this, [this, key] {
        atRow(key, [&](int row) {
            batch.restarting(row);
            tell(row);
        });
    });
    connect(run, &UploadRun::back, this, [this, key](quint64 seconds) {
        // Only stores the seconds. The row is announced when the run concludes and runEnded has
        // set its result.
        atRow(key, [&](int row) { batch.back(row, seconds); });
    });
    connect(run, &UploadRun::startFailed, this, [this, key, program](const QString& reason) {
        tarnwickErrorLine({key.address, "uploader could not be started:", program, reason});
        atRow(key, [&](int row) { addOutput(row, {startFailureItem(reason)}); });
    });
    // Once the way the process ended is known: a crash is no exit status.
    connect(run, &UploadRun::concluded, this,
            [this, key](const UploadOutcome& outcome) { runEnded(key, outcome); });

    addOutput(row, {QStringLiteral("Please wait ...")});
    // A package path with a newline or ESC must not forge or colour a line of the log.
    tarnwickLine({address, escapeControls(commandText(program, job))});
    // Comes last: whatever the run emits from here on finds its handlers connected.
    run->start(program, job);
}

// Closes an attempt in a fixed order: release the run, settle the outcome, end the row, record it,
// announce it, then let the next camera start. The run's signals are cut first, and it is deleted
// later because this call comes from one of them.
void BatchRun::runEnded(const CameraKey& key, const UploadOutcome& outcome) {
    tarnwickLine({key.address, "NotRunning"});
    if (const auto found = runs.find(key); found != runs.end()) {
        found->second->disconnect(this);
        found->second->deleteLater();
        runs.erase(found);
    }
    const int row = batch.indexOf(key);
    if (row < 0) {
        return;
    }
    // A process that did not start has no exit status, so the field stays empty and does not show
    // a misleading 0.
    const std::optional<int> status =
        outcome.started ? std::optional<int>(outcome.exitCode) : std::nullopt;
    const outcome::Outcome* how = &outcomeOf(outcome);
    // The identity noted before the upload is taken out here and compared with the file as it is
    // now. If the uploader ran and the two differ, a file that has since vanished included, its
    // own outcome is replaced by kPackageChanged, because it is unclear which bytes were sent.
    std::optional<PackageIdentity> sent;
    if (const auto found = sentIdentity.find(key); found != sentIdentity.end()) {
        sent = found->second;
        sentIdentity.erase(found);
    }
    // Outcomes are compared by address, so outcomeOf must return the shared constant itself, not a
    // copy of it.
    if (how == &outcome::kFileUnreadable) {
        // Bytes the uploader could not read reached no camera: no size, no hash.
        batch.startedWith(row, {batch.rows().at(row).package.fileName, std::nullopt, {}},
                          checkPort(batch.rows().at(row).camera));
    } else if (outcome.started &&
               packageIdentity(packagePath(batch.rows().at(row).camera)) != sent) {
        tarnwickLine(
            {batch.rows().at(row).camera.address, "the package changed while it was sent"});
        how = &outcome::kPackageChanged;
    }
    // The row must be ended before record reads it, and advance comes last because it may hand the
    // freed place to another camera.
    batch.ended(row, status, *how, now());
    record(row, JournalEvent::End);
    tell(row);
    advance();
}

void BatchRun::addOutput(int row, const QStringList& items) {
    // Stored first, so that a listener who calls output(row) on the signal already sees the new
    // items.
    batch.addOutput(row, items);
    emit outputAdded(row, items);
}

void BatchRun::tell(int row) {
    emit rowChanged(row);
}
