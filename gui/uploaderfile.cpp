#include "uploaderfile.h"

#include "debuglog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtGlobal>
#include <cerrno>
#include <sys/statvfs.h>

ExtractedUploader extractUploaderCopy(const QString& resourcePath, const QString& folder) {
    ExtractedUploader uploader;
    uploader.directory = folder;

    // An empty location would put the directory into the root directory.
    if (!folder.isEmpty()) {
        // QTemporaryDir makes an unpredictable name with mode 0700, as mkdtemp does.
        QTemporaryDir privateDir(folder + QStringLiteral("/KV-webui-tool-XXXXXX"));
        if (privateDir.isValid()) {
            privateDir.setAutoRemove(false);
            uploader.directory = privateDir.path();
            uploader.path =
                uploader.directory + QDir::separator() + QStringLiteral("KV-webui-tool");
        }
    }

    const bool copied = !uploader.path.isEmpty() && QFile::copy(resourcePath, uploader.path);
    if (copied) {
        uploader.notices.append({tarnwickText(QStringLiteral("KV-Webui-tool erfolgreich nach ") +
                                              uploader.directory + QStringLiteral(" kopiert")),
                                 false});
    } else {
        uploader.notices.append(
            {tarnwickErrorText(QStringLiteral("Konnte KV-Webui-tool nicht nach ") +
                               uploader.directory + QStringLiteral(" kopieren")),
             true});
    }

    const bool executable =
        !uploader.path.isEmpty() && QFile(uploader.path).setPermissions(QFile::ExeUser);
    if (executable) {
        uploader.notices.append(
            {tarnwickText(QStringLiteral("KV-Webui-tool erfolgreich ausführbar gemacht")), false});
    } else {
        uploader.notices.append(
            {tarnwickErrorText(QStringLiteral("konnte ") + uploader.directory + QDir::separator() +
                               QStringLiteral("KV-Webui-tool nicht ausführbar machen")),
             true});
    }
    return uploader;
}

UploaderNotice removeUploaderCopy(const ExtractedUploader& uploader) {
    const bool removed = !uploader.path.isEmpty() && QFile::remove(uploader.path);
    // With an empty path, directory still names the folder the copy was meant for, which was not
    // made here and must stay. rmdir() takes only an empty directory, so one that still holds a
    // file remains.
    if (!uploader.path.isEmpty()) {
        QDir().rmdir(uploader.directory);
    }
    if (removed) {
        // Only this line spells the file's own name; pinned by
        // ExtractionTest::extractsIntoPrivateDirectory.
        return {tarnwickText(uploader.directory + QDir::separator() +
                             QStringLiteral("KV-webui-tool konnte erfolgreich entfernt werden")),
                false};
    }
    return {tarnwickErrorText(uploader.directory + QDir::separator() +
                              QStringLiteral("KV-Webui-tool konnte nicht entfernt werden")),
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

// Asks the file system whether it is mounted without noexec. A folder that does not exist yet is
// judged by its nearest existing parent, on whose file system it would be made: for a missing
// "/home/a/.cache/x" the answer may come from "/home/a".
bool allowsRunningPrograms(const QString& folder) {
    if (folder.isEmpty()) {
        return false;
    }
    QString probe = QDir::cleanPath(folder);
    // Bounded by the depth of the path; the root directory is its own parent.
    for (int depth = 0; depth < 4096; ++depth) {
        struct statvfs info {};
        if (::statvfs(QFile::encodeName(probe).constData(), &info) == 0) {
            return (info.f_flag & ST_NOEXEC) == 0;
        }
        const int error = errno;
        const QString parent = QFileInfo(probe).path();
        // Going up helps only where the path ends too early. Other errors, such as a refused
        // permission, count as no.
        if ((error != ENOENT && error != ENOTDIR) || parent == probe) {
            return false;
        }
        probe = parent;
    }
    return false;
}

QString firstFolderAllowingPrograms(const QStringList& candidates,
                                    const std::function<bool(const QString&)>& allowsRunning) {
    for (const QString& candidate : candidates) {
        if (!candidate.isEmpty() && allowsRunning(candidate)) {
            return candidate;
        }
    }
    return candidates.value(0);
}

QString uploaderFolder() {
    const QString temp = temporaryFilesLocation();
    // Qt warns about a runtime folder it does not like; ask for it only when it is needed.
    if (allowsRunningPrograms(temp)) {
        return temp;
    }
    const QString chosen = firstFolderAllowingPrograms(
        {temp, QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation),
         QStandardPaths::writableLocation(QStandardPaths::CacheLocation)},
        allowsRunningPrograms);
    // The cache folder is often not there yet; the temporary-files location is never made.
    if (chosen != temp) {
        QDir().mkpath(chosen);
    }
    return chosen;
}
