#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// One message of the extraction or the removal; a failure is also shown in a message box.
struct UploaderNotice {
    QString text;
    bool failure = false;
};

// What one look at a path tells, without following a link at its end.
struct PathStatus {
    enum class Kind { Missing, Directory, File, Link, Other, Unreadable };
    Kind kind = Kind::Missing;
    uint owner = 0;
    // Permission bits with the set-id and sticky bits.
    uint mode = 0;
    quint64 device = 0;
    quint64 inode = 0;
    // What a link names, as written in it.
    QString linkTarget;
};
using PathLookup = std::function<PathStatus(const QString& path)>;

// The real file system: lstat, and readlink for a link.
PathStatus lookUpPath(const QString& path);

// The file the extraction wrote, to know it again before each start.
struct CopyIdentity {
    bool known = false;
    quint64 device = 0;
    quint64 inode = 0;
    // Keeps the file open, so that no new file can get its inode number while it lives.
    std::shared_ptr<const int> hold;
};

struct ExtractedUploader {
    // The private directory, or the folder it was to be made in when none could be made; the
    // messages name it.
    QString directory;
    // The copy inside the private directory; empty when there is no private directory.
    QString path;
    CopyIdentity identity;
    QList<UploaderNotice> notices;
};

// Creates a new owner-only directory in folder and copies the resource there as an
// owner-execute-only file named "KV-webui-tool". With makeDirectory false nothing is made and
// the messages name folder.
ExtractedUploader extractUploaderCopy(const QString& resourcePath, const QString& folder,
                                      bool makeDirectory = true);

// Why the copy must not be started: empty while path is still the file that was written,
// owned by user, with mode 0100.
QString uploaderCopyProblem(const QString& path, const CopyIdentity& written, uint user,
                            const PathLookup& lookup);

// The same for the real file system and the user the program runs as.
QString uploaderCopyProblem(const QString& path, const CopyIdentity& written);

// Deletes the copy and its directory again.
UploaderNotice removeUploaderCopy(const ExtractedUploader& uploader);

// Like mkpath, but each new folder with mode 0700, so that no umask opens it to others.
void makeOwnerOnlyPath(const QString& folder);

// Whether programs may run from files in the folder: false on a file system mounted noexec, or
// when nothing can be learnt about it. A missing folder is judged by the nearest one above it.
bool allowsRunningPrograms(const QString& folder);

// A folder judged as the place of the private directory.
struct FolderCheck {
    // The folder with every link resolved; a missing rest is kept as written.
    QString resolved;
    // Empty when no other user can change the folder or any folder above it.
    QString problem;
    // The folder, or a part of it, does not exist yet.
    bool missing = false;
    // Missing, and the folder it would be made in lets other users make it first (a sticky
    // folder, as /tmp).
    bool othersMayMakeIt = false;
};

// Walks from the root to folder, following links: every folder on the way must be owned by user
// or root and writable by neither group nor others unless it is sticky (as /tmp is). A missing
// rest is judged by the folder it would be made in.
FolderCheck checkFolderPrivacy(const QString& folder, uint user, const PathLookup& lookup);

struct FolderChoice {
    // Links resolved; empty when no candidate keeps other users out.
    QString folder;
    // Debug lines for the candidates passed over because other users can change them.
    QList<UploaderNotice> passedOver;
};

// The folder for the private directory: the first candidate that keeps other users out and
// allows running programs; else the first that keeps them out; else none. A missing candidate is
// passed over with a debug line, since making it would race other users; only `ownFolder`, the
// program's own folder, may still be made, where no other user can make it first.
FolderChoice chooseUploaderFolder(const QStringList& candidates,
                                  const std::function<FolderCheck(const QString&)>& checkPrivacy,
                                  const std::function<bool(const QString&)>& allowsRunning,
                                  const QString& ownFolder = QString());

// The folder the window extracts into: the temporary-files location, or when that is mounted
// noexec or open to other users, the per-user runtime folder, then the program's cache folder.
// With none that keeps other users out, folder is empty.
FolderChoice uploaderFolder();

// The temporary-files location: TMPDIR, or /tmp when it is not set. Qt answers an empty path
// for a TMPDIR that does not exist; the named directory is kept then, so that messages name it.
QString temporaryFilesLocation();
