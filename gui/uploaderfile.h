#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

// One message of the extraction or the removal; a failure is also shown in a message box.
struct UploaderNotice {
    QString text;
    bool failure = false;
};

struct ExtractedUploader {
    // The private directory, or the folder it was to be made in when none could be made; the
    // messages name it.
    QString directory;
    // The copy inside the private directory; empty when there is no private directory.
    QString path;
    QList<UploaderNotice> notices;
};

// Creates a new owner-only directory in folder and copies the resource there as an
// owner-execute-only file named "KV-webui-tool".
ExtractedUploader extractUploaderCopy(const QString& resourcePath, const QString& folder);

// Deletes the copy and its directory again.
UploaderNotice removeUploaderCopy(const ExtractedUploader& uploader);

// Whether programs may run from files in the folder: false on a file system mounted noexec, or
// when nothing can be learnt about it. A missing folder is judged by the nearest one above it.
bool allowsRunningPrograms(const QString& folder);

// The folder for the private directory: the first candidate that allows running programs, or
// the first candidate when none does.
QString firstFolderAllowingPrograms(const QStringList& candidates,
                                    const std::function<bool(const QString&)>& allowsRunning);

// The folder the window extracts into: the temporary-files location, or when that is mounted
// noexec, the per-user runtime folder, then the program's cache folder.
QString uploaderFolder();

// The temporary-files location: TMPDIR, or /tmp when it is not set. Qt answers an empty path
// for a TMPDIR that does not exist; the named directory is kept then, so that messages name it.
QString temporaryFilesLocation();
