#include "batchrun.h"

#include "debuglog.h"
#include "reachability.h"
#include "series_text.h"
#include "uploadercopy.h"
#include "uploadjob.h"
#include "uploadresult.h"

bool batchFieldsComplete(const BatchSettings& settings) {
    bool portOk = false;
    const uint port = settings.port.trimmed().toUInt(&portOk);
    return portOk && port >= 1 && port <= 65535 && !settings.user.trimmed().isEmpty() &&
           !settings.packageFile.trimmed().isEmpty();
}

QString failureText(const UploadOutcome& run) {
    const outcome::Outcome& found = outcomeOf(run);
    if (found.success) {
        // With -W a clean end is a success only after the "back N" line; the queue knows it.
        return QString();
    }
    return QString::fromStdString(outcome::resultText(found));
}

BatchRun::BatchRun(const QList<BatchCamera>& cameras, const QString& program,
                   UploadRun::StartCheck check, QObject* parent)
    : QObject(parent), program(program), startCheck(std::move(check)),
      now([] { return QDateTime::currentDateTime(); }) {
    for (const BatchCamera& camera : cameras) {
        addCamera(camera);
    }
}

BatchRun::~BatchRun() {
    endAll();
}

void BatchRun::useCopy(UploaderCopy* next) {
    if (copy) {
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
    rowFacts << PackageFacts();
    outputs << QStringList();
    emit rowAdded(int(batch.rows().size()) - 1);
    emit changed();
    return true;
}

void BatchRun::start(const BatchSettings& next) {
    if (!batch.canStart()) {
        return;
    }
    batch.start(next.atOnce, next.oneFirst);
    begin(next);
}

void BatchRun::retryFailed(const BatchSettings& next) {
    if (!batch.canRetry()) {
        return;
    }
    batch.retryFailed(next.atOnce, next.oneFirst);
    begin(next);
}

void BatchRun::begin(const BatchSettings& next) {
    settings = next;
    // Once per start: every camera of this start is sent the same file.
    facts = packageFacts(settings.packageFile.trimmed());
    for (int row = 0; row < batch.rows().size(); ++row) {
        if (batch.rows().at(row).phase == BatchPhase::Queued) {
            tell(row);
        }
    }
    advance();
}

void BatchRun::stop() {
    batch.stop();
    for (int row = 0; row < batch.rows().size(); ++row) {
        if (batch.rows().at(row).result == BatchResult::NotStarted) {
            tell(row);
        }
    }
    emit changed();
}

void BatchRun::endAll() {
    // Neither the checks nor the runs may tell anything of a batch that is ending.
    for (ReachabilityCheck* check : std::as_const(checks)) {
        check->disconnect(this);
        delete check;
    }
    checks.clear();
    for (auto it = runs.cbegin(); it != runs.cend(); ++it) {
        it.value()->disconnect(this);
        tarnwickLine({batch.rows().at(it.key()).camera.address, "ended by closing"});
        delete it.value();
    }
    runs.clear();
    batch.stop();
    for (int row = 0; row < batch.rows().size(); ++row) {
        if (isActive(batch.rows().at(row).phase)) {
            batch.ended(row, std::nullopt, QStringLiteral("Ended by closing the window"), now());
        }
    }
}

QStringList BatchRun::output(int row) const {
    return outputs.value(row);
}

QList<ReportRow> BatchRun::reportRows() const {
    QList<ReportRow> report;
    for (int i = 0; i < batch.rows().size(); ++i) {
        const BatchRow& row = batch.rows().at(i);
        ReportRow line;
        line.address = row.camera.address;
        line.hostName = row.camera.hostName;
        line.series = series::nameText(row.camera.series);
        line.package = rowFacts.at(i);
        line.started = row.started;
        line.ended = row.ended;
        line.result = resultText(row);
        line.exitStatus = row.exitStatus;
        if (row.result == BatchResult::Back) {
            line.secondsBack = row.backSeconds;
        }
        report << line;
    }
    return report;
}

void BatchRun::advance() {
    const QList<int> starts = batch.advance(now());
    for (int row = 0; row < batch.rows().size(); ++row) {
        if (batch.rows().at(row).result == BatchResult::NotStarted) {
            tell(row);
        }
    }
    for (int row : starts) {
        rowFacts[row] = facts;
        outputs[row].clear();
        tell(row);
        auto* check = new ReachabilityCheck(this);
        checks.insert(row, check);
        connect(check, &ReachabilityCheck::done, this,
                [this, row](bool reachable, const QString& reason) {
                    checkDone(row, reachable, reason);
                });
        bool portOk = false;
        const uint port = settings.port.trimmed().toUInt(&portOk);
        check->start(batch.rows().at(row).camera.address,
                     portOk && port <= 65535 ? quint16(port) : quint16(0), checkTimeoutMs);
    }
    emit changed();
}

void BatchRun::checkDone(int row, bool reachable, const QString& reason) {
    if (ReachabilityCheck* check = checks.take(row)) {
        check->deleteLater();
    }
    batch.checked(row, reachable, now());
    if (!reachable) {
        tarnwickLine({batch.rows().at(row).camera.address, "not reachable:", reason});
        tell(row);
        advance();
        return;
    }
    tell(row);
    runUploader(row);
}

void BatchRun::runUploader(int row) {
    const BatchCamera& camera = batch.rows().at(row).camera;
    const QString address = camera.address;
    UploadJob job;
    job.port = settings.port;
    job.ipAddress = address;
    job.model = series::text(series::byId(camera.series).model);
    job.packageFile = settings.packageFile;
    job.user = settings.user;
    job.password = settings.password;

    auto* run = new UploadRun(this);
    runs.insert(row, run);
    // The main window's copy, asked anew for every camera as the main window asks it.
    const QString program = copy ? copy->path() : this->program;
    if (copy) {
        copy->guard(run);
    } else {
        run->setStartCheck(startCheck);
    }
    connect(run, &UploadRun::running, this, [address] { tarnwickLine({address, "is Running"}); });
    connect(run, &UploadRun::lines, this,
            [this, row](const QStringList& items) { addOutput(row, items); });
    connect(run, &UploadRun::errorText, this, [address](const QByteArray& bytes) {
        tarnwickLine({address, "readyReadStandardError:", bytes});
    });
    connect(run, &UploadRun::progress, this, [this, row](int percent) {
        const int before = batch.rows().at(row).percent;
        batch.progress(row, percent);
        if (batch.rows().at(row).percent != before) {
            tell(row);
        }
    });
    connect(run, &UploadRun::waiting, this, [this, row] {
        batch.waiting(row);
        tell(row);
    });
    connect(run, &UploadRun::watching, this, [this, row] {
        batch.watching(row);
        tell(row);
    });
    connect(run, &UploadRun::restarting, this, [this, row] {
        batch.restarting(row);
        tell(row);
    });
    connect(run, &UploadRun::back, this,
            [this, row](quint64 seconds) { batch.back(row, seconds); });
    connect(run, &UploadRun::startFailed, this,
            [this, row, address, program](const QString& reason) {
                tarnwickErrorLine({address, "uploader could not be started:", program, reason});
                addOutput(row, {startFailureItem(reason)});
            });
    // Once the way the process ended is known: a crash is no exit status.
    connect(run, &UploadRun::concluded, this,
            [this, row](const UploadOutcome& outcome) { runEnded(row, outcome); });

    addOutput(row, {QStringLiteral("Please wait ...")});
    tarnwickLine({address, commandText(program, job)});
    run->start(program, job);
}

void BatchRun::runEnded(int row, const UploadOutcome& outcome) {
    tarnwickLine({batch.rows().at(row).camera.address, "NotRunning"});
    if (UploadRun* run = runs.take(row)) {
        run->disconnect(this);
        run->deleteLater();
    }
    const std::optional<int> status =
        outcome.started ? std::optional<int>(outcome.exitCode) : std::nullopt;
    batch.ended(row, status, failureText(outcome), now());
    tell(row);
    advance();
}

void BatchRun::addOutput(int row, const QStringList& items) {
    QStringList& kept = outputs[row];
    kept << items;
    // The uploader prints a dozen lines; a program that floods must not grow a batch unbounded.
    if (kept.size() > kOutputLinesKept) {
        kept.erase(kept.begin(), kept.begin() + (kept.size() - kOutputLinesKept));
    }
    emit outputAdded(row, items);
}

void BatchRun::tell(int row) {
    emit rowChanged(row);
}
