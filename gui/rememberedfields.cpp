#include "rememberedfields.h"

#include "batchrun.h"
#include "debuglog.h"
#include "unique_fd.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString portKey = QStringLiteral("port");
const QString userKey = QStringLiteral("user");
const QString folderKey = QStringLiteral("packageFolder");
const QString watchKey = QStringLiteral("batchWatchSeconds");

// Three short lines are written; anything much larger is no file of ours.
constexpr qint64 kLargestFile = 64 * 1024;

// A key that is absent gives nullopt, while one stored with an empty value gives an empty string,
// so a reader can tell the two apart.
std::optional<QString> valueOf(const QSettings& settings, const QString& key) {
    if (!settings.contains(key)) {
        return std::nullopt;
    }
    return settings.value(key).toString();
}

void passOver(const QString& file, const char* why) {
    tarnwickLine({"Remembered fields passed over:", escapeControls(file), why});
}

// The whole file, read from what was opened: a FIFO, a device or a folder put in its place is
// never waited on. Nothing when it does not exist or is passed over.
std::optional<QByteArray> regularFileBytes(const QString& file) {
    const QByteArray path = QFile::encodeName(file);
    // O_NONBLOCK: the open of a FIFO without a writer would wait for one forever.
    const UniqueFd fd(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        if (errno != ENOENT) {
            passOver(file, "cannot be opened");
        }
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        passOver(file, "is not a regular file");
        return std::nullopt;
    }
    if (info.st_size > kLargestFile) {
        passOver(file, "is too large");
        return std::nullopt;
    }
    QFile in;
    if (!in.open(fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        passOver(file, "cannot be read");
        return std::nullopt;
    }
    QByteArray bytes = in.read(kLargestFile + 1);
    if (bytes.size() > kLargestFile) {
        passOver(file, "is too large");
        return std::nullopt;
    }
    return bytes;
}

} // namespace

QString rememberedFieldsFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Tarnwick/IPCamera.conf");
}

RememberedFields readRememberedFields(const QString& file) {
    if (file.isEmpty()) {
        return {};
    }
    const std::optional<QByteArray> bytes = regularFileBytes(file);
    if (!bytes) {
        return {};
    }
    // QSettings reads only a path of its own: it gets a private copy of the bytes checked above.
    QTemporaryFile copy;
    if (!copy.open() || copy.write(*bytes) != bytes->size() || !copy.flush()) {
        passOver(file, "cannot be copied for reading");
        return {};
    }
    const QSettings settings(copy.fileName(), QSettings::IniFormat);
    std::optional<int> watch;
    bool whole = false;
    const int seconds = settings.value(watchKey).toString().toInt(&whole);
    if (whole && seconds >= kShortestWatchSeconds && seconds <= kLongestWatchSeconds) {
        watch = seconds;
    }
    return {valueOf(settings, portKey), valueOf(settings, userKey), valueOf(settings, folderKey),
            watch};
}

void writeRememberedFields(const QString& file, const UploadJob& job) {
    if (file.isEmpty()) {
        return;
    }
    // QSettings reads the file before it replaces it: anything but a regular file is left alone.
    struct stat info {};
    if (::stat(QFile::encodeName(file).constData(), &info) == 0 && !S_ISREG(info.st_mode)) {
        passOver(file, "is not a regular file");
        return;
    }
    QSettings settings(file, QSettings::IniFormat);
    settings.setValue(portKey, job.port.trimmed());
    settings.setValue(userKey, job.user.trimmed());
    const QString package = job.packageFile.trimmed();
    if (!package.isEmpty()) {
        settings.setValue(folderKey, QFileInfo(package).absolutePath());
    }
    settings.sync();
}

void writeRememberedWatch(const QString& file, int seconds) {
    if (file.isEmpty()) {
        return;
    }
    // As for the fields: anything but a regular file is left alone.
    struct stat info {};
    if (::stat(QFile::encodeName(file).constData(), &info) == 0 && !S_ISREG(info.st_mode)) {
        passOver(file, "is not a regular file");
        return;
    }
    QSettings settings(file, QSettings::IniFormat);
    settings.setValue(watchKey, seconds);
    settings.sync();
}
