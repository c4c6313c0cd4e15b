#pragma once
// One batch of ipcamera-update on the event loop: the window's BatchRun, its output on
// standard output, the signals that stop it, the report at its end.

#include "output.h"
#include "plan.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdio>

class BatchRun;
class QSocketNotifier;

namespace updatecli {

enum class OutputForm { Terminal, Lines, Json };

class UpdateRun : public QObject {
    Q_OBJECT

public:
    UpdateRun(const RunPlan& plan, const QString& program, OutputForm form,
              const QString& reportPath, QObject* parent = nullptr);
    ~UpdateRun() override;

    // Starts the batch; finished() follows once every camera has its result.
    void start();

    // SIGINT, SIGTERM or SIGHUP arrived: the first stops the batch, the second ends the running
    // uploads at once.
    void signalled(int signal);

    int exitStatus() const { return status; }

signals:
    void finished(int status);

private:
    QList<CameraView> views() const;
    CameraView view(int row) const;
    void rowChanged(int row);
    void drawTable();
    void checkEnd();
    void write(const QByteArray& bytes) const;
    void writeLine(const QString& line) const;

    RunPlan plan;
    OutputForm form;
    QString reportPath;
    BatchRun* batch = nullptr;
    QHash<int, QString> told; // by view index: the change last told
    QTimer clock;             // the terminal's "Time" column
    int drawn = 0;
    int signals_ = 0;
    bool started = false;
    bool ended = false;
    bool journalSaid = false;
    int status = 1;
};

// Turns SIGINT, SIGTERM and SIGHUP into calls of `handler` on the event loop, through a pipe
// that the signal handler only writes to.
class SignalPipe : public QObject {
    Q_OBJECT

public:
    explicit SignalPipe(QObject* parent = nullptr);
    ~SignalPipe() override;
    bool ok() const { return notifier != nullptr; }

signals:
    void arrived(int signal);

private:
    QSocketNotifier* notifier = nullptr;
};

} // namespace updatecli
