/*
 * Keeps a log of upload attempts as one JSON object per line, one line for an attempt's start and
 * one for its end. Writing and reading take the same path: the folder is checked, the file opened
 * without following a link, its owner and mode tested, and a lock taken before its content is
 * touched. Reading then folds the two lines of an attempt into one entry by id, and the lookups by
 * camera key work on that list. Failures travel as a problem value with a kind, a path and a
 * detail, which is turned into a sentence at the end.
 */
#include "journal.h"

#include "outcome.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kFileName = QStringLiteral("journal.jsonl");

// A lock is held for one write and one fsync; a holder past this bound is stuck.
constexpr int kLockTries = 100;
// A hundred tries with 20 ms between them bound the wait at about two seconds, during which the
// calling thread sleeps.
constexpr int kLockPauseMs = 20;

// Years of batches; beyond it only the newest part is read.
constexpr qint64 kReadBytes = qint64(64) << 20;
// Far above any attempt's line, so that a line of garbage cannot grow a read without bound.
constexpr int kLineBytes = 64 << 10;

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Closes the descriptor on every return path.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Empty once the lock is held; else why not.
QString lockBounded(int fd, int operation) {
    // LOCK_NB makes each try return at once, which is what keeps the wait bounded. A held lock or
    // a signal leads to another try; other errors are returned immediately.
    for (int tries = 0; tries < kLockTries; ++tries) {
        if (::flock(fd, operation | LOCK_NB) == 0) {
            return QString();
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return systemError(errno);
        }
        QThread::msleep(kLockPauseMs);
    }
    return QStringLiteral("another program holds it");
}

// write may take fewer bytes than it was given, so the loop goes on from the count done. A result
// of zero counts as failure, since going on could loop without end.
bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        done += written;
    }
    return true;
}

JournalProblem problem(JournalError error, const QString& path, const QString& detail = {}) {
    return {error, path, detail};
}

// The journal must be a plain file of the user's own: a link or another user's file is never
// written or believed.
JournalProblem ownFile(int fd, uint user, const QString& path) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return problem(JournalError::CannotOpen, path, systemError(errno));
    }
    // Mode 022 is write permission for group and others: 0644 passes, 0664 is refused.
    if (!S_ISREG(info.st_mode) || info.st_uid != user || (info.st_mode & 022) != 0) {
        return problem(JournalError::NotOwnFile, path);
    }
    return {};
}

QDateTime timeOf(const QJsonValue& value) {
    return value.isString() ? QDateTime::fromString(value.toString(), Qt::ISODate) : QDateTime();
}

// An id, a key, a valid start time and a port are required, and an end line also needs its end
// time and outcome. Other fields may be missing and then stay empty or unset, so a line without a
// size or host name still counts.
std::optional<JournalAttempt> attemptOf(const QByteArray& line, JournalEvent* event) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    const QString kind = object.value(QLatin1String("event")).toString();
    if (kind != QLatin1String("start") && kind != QLatin1String("end")) {
        return std::nullopt;
    }
    *event = kind == QLatin1String("start") ? JournalEvent::Start : JournalEvent::End;
    JournalAttempt attempt;
    attempt.id = object.value(QLatin1String("id")).toString();
    attempt.key = object.value(QLatin1String("key")).toString();
    attempt.started = timeOf(object.value(QLatin1String("started")));
    // A missing or non-numeric port becomes -1 and fails the range; the comparison with its whole
    // part drops a value such as 80.5, which would otherwise be cut to 80.
    const double port = object.value(QLatin1String("port")).toDouble(-1);
    if (attempt.id.isEmpty() || attempt.key.isEmpty() || !attempt.started.isValid() || port < 1 ||
        port > 65535 || port != qint64(port)) {
        return std::nullopt;
    }
    attempt.port = quint16(port);
    attempt.mac = object.value(QLatin1String("mac")).toString();
    attempt.address = object.value(QLatin1String("address")).toString();
    attempt.series = object.value(QLatin1String("series")).toString();
    attempt.hostName = object.value(QLatin1String("hostname")).toString();
    attempt.package.fileName = object.value(QLatin1String("package")).toString();
    attempt.package.sha256 = object.value(QLatin1String("sha256")).toString();
    const QJsonValue size = object.value(QLatin1String("size"));
    // JSON numbers arrive as doubles, which hold whole numbers exactly up to 2^53, about 9.007e15.
    // The bound stays below that and also keeps the conversion to qint64 in range.
    if (size.isDouble() && size.toDouble() >= 0 && size.toDouble() < 9.0e15) {
        attempt.package.size = qint64(size.toDouble());
    }
    if (*event == JournalEvent::End) {
        attempt.ended = timeOf(object.value(QLatin1String("ended")));
        attempt.outcome = object.value(QLatin1String("outcome")).toString();
        if (!attempt.ended.isValid() || attempt.outcome.isEmpty()) {
            return std::nullopt;
        }
        const QJsonValue back = object.value(QLatin1String("back_after"));
        if (back.isDouble() && back.toDouble() >= 0 && back.toDouble() < 9.0e15) {
            attempt.secondsBack = quint64(back.toDouble());
        }
    }
    return attempt;
}

} // namespace

