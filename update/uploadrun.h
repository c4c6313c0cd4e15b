#pragma once

#include "uploadjob.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// How one run of the uploader ended; outcomeOf (uploadresult.h) names it from the outcome table.
struct UploadOutcome {
    // False when it never ran: refused by the start check, or the system could not start it.
    bool started = false;
    // The exit status when it started. Qt 6.4 tells a crash only after the end of the run, so a
    // killed uploader shows its signal's number here.
    int exitCode = 0;
    // NormalExit or CrashExit, as QProcess::finished tells it; only `concluded` knows it.
    QProcess::ExitStatus exitStatus = QProcess::NormalExit;
    // The seconds of the uploader's "back N" line, when one came.
    std::optional<quint64> backSeconds;
};
Q_DECLARE_METATYPE(UploadOutcome)

// One uploader process at a time: starts it with a job, reads both of its output channels and
// tells what happened through typed signals.
class UploadRun : public QObject {
    Q_OBJECT

public:
    // Asked before every start with the program's path: empty to go ahead, else the reason not to.
    using StartCheck = std::function<QString(const QString& program)>;

    explicit UploadRun(QObject* parent = nullptr);
    ~UploadRun() override;

    void setStartCheck(StartCheck check);
    // The watch of the camera's restart for the next starts; the uploader's default without.
    void setWatchSeconds(std::optional<int> seconds) { watchSeconds = seconds; }

    // Starts the uploader in a process group of its own, so that a terminal's Ctrl+C or hang-up
    // reaches only the program that runs it, which decides whether a package is cut.
    void setOwnProcessGroup(bool own) { ownGroup = own; }

    // Starts `program` with the job's arguments and standard input. False when nothing was
    // started: a run still going keeps its own arguments and input, or the start was refused.
    bool start(const QString& program, const UploadJob& job);

    QProcess* process() const { return uploader; }

    // Catches up with the process as it is now: hands on what has arrived, tells Running once,
    // and ends the run once the process itself is NotRunning. Calling it again changes nothing.
    void sync();

    // Ends a run still going, without waiting for its own end; ended still follows.
    void stop();

signals:
    void running();
    // Items for the output list, in order.
    void lines(const QStringList& items);
    // Error output that is no progress line, for the debug channel.
    void errorText(const QByteArray& bytes);
    void progress(int percent);
    void waiting();
    void watching();
    void restarting();
    void back(quint64 seconds);
    void startFailed(const QString& reason);
    void ended(const UploadOutcome& outcome);
    // Right after `ended`, once the way the process ended is known: for a run that started,
    // when QProcess::finished comes (Qt 6.4 sends it after NotRunning).
    void concluded(const UploadOutcome& outcome);

private:
    void readOutput();
    void readErrorOutput();
    void endRun();
    void relay(const ErrorOutput& output);
    void processError(QProcess::ProcessError error);
    void conclude(int exitCode, QProcess::ExitStatus exitStatus);

    QProcess* uploader;
    OutputLines outputLines;
    ErrorLines errorLines;
    StartCheck startCheck;
    std::optional<int> watchSeconds;
    bool ownGroup = false;
    bool reachedRunning = false;
    std::optional<quint64> backSeconds;
    UploadOutcome lastOutcome;
    // From a start until its end was told.
    bool active = false;
};

// The uploader's environment: the window's own, without the uploader's watch bound, which the
// window sets itself: from IPCAMERA_WATCH_SECONDS when that holds whole seconds from 1 to 3600
// (for tests, which cannot wait the field's shortest watch), else `watchSeconds` when it is
// from 1 to 3600, else the uploader's default.
QProcessEnvironment uploaderEnvironment(const QProcessEnvironment& window,
                                        std::optional<int> watchSeconds = std::nullopt);
