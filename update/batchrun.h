#pragma once

#include "batchqueue.h"
#include "batchreport.h"
#include "bounds.h"
#include "uploadrun.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

class ReachabilityCheck;
class UploaderCopy;

// The fields one start of a batch takes; a later "Retry failed" takes them anew.
struct BatchSettings {
    QString port;
    QString user;
    QString password;
    QString packageFile;
    int atOnce = 1;
    bool oneFirst = true;
};

// "Start" and "Retry failed" need a user, a package and a port from 1 to 65535; the password
// may be empty, as in the main window.
bool batchFieldsComplete(const BatchSettings& settings);

// The "State" text of a run that failed, from the outcome table; empty for a clean end, which
// the queue counts as back only when the camera was seen coming back.
QString failureText(const UploadOutcome& run);

// Runs a batch: asks the queue what starts next, checks each camera's port, runs the uploader
// for it with an UploadRun of its own and tells the queue what happened.
class BatchRun : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    // `check` is asked before every start of `program`, as the main window asks it.
    BatchRun(const QList<BatchCamera>& cameras, const QString& program, UploadRun::StartCheck check,
             QObject* parent = nullptr);
    ~BatchRun() override;

    // Runs the uploader from `copy` from now on: its path, and its check and stop for every
    // run. Before the copy goes, the whole batch ends.
    void useCopy(UploaderCopy* copy);

    const BatchQueue& queue() const { return batch; }
    // False when the camera is listed already.
    bool addCamera(const BatchCamera& camera);

    void start(const BatchSettings& settings);
    void retryFailed(const BatchSettings& settings);
    void stop();
    // Ends every running uploader at once, as closing the main window ends its job.
    void endAll();

    // The output list's items of one camera's last run, the last kOutputLinesKept of them.
    static constexpr int kOutputLinesKept = 500;
    QStringList output(int row) const;
    QList<ReportRow> reportRows() const;

    void setCheckTimeout(int milliseconds) { checkTimeoutMs = milliseconds; }
    void setClock(Clock clock) { now = std::move(clock); }

signals:
    void rowChanged(int row);
    void rowAdded(int row);
    void outputAdded(int row, const QStringList& items);
    // The summary, the buttons' rules or both may have changed.
    void changed();

private:
    void begin(const BatchSettings& settings);
    void advance();
    void checkDone(int row, bool reachable, const QString& reason);
    void runUploader(int row);
    void runEnded(int row, const UploadOutcome& outcome);
    void addOutput(int row, const QStringList& items);
    void tell(int row);

    BatchQueue batch;
    QString program;
    QPointer<UploaderCopy> copy;
    UploadRun::StartCheck startCheck;
    Clock now;
    int checkTimeoutMs = int(bounds::kReachabilityCheck.count());
    BatchSettings settings;
    PackageFacts facts;
    QList<PackageFacts> rowFacts;
    QList<QStringList> outputs;
    QHash<int, ReachabilityCheck*> checks;
    QHash<int, UploadRun*> runs;
};