// A missing MAC, size or return time is written as null, which attemptOf reads back as empty or
// unset; a size of 0 therefore stays different from no size.
QByteArray journalLine(const JournalAttempt& attempt, JournalEvent event) {
    const bool end = event == JournalEvent::End;
    QJsonObject object{
        {QStringLiteral("event"), end ? QStringLiteral("end") : QStringLiteral("start")},
        {QStringLiteral("id"), attempt.id},
        {QStringLiteral("key"), attempt.key},
        {QStringLiteral("mac"), attempt.mac.isEmpty() ? QJsonValue() : attempt.mac},
        {QStringLiteral("address"), attempt.address},
        {QStringLiteral("port"), int(attempt.port)},
        {QStringLiteral("series"), attempt.series},
        {QStringLiteral("hostname"), attempt.hostName},
        {QStringLiteral("package"), attempt.package.fileName},
        {QStringLiteral("size"),
         attempt.package.size ? QJsonValue(double(*attempt.package.size)) : QJsonValue()},
        {QStringLiteral("sha256"), attempt.package.sha256},
        {QStringLiteral("started"), isoTimeWithOffset(attempt.started)},
    };
    if (end) {
        object.insert(QStringLiteral("ended"), isoTimeWithOffset(attempt.ended));
        object.insert(QStringLiteral("outcome"), attempt.outcome);
        object.insert(QStringLiteral("back_after"), attempt.secondsBack
                                                        ? QJsonValue(double(*attempt.secondsBack))
                                                        : QJsonValue());
    }
    // The compact form puts no line break into the object, and breaks inside strings are escaped,
    // so one event stays one line. The caller adds the newline.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

JournalRead parseJournal(const QByteArray& text) {
    JournalRead read;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype number = 0; number < lines.size(); ++number) {
        const QByteArray& line = lines[number];
        if (line.trimmed().isEmpty()) {
            continue;
        }
        JournalEvent event = JournalEvent::Start;
        const std::optional<JournalAttempt> attempt =
            line.size() > kLineBytes ? std::nullopt : attemptOf(line, &event);
        if (!attempt) {
            // A finished line ends in a newline, so in a whole file the last piece of the split is
            // empty. Text there that does not parse is therefore taken for a write cut short,
            // while a bad line further up is reported as no attempt.
            const bool last = number == lines.size() - 1;
            read.passedOver.append(
                QStringLiteral("journal line %1 passed over: %2")
                    .arg(number + 1)
                    .arg(last ? QStringLiteral("torn at its end") : QStringLiteral("no attempt")));
            continue;
        }
        qsizetype at = -1;
        for (qsizetype i = read.attempts.size() - 1; i >= 0; --i) {
            if (read.attempts[i].id == attempt->id) {
                at = i;
                break;
            }
        }
        // An end without a start, for instance when the start lay in the part not read, still
        // makes an entry, because it repeats the start's fields. Otherwise the end replaces the
        // start in its place, which keeps the order of the list. A repeated start changes nothing.
        if (at < 0) {
            read.attempts.append(*attempt);
        } else if (event == JournalEvent::End) {
            read.attempts[at] = *attempt;
        }
    }
    return read;
}

