#include "uploadercopy.h"

#include "debuglog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>

UploaderCopy::UploaderCopy(QObject* parent) : QObject(parent) {
    if (auto* application = QCoreApplication::instance()) {
        connect(application, &QCoreApplication::aboutToQuit, this, &UploaderCopy::remove);
    }
}

UploaderCopy::~UploaderCopy() {
    if (extracted && !removed && !copy.path.isEmpty()) {
        QFile::remove(copy.path);
        QDir().rmdir(copy.directory);
    }
}

void UploaderCopy::extract() {
    if (extracted) {
        return;
    }
    extracted = true;
    const FolderChoice folder = uploaderFolder();
    for (const UploaderNotice& notice : folder.passedOver) {
        report(notice);
    }
    // With no folder that keeps other users out, the copy fails and names the usual location.
    const bool found = !folder.folder.isEmpty();
    copy = extractUploaderCopy(QStringLiteral(":/pictures/KV-webui-tool"),
                               found ? folder.folder : temporaryFilesLocation(), found);
    for (const UploaderNotice& notice : copy.notices) {
        report(notice);
    }
    copy.notices.clear();
}

QString UploaderCopy::startProblem(const QString& program) const {
    if (removed) {
        return QStringLiteral("the copy is gone");
    }
    return uploaderCopyProblem(program, copy.identity);
}

void UploaderCopy::guard(UploadRun* run) {
    QPointer<UploaderCopy> self = this;
    run->setStartCheck([self](const QString& program) {
        return self ? self->startProblem(program) : QStringLiteral("the copy is gone");
    });
    connect(this, &UploaderCopy::aboutToRemove, run, &UploadRun::stop);
}

void UploaderCopy::remove() {
    if (!extracted || removed) {
        return;
    }
    // Linux lets a running program's file go, but its run must not outlive the window's end.
    emit aboutToRemove();
    removed = true;
    report(removeUploaderCopy(copy));
}

void UploaderCopy::report(const UploaderNotice& notice) const {
    if (noticeHandler) {
        noticeHandler(notice);
    } else {
        writeNoticeLine(notice);
    }
}

QString writeNoticeLine(const UploaderNotice& notice) {
    // The paths in a notice come from the environment; a newline there must not forge a line.
    const QString text = escapeControls(notice.text);
    debugLine({text});
    return text;
}
