#include "uploaderfile.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtGlobal>

ExtractedUploader extractUploaderCopy(const QString& resourcePath, const QString& tempLocation) {
    ExtractedUploader uploader;
    uploader.directory = tempLocation;

    // An empty location would put the directory into the root directory.
    if (!tempLocation.isEmpty()) {
        // QTemporaryDir makes an unpredictable name with mode 0700, as mkdtemp does.
        QTemporaryDir privateDir(tempLocation + QStringLiteral("/KV-webui-tool-XXXXXX"));
        if (privateDir.isValid()) {
            privateDir.setAutoRemove(false);
            uploader.directory = privateDir.path();
            uploader.path =
                uploader.directory + QDir::separator() + QStringLiteral("KV-webui-tool");
        }
    }

    const bool copied = !uploader.path.isEmpty() && QFile::copy(resourcePath, uploader.path);
    if (copied) {
        uploader.notices.append({QStringLiteral("[Tarnwick] KV-Webui-tool erfolgreich nach ") +
                                     uploader.directory + QStringLiteral(" kopiert"),
                                 false});
    } else {
        uploader.notices.append(
            {QStringLiteral("[Tarnwick] ERROR: Konnte KV-Webui-tool nicht nach ") +
                 uploader.directory + QStringLiteral(" kopieren"),
             true});
    }

    const bool executable =
        !uploader.path.isEmpty() && QFile(uploader.path).setPermissions(QFile::ExeUser);
    if (executable) {
        uploader.notices.append(
            {QStringLiteral("[Tarnwick] KV-Webui-tool erfolgreich ausführbar gemacht"), false});
    } else {
        uploader.notices.append({QStringLiteral("[Tarnwick] ERROR: konnte ") + uploader.directory +
                                     QDir::separator() +
                                     QStringLiteral("KV-Webui-tool nicht ausführbar machen"),
                                 true});
    }
    return uploader;
}

UploaderNotice removeUploaderCopy(const ExtractedUploader& uploader) {
    const bool removed = !uploader.path.isEmpty() && QFile::remove(uploader.path);
    if (!uploader.path.isEmpty()) {
        QDir().rmdir(uploader.directory);
    }
    if (removed) {
        return {QStringLiteral("[Tarnwick] ") + uploader.directory + QDir::separator() +
                    QStringLiteral("KV-webui-tool konnte erfolgreich entfernt werden"),
                false};
    }
    return {QStringLiteral("[Tarnwick] ERROR: ") + uploader.directory + QDir::separator() +
                QStringLiteral("KV-Webui-tool konnte nicht entfernt werden"),
            true};
}

QString temporaryFilesLocation() {
    const QString location = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    if (!location.isEmpty()) {
        return location;
    }
    const QString named = qEnvironmentVariable("TMPDIR");
    return named.isEmpty() ? QStringLiteral("/tmp") : QDir::cleanPath(named);
}