// With equal end times the later entry in the list wins, because of the >=. An empty hash matches
// nothing, so attempts recorded without one are never taken for the same package. An attempt with
// only a start line carries no outcome and does not match either.
std::optional<JournalAttempt> latestBack(const QList<JournalAttempt>& attempts, const QString& key,
                                         const QString& sha256) {
    const QString back =
        QString::fromLatin1(outcome::kBack.name.data(), qsizetype(outcome::kBack.name.size()));
    std::optional<JournalAttempt> latest;
    for (const JournalAttempt& attempt : attempts) {
        if (attempt.key == key && !sha256.isEmpty() && attempt.package.sha256 == sha256 &&
            attempt.outcome == back && (!latest || attempt.ended >= latest->ended)) {
            latest = attempt;
        }
    }
    return latest;
}

QList<JournalAttempt> attemptsOf(const QList<JournalAttempt>& attempts, const QString& key) {
    QList<JournalAttempt> found;
    for (const JournalAttempt& attempt : attempts) {
        if (attempt.key == key) {
            found.append(attempt);
        }
    }
    return found;
}

QString journalProblemText(const JournalProblem& problem) {
    const QString start = QStringLiteral("The journal %1 cannot be ").arg(problem.path);
    const QString detail =
        problem.detail.isEmpty() ? QString() : QStringLiteral(": ") + problem.detail;
    switch (problem.error) {
    case JournalError::None:
        return QString();
    case JournalError::NoFolder:
        return QStringLiteral(
            "The journal has no folder: neither XDG_STATE_HOME nor HOME names one");
    case JournalError::FolderNotPrivate:
        return start + QStringLiteral("kept there") + detail;
    case JournalError::FolderNotMade:
        return start + QStringLiteral("made") + detail;
    case JournalError::NotOwnFile:
        return start + QStringLiteral("trusted: it is not a plain file of this user's alone");
    case JournalError::CannotOpen:
        return start + QStringLiteral("opened") + detail;
    case JournalError::Busy:
        return start + QStringLiteral("locked") + detail;
    case JournalError::WriteFailed:
        return start + QStringLiteral("written") + detail;
    case JournalError::ReadFailed:
        return start + QStringLiteral("read") + detail;
    }
    return QString();
}

// With XDG_STATE_HOME "/s" the folder is "/s/ipcamera"; unset or relative, it gives way to HOME.
// The result is empty when neither is absolute, which privateFolder later reports as NoFolder.
QString journalFolder() {
    // Relative XDG paths are to be ignored, as the base directory rules say.
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.startsWith(QLatin1Char('/'))) {
        return QDir::cleanPath(state + QStringLiteral("/ipcamera"));
    }
    const QString home = qEnvironmentVariable("HOME");
    if (home.startsWith(QLatin1Char('/'))) {
        return QDir::cleanPath(home + QStringLiteral("/.local/state/ipcamera"));
    }
    return QString();
}

Journal::Journal(const QString& folder) : Journal(folder, ::geteuid(), lookUpPath) {}

Journal::Journal(const QString& folder, uint user, PathLookup lookup)
    : folder(folder), user(user), lookup(std::move(lookup)) {}

QString Journal::path() const {
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + kFileName;
}

// Success with an empty resolved path means that the folder does not exist, which can only come
// about with make false; reading takes that as an empty journal.
JournalProblem Journal::privateFolder(bool make, QString* resolved) const {
    if (folder.isEmpty()) {
        return problem(JournalError::NoFolder, QString());
    }
    FolderCheck check = checkFolderPrivacy(folder, user, lookup);
    if (check.missing && make && !check.othersMayMakeIt && check.problem.isEmpty()) {
        makeOwnerOnlyPath(check.resolved);
        // The second check decides whether the folder now exists and is private, whoever made it.
        check = checkFolderPrivacy(folder, user, lookup);
        if (check.missing && check.problem.isEmpty()) {
            return problem(JournalError::FolderNotMade, folder);
        }
    }
    if (!check.problem.isEmpty()) {
        return problem(JournalError::FolderNotPrivate, folder, check.problem);
    }
    if (check.othersMayMakeIt) {
        return problem(JournalError::FolderNotPrivate, folder,
                       QStringLiteral("another user could make it first"));
    }
    *resolved = check.missing ? QString() : check.resolved;
    return {};
}

