#pragma once

#include "batchqueue.h"
#include "batchreport.h"
#include "bounds.h"
#include "camerakey.h"
#include "jobcheck.h"
#include "journal.h"
#include "packagefile.h"
#include "reachability.h"
#include "uploadrun.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>

class UploaderCopy;

// "Wait for the restart": the uploader's watch of each camera, in seconds.
inline constexpr int kShortestWatchSeconds = int(bounds::kWatchShortest.count());
inline constexpr int kLongestWatchSeconds = int(bounds::kWatchLongest.count());
inline constexpr int kDefaultWatchSeconds = int(bounds::kWatch.count());

// The fields one start of a batch takes; a later "Retry failed" takes them anew.
struct BatchSettings {
    QString port;
    QString user;
    QString password;
    QString packageFile;
    int atOnce = 1;
    bool oneFirst = true;
    // Sends also to the cameras that the journal shows came back with this package.
    bool force = false;
    // By package type ("bin", "pkg"): a series' own package, before packageFile.
    QHash<QString, QString> seriesPackages = {};
    // The uploader's watch of each camera's restart; none: the uploader's own bound.
    std::optional<int> watchSeconds = std::nullopt;
};

// The package a camera of that series is sent; empty when it has none.
QString packageFor(const BatchSettings& settings, series::Id series);

// The series that have a package in the settings.
PackagedSeries packagedSeries(const BatchSettings& settings);

// The port a camera is asked and sent on: its own, or the batch's.
QString portFor(const BatchSettings& settings, const BatchCamera& camera);

// One camera's job with the batch's fields, for the job check.
jobcheck::JobInput batchJobInput(const BatchSettings& settings, const BatchCamera& camera);

// The first refusal of the fields for any camera that would start, with the input it names and
// the series whose field names it; the password may be empty, as in the main window. A series
// without a package is no refusal while another listed series has one.
struct FieldsVerdict {
    jobcheck::Refusal refusal;
    jobcheck::JobInput input;
    series::Id series = series::Id::Vga;
};
FieldsVerdict checkFields(const BatchSettings& settings, const QList<BatchRow>& rows);

// The verdict's sentence, with the batch window's field names of its series.
QString verdictText(const FieldsVerdict& verdict);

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
    // False when the camera is listed already; queued at once while the batch runs.
    bool addCamera(const BatchCamera& camera);
    // False for a running row, which stays.
    bool removeCamera(int row);
    void sort(BatchSort column, bool descending);

    void start(const BatchSettings& settings);
    void retryFailed(const BatchSettings& settings);
    void stop();
    // Ends every running uploader at once, as closing the main window ends its job.
    void endAll();
    // The same while the batch goes on being shown: the ended rows take `how` and are told.
    void endRunning(const outcome::Outcome& how);
    // Cameras are running, or the package is being hashed before they are sent it.
    bool busy() const;
    // The queue's summary, or while the cameras wait for the package's hash, that they do.
    QString summary() const;

    // The output list's items of one camera's last run.
    QStringList output(int row) const;
    QList<ReportRow> reportRows() const;

    void setCheckTimeout(int milliseconds) { checkTimeoutMs = milliseconds; }
    // Each uploader in a process group of its own (UploadRun::setOwnProcessGroup).
    void setOwnProcessGroups(bool own) { ownGroups = own; }
    void setClock(Clock clock) { now = std::move(clock); }

    // Writes each camera's start and end to the journal in `folder` and asks it before each
    // upload whether the camera has the package already. Without it the batch keeps no journal.
    void keepJournal(const QString& folder);
    // Why the journal cannot be written, said once; the batch goes on without it.
    QString journalProblem() const { return journalWords; }
    using NeighbourTable = std::function<QList<Neighbour>()>;
    // This machine's neighbour table by default.
    void setNeighbourTable(NeighbourTable table) { neighbours = std::move(table); }

signals:
    void rowChanged(int row);
    void rowAdded(int row);
    void rowRemoved(int row);
    // Every row may stand elsewhere now.
    void rowsReordered();
    void outputAdded(int row, const QStringList& items);
    // The summary, the buttons' rules or both may have changed.
    void changed();

private:
    void begin(const BatchSettings& settings);
    void advance();
    quint16 checkPort(const BatchCamera& camera) const;
    // The rows that were running.
    QList<int> endEvery(const outcome::Outcome& how);
    // Hashes `path` now, or after the hash that runs.
    void hashLater(const QString& path);
    bool refuse(int row);
    void checkDone(const CameraKey& key, Reachability result);
    void preparePackage(int row);
    void packageHashed(const PackageHash& result);
    QString packagePath(const BatchCamera& camera) const {
        return packageFor(settings, camera.series).trimmed();
    }
    void runUploader(int row);
    void runEnded(const CameraKey& key, const UploadOutcome& outcome);
    // Calls `step` with the camera's row, if it is listed.
    template <typename Step> void atRow(const CameraKey& key, Step step);
    void addOutput(int row, const QStringList& items);
    void tell(int row);
    // The journal's line for the row's attempt: at its start, and at its end.
    void record(int row, JournalEvent event);
    // The journal's attempt that shows the row's camera came back with this package, unless
    // the settings send again.
    std::optional<JournalAttempt> alreadyHad(int row);
    void sayJournalProblem(const QString& words);

    BatchQueue batch;
    QString program;
    QPointer<UploaderCopy> copy;
    UploadRun::StartCheck startCheck;
    Clock now;
    int checkTimeoutMs = int(bounds::kReachabilityCheck.count());
    bool ownGroups = false;
    BatchSettings settings;
    // Each camera is sent the file whose identity is checked before and after its upload; the
    // hash is made again only when that identity changed.
    PackageHasher* hasher = nullptr;
    // By package file: one per series may be sent in one batch.
    std::map<QString, PackageHash> known;
    QStringList hashesDue;
    QList<CameraKey> awaitingHash;
    std::map<CameraKey, int> hashRounds;
    std::map<CameraKey, std::optional<PackageIdentity>> sentIdentity;
    // By camera: a check or a run finds its row again by the camera's key.
    std::map<CameraKey, ReachabilityCheck*> checks;
    std::map<CameraKey, UploadRun*> runs;
    std::unique_ptr<Journal> journal;
    QString journalWords;
    bool passedOverSaid = false;
    NeighbourTable neighbours;
    // The journal's id of each camera's running attempt.
    std::map<CameraKey, QString> attemptIds;
};
