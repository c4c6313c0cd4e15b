#include "uploadrun.h"

#include "bounds.h"

#include <algorithm>

#include <unistd.h>

UploadRun::UploadRun(QObject* parent) : QObject(parent), uploader(new QProcess(this)) {
    uploader->setObjectName(QStringLiteral("uploaderProcess"));
    connect(uploader, &QProcess::readyReadStandardError, this, &UploadRun::readErrorOutput);
    connect(uploader, &QProcess::stateChanged, this, &UploadRun::sync);
    connect(uploader, &QProcess::readyReadStandardOutput, this, &UploadRun::readOutput);
    connect(uploader, &QProcess::errorOccurred, this, &UploadRun::processError);
    connect(uploader, &QProcess::finished, this, &UploadRun::conclude);
}

UploadRun::~UploadRun() {
    // The last signals of a process that is ended now must not reach a half destroyed run.
    uploader->disconnect(this);
    stop();
}

void UploadRun::stop() {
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
    active = true;
    // The one place that may refuse a start; a refusal ends like a program that cannot start.
    const QString refusal = startCheck ? startCheck(program) : QString();
    if (!refusal.isEmpty()) {
        emit startFailed(refusal);
        endRun();
        return false;
    }
    uploader->setProcessEnvironment(
        uploaderEnvironment(QProcessEnvironment::systemEnvironment(), watchSeconds));
    uploader->setChildProcessModifier(ownGroup ? std::function<void()>([] { ::setpgid(0, 0); })
                                               : std::function<void()>());
    uploader->start(program, uploaderArguments(job), QIODevice::ReadWrite);
    if (uploader->state() == QProcess::NotRunning) {
        // Qt 6 refuses an empty program without passing through Starting; end it like any
        // other uploader that could not be started.
        if (active) {
            endRun();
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

void UploadRun::sync() {
    if (!active) {
        return;
    }
    const QProcess::ProcessState state = uploader->state();
    if (state == QProcess::Running && !reachedRunning) {
        reachedRunning = true;
        emit running();
    }
    if (state == QProcess::NotRunning) {
        endRun();
    } else if (state == QProcess::Running) {
        readOutput();
        readErrorOutput();
    }
}

void UploadRun::endRun() {
    active = false;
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
    lastOutcome.exitCode = exitCode;
    lastOutcome.exitStatus = exitStatus;
    emit concluded(lastOutcome);
}

void UploadRun::relay(const ErrorOutput& output) {
    for (const progress_channel::Line& line : output.progress) {
        using Kind = progress_channel::Line::Kind;
        switch (line.kind) {
        case Kind::Progress:
            emit progress(progressPercent(line.sent, line.total));
            break;
        case Kind::Waiting:
            emit waiting();
            break;
        case Kind::Watching:
            emit watching();
            break;
        case Kind::Restarting:
            emit restarting();
            break;
        case Kind::Back:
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

QProcessEnvironment uploaderEnvironment(const QProcessEnvironment& window,
                                        std::optional<int> watchSeconds) {
    QProcessEnvironment environment = window;
    const QString bound = QStringLiteral("KV_WEBUI_TOOL_WATCH_SECONDS");
    environment.remove(bound);
    const QString own = window.value(QStringLiteral("IPCAMERA_WATCH_SECONDS"));
    bool whole = false;
    const int seconds = own.toInt(&whole);
    // Digits only: the uploader refuses signs and blanks, and every upload would fail.
    const bool digits = !own.isEmpty() && own.size() <= 4 &&
                        std::all_of(own.begin(), own.end(), [](QChar c) { return c.isDigit(); });
    if (digits && whole && seconds >= 1 && seconds <= bounds::kWatchLongest.count()) {
        environment.insert(bound, QString::number(seconds));
    } else if (watchSeconds && *watchSeconds >= 1 &&
               *watchSeconds <= bounds::kWatchLongest.count()) {
        environment.insert(bound, QString::number(*watchSeconds));
    }
    return environment;
}