// The order matters: the owner is tested before waiting for the lock, and the file's last byte is
// read only under it, so that no other writer that takes the lock can change the end between the
// look and the write.
JournalProblem Journal::append(const JournalAttempt& attempt, JournalEvent event) {
    QString resolved;
    if (const JournalProblem folderProblem = privateFolder(true, &resolved);
        folderProblem.failed()) {
        return folderProblem;
    }
    const QString file = resolved + QLatin1Char('/') + kFileName;
    Descriptor journal;
    // O_RDWR, since the last byte is read back as well; O_APPEND puts each write at the current
    // end. O_NOFOLLOW fails with ELOOP on a link, which is reported as NotOwnFile, like a
    // directory's EISDIR.
    journal.fd = ::open(QFile::encodeName(file).constData(),
                        O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (journal.fd < 0) {
        const int error = errno;
        return problem(error == ELOOP || error == EISDIR ? JournalError::NotOwnFile
                                                         : JournalError::CannotOpen,
                       file, systemError(error));
    }
    if (const JournalProblem fileProblem = ownFile(journal.fd, user, file); fileProblem.failed()) {
        return fileProblem;
    }
    if (const QString why = lockBounded(journal.fd, LOCK_EX); !why.isEmpty()) {
        return problem(JournalError::Busy, file, why);
    }
    QByteArray bytes = journalLine(attempt, event) + '\n';
    // A line torn by a power cut gets its end, so that this line stays whole and readable.
    struct stat info {};
    // Stays a newline if the file is empty or the byte cannot be read, so nothing is put before
    // the new line.
    char last = '\n';
    if (::fstat(journal.fd, &info) == 0 && info.st_size > 0 &&
        ::pread(journal.fd, &last, 1, info.st_size - 1) == 1 && last != '\n') {
        bytes.prepend('\n');
    }
    // Success is reported only after fsync, so the line has been handed to the disk before the
    // caller goes on.
    const bool written = writeAll(journal.fd, bytes) && ::fsync(journal.fd) == 0;
    // Taken before the unlock, which may set errno itself.
    const int error = errno;
    ::flock(journal.fd, LOCK_UN);
    if (!written) {
        return problem(JournalError::WriteFailed, file, systemError(error));
    }
    return {};
}

JournalProblem Journal::read(JournalRead* into) const {
    *into = {};
    QString resolved;
    if (const JournalProblem folderProblem = privateFolder(false, &resolved);
        folderProblem.failed() || resolved.isEmpty()) {
        return folderProblem;
    }
    const QString file = resolved + QLatin1Char('/') + kFileName;
    Descriptor journal;
    journal.fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (journal.fd < 0) {
        const int error = errno;
        // No journal yet is no failure: the result stays empty.
        if (error == ENOENT) {
            return {};
        }
        return problem(error == ELOOP ? JournalError::NotOwnFile : JournalError::CannotOpen, file,
                       systemError(error));
    }
    if (const JournalProblem fileProblem = ownFile(journal.fd, user, file); fileProblem.failed()) {
        return fileProblem;
    }
    // A shared lock lets several readers in at once but waits for a writer, so a line is not read
    // while it is being written.
    if (const QString why = lockBounded(journal.fd, LOCK_SH); !why.isEmpty()) {
        return problem(JournalError::Busy, file, why);
    }
    struct stat info {};
    ::fstat(journal.fd, &info);
    // A file of 70 MiB is read from 6 MiB on, one of up to 64 MiB from its start.
    const qint64 from = qMax<qint64>(0, qint64(info.st_size) - kReadBytes);
    QByteArray text(qsizetype(info.st_size - from), '\0');
    qsizetype done = 0;
    while (done < text.size()) {
        const ssize_t got =
            ::pread(journal.fd, text.data() + done, size_t(text.size() - done), from + done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            const int error = errno;
            ::flock(journal.fd, LOCK_UN);
            return problem(JournalError::ReadFailed, file, systemError(error));
        }
        // The file ended before the size fstat gave; what was read is kept and the rest of the
        // buffer is cut off.
        if (got == 0) {
            break;
        }
        done += got;
    }
    ::flock(journal.fd, LOCK_UN);
    text.truncate(done);
    // The newest part only: its first line may begin mid-line.
    if (from > 0) {
        text.remove(0, text.indexOf('\n') + 1);
    }
    *into = parseJournal(text);
    return {};
}

// The first failure is worded for the caller and later ones return an empty string, though each
// call still tries to append.
QString Journal::record(const JournalAttempt& attempt, JournalEvent event) {
    const JournalProblem result = append(attempt, event);
    if (!result.failed() || problemSaid) {
        return QString();
    }
    problemSaid = true;
    return journalProblemText(result);
}
