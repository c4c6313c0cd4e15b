#include "uploaderfile.h"

#include "debuglog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtGlobal>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// As the kernel's own bound on links in one path.
constexpr int maxLinks = 40;

QString octalMode(uint mode) {
    return QStringLiteral("%1").arg(mode, 4, 8, QLatin1Char('0'));
}

// O_PATH needs no permission on the file itself, which its owner may not even read.
CopyIdentity holdCopy(const QString& path) {
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (descriptor < 0) {
        return {};
    }
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(descriptor);
        return {};
    }
    auto hold = std::shared_ptr<const int>(new int(descriptor), [](const int* held) {
        ::close(*held);
        delete held;
    });
    return {true, quint64(info.st_dev), quint64(info.st_ino), std::move(hold)};
}

} // namespace

void makeOwnerOnlyPath(const QString& folder) {
    QString path;
    for (const QString& name : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + name;
        ::mkdir(QFile::encodeName(path).constData(), 0700);
    }
}

PathStatus lookUpPath(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    PathStatus status;
    if (::lstat(name.constData(), &info) != 0) {
        status.kind = errno == ENOENT ? PathStatus::Kind::Missing : PathStatus::Kind::Unreadable;
        return status;
    }
    status.owner = info.st_uid;
    status.mode = info.st_mode & 07777;
    status.device = info.st_dev;
    status.inode = info.st_ino;
    if (S_ISDIR(info.st_mode)) {
        status.kind = PathStatus::Kind::Directory;
    } else if (S_ISREG(info.st_mode)) {
        status.kind = PathStatus::Kind::File;
    } else if (S_ISLNK(info.st_mode)) {
        status.kind = PathStatus::Kind::Link;
        QByteArray target(4096, '\0');
        const ssize_t length = ::readlink(name.constData(), target.data(), target.size());
        if (length <= 0 || length >= target.size()) {
            status.kind = PathStatus::Kind::Unreadable;
        } else {
            status.linkTarget = QFile::decodeName(target.left(length));
        }
    } else {
        status.kind = PathStatus::Kind::Other;
    }
    return status;
}

ExtractedUploader extractUploaderCopy(const QString& resourcePath, const QString& folder,
                                      bool makeDirectory) {
    ExtractedUploader uploader;
    uploader.directory = folder;

    // An empty location would put the directory into the root directory.
    if (makeDirectory && !folder.isEmpty()) {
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
    if (copied) {
        uploader.identity = holdCopy(uploader.path);
    }
    return uploader;
}

QString uploaderCopyProblem(const QString& path, const CopyIdentity& written, uint user,
                            const PathLookup& lookup) {
    if (path.isEmpty() || !written.known) {
        return QStringLiteral("no copy of the uploader was made");
    }
    const PathStatus now = lookup(path);
    switch (now.kind) {
    case PathStatus::Kind::Missing:
        return QStringLiteral("the copy is gone");
    case PathStatus::Kind::Unreadable:
        return QStringLiteral("the copy cannot be examined");
    case PathStatus::Kind::File:
        break;
    default:
        return QStringLiteral("the copy was replaced by something else");
    }
    if (now.device != written.device || now.inode != written.inode) {
        return QStringLiteral("the copy was replaced by another file");
    }
    if (now.owner != user) {
        return QStringLiteral("the copy belongs to another user");
    }
    if (now.mode != 0100) {
        return QStringLiteral("the copy's mode was changed to ") + octalMode(now.mode);
    }
    return QString();
}

QString uploaderCopyProblem(const QString& path, const CopyIdentity& written) {
    return uploaderCopyProblem(path, written, ::geteuid(), lookUpPath);
}

UploaderNotice removeUploaderCopy(const ExtractedUploader& uploader) {
    const bool removed = !uploader.path.isEmpty() && QFile::remove(uploader.path);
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
        if ((error != ENOENT && error != ENOTDIR) || parent == probe) {
            return false;
        }
        probe = parent;
    }
    return false;
}

