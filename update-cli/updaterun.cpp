#include "updaterun.h"

#include "batchreport.h"
#include "batchrun.h"
#include "command_line.h"
#include "options.h"
#include "series_text.h"

#include <QFileInfo>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace updatecli {

namespace {

void complain(const QString& line) {
    cli::complain(kProgram, line);
}

// The uploader must still be an executable file, as it was when the run began.
QString startCheck(const QString& program) {
    const QFileInfo file(program);
    if (!file.isFile() || !file.isExecutable())
        return QStringLiteral("%1 is no executable file any more").arg(program);
    return QString();
}

} // namespace

UpdateRun::UpdateRun(const RunPlan& plan, const QString& program, OutputForm form,
                     const QString& reportPath, QObject* parent)
    : QObject(parent), plan(plan), form(form), reportPath(reportPath) {
    batch = new BatchRun(plan.cameras, program, startCheck, this);
    // The signals are ours to handle: a terminal's Ctrl+C must not cut a package.
    batch->setOwnProcessGroups(true);
    // A second run with the same cameras and package is the resume: the cameras back are passed.
    batch->keepJournal(journalFolder());
    connect(batch, &BatchRun::rowChanged, this, &UpdateRun::rowChanged);
    connect(batch, &BatchRun::changed, this, &UpdateRun::checkEnd);
    clock.setInterval(1000);
    connect(&clock, &QTimer::timeout, this, &UpdateRun::drawTable);
}

UpdateRun::~UpdateRun() = default;

CameraView UpdateRun::view(int index) const {
    const QList<BatchRow>& rows = batch->queue().rows();
    CameraView v;
    if (index < rows.size()) {
        v.row = rows.at(index);
        v.port = portFor(plan.settings, v.row.camera);
        if (v.row.result == BatchResult::NotReachable)
            v.note = reachabilityText(v.row.reachability, v.row.port,
                                      int(bounds::kReachabilityCheck.count()));
        return v;
    }
    v.row.camera = plan.withoutPackage.at(index - rows.size());
    v.row.phase = BatchPhase::Done;
    v.row.result = BatchResult::NotStarted;
    v.row.outcome = &outcome::kBatchNotStarted;
    v.port = portFor(plan.settings, v.row.camera);
    v.note = QLatin1String(kNoPackageNote);
    return v;
}

QList<CameraView> UpdateRun::views() const {
    QList<CameraView> all;
    const qsizetype count = batch->queue().rows().size() + plan.withoutPackage.size();
    for (int i = 0; i < count; ++i)
        all << view(i);
    return all;
}

void UpdateRun::start() {
    if (form == OutputForm::Terminal) {
        drawTable();
        clock.start();
    } else {
        for (int i = 0; i < plan.withoutPackage.size(); ++i)
            rowChanged(int(batch->queue().rows().size()) + i);
    }
    started = true;
    batch->start(plan.settings);
    checkEnd();
}

void UpdateRun::rowChanged(int row) {
    if (!started && row < batch->queue().rows().size())
        return;
    if (form == OutputForm::Terminal) {
        drawTable();
        return;
    }
    const CameraView v = view(row);
    if (v.row.phase == BatchPhase::Idle)
        return;
    const QString key = changeKey(v);
    if (told.value(row) == key)
        return;
    told.insert(row, key);
    writeLine(form == OutputForm::Json ? changeJson(v, QDateTime::currentDateTime())
                                       : changeLine(v));
}

void UpdateRun::drawTable() {
    if (form != OutputForm::Terminal)
        return;
    const QList<CameraView> all = views();
    int width = 0;
    for (const CameraView& v : all)
        width = qMax(width, int(cameraLabel(v.row.camera).size()));
    QStringList lines;
    const QDateTime now = QDateTime::currentDateTime();
    for (const CameraView& v : all)
        lines << terminalLine(v, now, width);
    write(redraw(drawn, lines));
    drawn = int(lines.size());
}

void UpdateRun::signalled(int signal) {
    if (ended)
        return;
    ++signals_;
    // The table is drawn anew below the lines said on the terminal now.
    drawn = 0;
    if (signals_ == 1) {
        complain(QStringLiteral("%1: no camera starts any more; running uploads end as they "
                                "would (a second signal ends them at once)")
                     .arg(QString::fromLatin1(strsignal(signal))));
        batch->stop();
        checkEnd();
        return;
    }
    // Only a camera that was still being sent to or had not answered may hold a part.
    QStringList partial;
    for (const BatchRow& row : batch->queue().rows()) {
        if (row.phase == BatchPhase::Sending || row.phase == BatchPhase::WaitingAnswer)
            partial << cameraLabel(row.camera);
    }
    complain(partial.isEmpty()
                 ? QStringLiteral("running uploads ended at once; no camera was being sent to")
                 : QStringLiteral("running uploads ended at once; these cameras may hold part "
                                  "of a package: %1")
                       .arg(partial.join(QStringLiteral(", "))));
    batch->endRunning(outcome::kEndedBySignal);
    checkEnd();
}

void UpdateRun::checkEnd() {
    if (!journalSaid && !batch->journalProblem().isEmpty()) {
        journalSaid = true;
        complain(batch->journalProblem());
    }
    if (!started || ended)
        return;
    const BatchQueue& queue = batch->queue();
    if (queue.activeCount() > 0 || queue.queuedCount() > 0)
        return;
    ended = true;
    clock.stop();
    const QList<CameraView> all = views();
    QList<BatchRow> rows;
    for (const CameraView& v : all)
        rows << v.row;
    const QString summary = batchSummary(rows, queue.stopped(), queue.failedPilot());
    if (form == OutputForm::Terminal)
        drawTable();
    writeLine(form == OutputForm::Json ? summaryJson(all, summary) : summary);
    status = allBack(all) && signals_ == 0 ? kExitAllBack : kExitNotAllBack;
    if (!reportPath.isEmpty()) {
        QList<ReportRow> report = batch->reportRows();
        for (qsizetype i = queue.rows().size(); i < all.size(); ++i) {
            ReportRow line;
            line.address = all.at(i).row.camera.address;
            line.hostName = all.at(i).row.camera.hostName;
            line.series = series::nameText(all.at(i).row.camera.series);
            line.result = stateWords(all.at(i));
            line.outcome = QString::fromLatin1(outcome::kBatchNotStarted.name.data(),
                                               qsizetype(outcome::kBatchNotStarted.name.size()));
            report << line;
        }
        const ReportSave saved = saveReport(reportPath, report);
        if (!saved.ok()) {
            complain(reportSaveMessage(saved, reportPath));
            status = kExitNotAllBack;
        }
    }
    emit finished(status);
}

void UpdateRun::write(const QByteArray& bytes) const {
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void UpdateRun::writeLine(const QString& line) const {
    write(line.toUtf8() + '\n');
}

namespace {

int signalWriteEnd = -1;

void onSignal(int signal) {
    const unsigned char byte = static_cast<unsigned char>(signal);
    const int saved = errno;
    // A full pipe drops the byte: enough signals are waiting to be read already.
    [[maybe_unused]] const ssize_t n = ::write(signalWriteEnd, &byte, 1);
    errno = saved;
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

} // namespace

SignalPipe::SignalPipe(QObject* parent) : QObject(parent) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    signalWriteEnd = ends[1];
    notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        while (::read(int(notifier->socket()), &byte, 1) == 1)
            emit arrived(int(byte));
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
}

SignalPipe::~SignalPipe() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
    if (notifier) {
        ::close(int(notifier->socket()));
        ::close(signalWriteEnd);
        signalWriteEnd = -1;
    }
}

} // namespace updatecli
