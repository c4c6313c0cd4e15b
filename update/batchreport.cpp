/*
 * Turns the attempts of a batch into a CSV report and puts it on disk as one complete file. Each
 * field passes through spreadsheetSafe and then csvField on its way into a line, and reportCsv
 * joins the lines into UTF-8 bytes. saveReport writes those bytes to a temporary file beside the
 * target and renames it into place. The order write, sync, close, rename matters: the old file
 * stays whole until the new one is complete. A failure travels back as a ReportSave, from which
 * reportSaveMessage makes the sentence for the user.
 */
#include "batchreport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Both tests are needed before size and hash are copied: the status must say Hashed and the
// identity must be there. Otherwise size stays nullopt and sha256 stays empty, and both columns of
// the report are blank.
PackageFacts packageFacts(const PackageHash& hash) {
    PackageFacts facts;
    facts.fileName = QFileInfo(hash.path).fileName();
    if (hash.status == PackageHash::Status::Hashed && hash.identity) {
        facts.size = hash.identity->size;
        facts.sha256 = hash.sha256;
    }
    return facts;
}

QString isoTimeWithOffset(const QDateTime& time) {
    if (!time.isValid()) {
        return QString();
    }
    const int offset = time.offsetFromUtc();
    // The sign is taken off before dividing, so that hours and minutes both come out positive and
    // the sign is written once. An offset of -12600 seconds gives 210 minutes, which is written as
    // "-03:30".
    const int minutes = qAbs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           QLatin1Char(offset < 0 ? '-' : '+') +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// Text without a special character comes back unchanged. Otherwise a"b becomes "a""b": the inner
// quotes are doubled first, because doubling after the outer pair is added would double that pair
// too.
QString csvField(const QString& text) {
    static const QString special = QStringLiteral(",\"\r\n");
    bool quote = false;
    for (const QChar c : text) {
        quote = quote || special.contains(c);
    }
    if (!quote) {
        return text;
    }
    QString doubled = text;
    doubled.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + doubled + QLatin1Char('"');
}

QString spreadsheetSafe(const QString& text) {
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    // The emptiness test must come first, as front() needs at least one character. Only the first
    // character counts: "-5" becomes "'-5", while "5-3" stays as it is.
    if (!text.isEmpty() && formulaStarts.contains(text.front())) {
        return QLatin1Char('\'') + text;
    }
    return text;
}

namespace {

QString optionalNumber(const std::optional<qint64>& value) {
    return value ? QString::number(*value) : QString();
}

QString csvLine(const QStringList& fields) {
    QStringList quoted;
    for (const QString& field : fields) {
        // The apostrophe goes in before the quoting, so that it ends up inside the quotes as part
        // of the value. For =A1,B1 the field written is "'=A1,B1".
        quoted << csvField(spreadsheetSafe(field));
    }
    return quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n");
}

} // namespace

// The header and the row lists are matched by position alone. A column that is added, removed or
// moved must change in both lists at the same place, or the values stand under the wrong headings.
QByteArray reportCsv(const QList<ReportRow>& rows) {
    QString text = csvLine({
        QStringLiteral("camera address"),
        QStringLiteral("host name"),
        QStringLiteral("series"),
        QStringLiteral("package file name"),
        QStringLiteral("package size in bytes"),
        QStringLiteral("package SHA-256"),
        QStringLiteral("started"),
        QStringLiteral("ended"),
        QStringLiteral("result"),
        QStringLiteral("outcome"),
        QStringLiteral("exit status"),
        QStringLiteral("seconds until back"),
        QStringLiteral("attempt"),
        QStringLiteral("mac"),
    });
    // Absent values become empty fields, not zeros: an exit status of 0 is written as "0", a
    // missing one as nothing. An attempt of 0 is left blank, since attempts count from 1.
    for (const ReportRow& row : rows) {
        text += csvLine({
            row.address,
            row.hostName,
            row.series,
            row.package.fileName,
            optionalNumber(row.package.size),
            row.package.sha256,
            isoTimeWithOffset(row.started),
            isoTimeWithOffset(row.ended),
            row.result,
            row.outcome,
            row.exitStatus ? QString::number(*row.exitStatus) : QString(),
            row.secondsBack ? QString::number(*row.secondsBack) : QString(),
            row.attempt > 0 ? QString::number(row.attempt) : QString(),
            row.mac,
        });
    }
    return text.toUtf8();
}

namespace {

// Owns one descriptor and closes it when the scope ends, so that each early return of saveReport
// gives it back. A negative fd means that nothing is held. Copying is ruled out because two
// holders would close the same number twice.
class FdHolder {
public:
    explicit FdHolder(int fd) : fd(fd) {}
    ~FdHolder() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    FdHolder(const FdHolder&) = delete;
    FdHolder& operator=(const FdHolder&) = delete;
    // Closes now and tells the close's error: on some file systems a full disk shows only here.
    int release() {
        const int result = ::close(fd);
        // Cleared even when the close failed, so that the destructor does not close the number
        // again; by then it could belong to another open file.
        fd = -1;
        return result == 0 ? 0 : errno;
    }
    int fd;
};

// Returns 0 or an errno. One write may take only part of the bytes, so the loop moves on by what
// was taken: with 100 bytes and a write of 60, the next call offers the last 40.
int writeAll(int fd, const QByteArray& bytes) {
    const char* next = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, next, size_t(left));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so EIO stands in for it; going on would risk
            // looping forever.
            return n < 0 ? errno : EIO;
        }
        next += n;
        left -= n;
    }
    return 0;
}