FolderCheck checkFolderPrivacy(const QString& folder, uint user, const PathLookup& lookup) {
    if (!folder.startsWith(QLatin1Char('/'))) {
        return {folder, QStringLiteral("%1 is not an absolute path").arg(folder)};
    }
    // Folder names still to walk, the next first; a link puts its target's names in front.
    QStringList pending = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString resolved;
    int links = 0;
    auto judge = [&](const QString& path, const PathStatus& status) -> QString {
        if (status.owner != user && status.owner != 0) {
            return QStringLiteral("%1 belongs to another user").arg(path);
        }
        // Only the owner of an entry may rename it in a sticky folder.
        if ((status.mode & 022) != 0 && (status.mode & 01000) == 0) {
            return QStringLiteral("%1 can be written by other users").arg(path);
        }
        return QString();
    };
    const PathStatus root = lookup(QStringLiteral("/"));
    if (root.kind != PathStatus::Kind::Directory) {
        return {folder, QStringLiteral("/ cannot be examined")};
    }
    if (const QString problem = judge(QStringLiteral("/"), root); !problem.isEmpty()) {
        return {folder, problem};
    }
    // The mode of the last folder judged: where a missing rest would be made.
    uint lastMode = root.mode;
    while (!pending.isEmpty()) {
        const QString name = pending.takeFirst();
        if (name == QLatin1String(".")) {
            continue;
        }
        if (name == QLatin1String("..")) {
            resolved = QFileInfo(resolved.isEmpty() ? QStringLiteral("/") : resolved).path();
            resolved = resolved == QLatin1String("/") ? QString() : resolved;
            continue;
        }
        const QString path = resolved + QLatin1Char('/') + name;
        const PathStatus status = lookup(path);
        switch (status.kind) {
        case PathStatus::Kind::Missing:
            // Made later by the user, inside the last folder judged.
            if (pending.contains(QLatin1String(".."))) {
                return {folder, QStringLiteral("%1 does not exist").arg(path)};
            }
            return {QDir::cleanPath(path + QLatin1Char('/') + pending.join(QLatin1Char('/'))),
                    QString(), true, (lastMode & 022) != 0};
        case PathStatus::Kind::Link: {
            if (++links > maxLinks) {
                return {folder, QStringLiteral("%1 has too many links").arg(folder)};
            }
            if (status.linkTarget.startsWith(QLatin1Char('/'))) {
                resolved.clear();
            }
            pending = status.linkTarget.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
            continue;
        }
        case PathStatus::Kind::Directory:
            if (const QString problem = judge(path, status); !problem.isEmpty()) {
                return {folder, problem};
            }
            resolved = path;
            lastMode = status.mode;
            continue;
        case PathStatus::Kind::Unreadable:
            return {folder, QStringLiteral("%1 cannot be examined").arg(path)};
        default:
            return {folder, QStringLiteral("%1 is not a folder").arg(path)};
        }
    }
    return {resolved.isEmpty() ? QStringLiteral("/") : resolved, QString()};
}

FolderChoice chooseUploaderFolder(const QStringList& candidates,
                                  const std::function<FolderCheck(const QString&)>& checkPrivacy,
                                  const std::function<bool(const QString&)>& allowsRunning,
                                  const QString& ownFolder) {
    FolderChoice choice;
    QString firstPrivate;
    for (const QString& candidate : candidates) {
        if (candidate.isEmpty()) {
            continue;
        }
        const FolderCheck check = checkPrivacy(candidate);
        const bool mayMake = candidate == ownFolder && !check.othersMayMakeIt;
        const QString problem = !check.problem.isEmpty() ? check.problem
                                : check.missing && !mayMake
                                    ? QStringLiteral("%1 does not exist").arg(candidate)
                                    : QString();
        if (!problem.isEmpty()) {
            choice.passedOver.append({tarnwickText(QStringLiteral("KV-Webui-tool not copied to ") +
                                                   candidate + QStringLiteral(": ") + problem),
                                      false});
            continue;
        }
        if (allowsRunning(check.resolved)) {
            choice.folder = check.resolved;
            return choice;
        }
        if (firstPrivate.isEmpty()) {
            firstPrivate = check.resolved;
        }
    }
    choice.folder = firstPrivate;
    return choice;
}

FolderChoice uploaderFolder() {
    const uint user = ::geteuid();
    const auto checkPrivacy = [user](const QString& folder) {
        return checkFolderPrivacy(folder, user, lookUpPath);
    };
    const QString temp = temporaryFilesLocation();
    // Qt warns about a runtime folder it does not like; ask for it only when it is needed.
    const FolderCheck tempCheck = checkPrivacy(temp);
    if (tempCheck.problem.isEmpty() && !tempCheck.missing &&
        allowsRunningPrograms(tempCheck.resolved)) {
        return {tempCheck.resolved, {}};
    }
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    const FolderChoice choice = chooseUploaderFolder(
        {temp, QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation), cache},
        checkPrivacy, allowsRunningPrograms, cache);
    // The cache folder is often not there yet; no other candidate is ever made. New folders are
    // the user's alone, so that the check above still holds for them.
    if (!choice.folder.isEmpty() && checkPrivacy(cache).resolved == choice.folder) {
        makeOwnerOnlyPath(choice.folder);
    }
    return choice;
}
