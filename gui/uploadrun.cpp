#include "uploadrun.h"

UploadRun::UploadRun(QObject* parent) : QObject(parent), uploader(new QProcess(this)) {
    uploader->setObjectName(QStringLiteral("uploaderProcess"));
    connect(uploader, &QProcess::readyReadStandardError, this, &UploadRun::readErrorOutput);
    connect(uploader, &QProcess::stateChanged, this, &UploadRun::followState);
    connect(uploader, &QProcess::readyReadStandardOutput, this, &UploadRun::readOutput);
    connect(uploader, &QProcess::errorOccurred, this, &UploadRun::processError);
    connect(uploader, &QProcess::finished, this, &UploadRun::conclude);
}

UploadRun::~UploadRun() {
    // The last signals of a process that is ended now must not reach a half destroyed run.
    uploader->disconnect(this);
    if (uploader->state() != QProcess::NotRunning) {
        uploader->kill();
        uploader->waitForFinished(5000);
    }
}

void UploadRun::setStartCheck(StartCheck check) {
    startCheck = std::move(check);
}

bool UploadRun::start(const QString& program, const UploadJob& job) {
    if (uploader->state() != QProcess::NotRunning) {
        return false;
    }
    outputLines = OutputLines();
    errorLines = ErrorLines();
    reachedRunning = false;
    backSeconds.reset();
    // The one place that may refuse a start; a refusal ends like a program that cannot start.
    const QString refusal = startCheck ? startCheck(program) : QString();
    if (!refusal.isEmpty()) {
        emit startFailed(refusal);
        followState(QProcess::NotRunning);
        return false;
    }
    uploader->start(program, uploaderArguments(job), QIODevice::ReadWrite);
    if (uploader->state() == QProcess::NotRunning) {
        // Qt 6 refuses an empty program without passing through Starting; end it like any
        // other uploader that could not be started.
        if (program.isEmpty()) {
            followState(QProcess::NotRunning);
        }
        return false;
    }
    const QByteArray input = uploaderInput(job);
    if (!input.isEmpty()) {
        uploader->write(input);
    }
    uploader->closeWriteChannel();
    return true;
}

void UploadRun::readOutput() {
    const QStringList items = outputLines.feed(uploader->readAllStandardOutput());
    if (!items.isEmpty()) {
        emit lines(items);
    }
}

void UploadRun::readErrorOutput() {
    relay(errorLines.feed(uploader->readAllStandardError()));
}

void UploadRun::followState(QProcess::ProcessState state) {
    if (state == QProcess::Running) {
        reachedRunning = true;
        emit running();
        return;
    }
    if (state != QProcess::NotRunning) {
        return;
    }
    if (uploader->isOpen()) {
        readOutput();
        readErrorOutput();
    }
    const QStringList rest = outputLines.finish();
    if (!rest.isEmpty()) {
        emit lines(rest);
    }
    relay({{}, errorLines.finish(), {}});
    const UploadOutcome outcome{reachedRunning, reachedRunning ? uploader->exitCode() : 0,
                                uploader->exitStatus(), backSeconds};
    reachedRunning = false;
    lastOutcome = outcome;
    emit ended(outcome);
    if (!outcome.started) {
        emit concluded(outcome);
    }
}

void UploadRun::conclude(int exitCode, QProcess::ExitStatus exitStatus) {
    // The state change came first, so endRun has already stored started and backSeconds here; only
    // the exit values are replaced by those of finished.
    lastOutcome.exitCode = exitCode;
    lastOutcome.exitStatus = exitStatus;
    emit concluded(lastOutcome);
}

void UploadRun::relay(const ErrorOutput& output) {
    for (const ProgressLine& line : output.progress) {
        switch (line.kind) {
        case ProgressLine::Sent:
            emit progress(progressPercent(line.sent, line.total));
            break;
        case ProgressLine::Waiting:
            emit waiting();
            break;
        case ProgressLine::Watching:
            emit watching();
            break;
        case ProgressLine::Restarting:
            emit restarting();
            break;
        case ProgressLine::Back:
            backSeconds = line.seconds;
            emit back(line.seconds);
            break;
        }
    }
    if (!output.other.isEmpty()) {
        emit errorText(output.other);
    }
}

void UploadRun::processError(QProcess::ProcessError error) {
    // Other errors end in NotRunning with the uploader's own lines.
    if (error == QProcess::FailedToStart) {
        emit startFailed(uploader->errorString());
    }
}