// A new file of our own in the folder; the name is fixed in length, whatever the report's is.
int createTemporary(int folder, QByteArray* name, int* error) {
    // A name taken by someone else is tried again; a hundred of them mean something is wrong.
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name =
            ".report-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".tmp";
        // O_EXCL makes the call fail when the name exists, so no existing file is opened or
        // emptied. The 0666 is cut down by the process's umask.
        const int fd = ::openat(folder, name->constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            *error = fd >= 0 ? 0 : errno;
            return fd;
        }
    }
    *error = EEXIST;
    return -1;
}

} // namespace

// QSaveFile is not used: Qt 6.4's commit() reports success after a buffered write that failed.
ReportSave saveReport(const QString& path, const QList<ReportRow>& rows) {
    const QFileInfo info(path);
    const QByteArray name = QFile::encodeName(info.fileName());
    if (name.isEmpty() || name == "." || name == "..") {
        return {ReportSaveError::NoFileName, 0};
    }
    // Everything below is relative to this folder, so a folder renamed meanwhile changes nothing.
    const FdHolder folder(::open(QFile::encodeName(info.absolutePath()).constData(),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.fd < 0) {
        return {ReportSaveError::Folder, errno};
    }
    struct stat old {};
    mode_t mode = 0;
    // The entry itself is examined, not what a link points to, so a dangling link is found here
    // instead of passing for a missing file. ENOENT is the normal case of a new report.
    if (::fstatat(folder.fd, name.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(old.st_mode)) {
            return {ReportSaveError::SymbolicLink, 0};
        }
        if (!S_ISREG(old.st_mode)) {
            return {ReportSaveError::NotRegularFile, 0};
        }
        mode = old.st_mode & 0777;
    } else if (errno != ENOENT) {
        return {ReportSaveError::Folder, errno};
    }

    QByteArray temporary;
    int error = 0;
    FdHolder file(createTemporary(folder.fd, &temporary, &error));
    if (file.fd < 0) {
        return {ReportSaveError::Create, error};
    }
    // A report that replaces another keeps its permissions, as an editor's save does.
    if (mode != 0) {
        ::fchmod(file.fd, mode);
    }
    // Unbuffered and synced: a full disk is seen here, before anything is replaced.
    error = writeAll(file.fd, reportCsv(rows));
    // The sync is tried only after a complete write, and the first error is the one that is kept;
    // the close error counts only when nothing failed before it.
    if (error == 0 && ::fsync(file.fd) != 0) {
        error = errno;
    }
    const int closeError = file.release();
    if (error == 0) {
        error = closeError;
    }
    if (error != 0) {
        ::unlinkat(folder.fd, temporary.constData(), 0);
        return {ReportSaveError::Write, error};
    }
    // rename replaces a link planted since the check as a link: it never writes through one.
    if (::renameat(folder.fd, temporary.constData(), folder.fd, name.constData()) != 0) {
        // Kept before the temporary file is removed, because unlinkat may overwrite errno.
        error = errno;
        ::unlinkat(folder.fd, temporary.constData(), 0);
        return {ReportSaveError::Replace, error};
    }
    ::fsync(folder.fd);
    return {};
}

QString reportSaveMessage(const ReportSave& result, const QString& path) {
    const QString reason = qt_error_string(result.systemError);
    // The path is filled in here, and the later arg calls work only on their own literals. A path
    // that contains "%1" is therefore not mistaken for the place of the reason.
    const QString head = QStringLiteral("The report was not saved to %1: ").arg(path);
    switch (result.error) {
    case ReportSaveError::None:
        return QString();
    case ReportSaveError::NoFileName:
        return head + QStringLiteral("that is a folder's name, not a file's.");
    case ReportSaveError::SymbolicLink:
        return head + QStringLiteral("it is a symbolic link, and a report never follows one. "
                                     "Choose another name.");
    case ReportSaveError::NotRegularFile:
        return head + QStringLiteral("it is not a regular file.");
    case ReportSaveError::Folder:
        return head + QStringLiteral("its folder cannot be opened (%1).").arg(reason);
    case ReportSaveError::Create:
        return head + QStringLiteral("no new file can be made in its folder (%1).").arg(reason);
    case ReportSaveError::Write:
        return head + QStringLiteral("writing it failed (%1); a file of that name is unchanged.")
                          .arg(reason);
    case ReportSaveError::Replace:
        return head + QStringLiteral("it could not take the file's place (%1).").arg(reason);
    }
    return QString();
}

// Takes both folders as arguments, so the choice depends only on them and on the disk. A documents
// path that is empty, missing or not a folder gives way to home.
QString defaultReportFolder(const QString& documents, const QString& home) {
    if (!documents.isEmpty() && QFileInfo(documents).isDir()) {
        return documents;
    }
    return home;
}

QString defaultReportFolder() {
    return defaultReportFolder(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
                               QDir::homePath());
}
