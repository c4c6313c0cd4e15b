#include "rememberedfields.h"

#include "batchrun.h"

#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {

const QString portKey = QStringLiteral("port");
const QString userKey = QStringLiteral("user");
const QString folderKey = QStringLiteral("packageFolder");
const QString watchKey = QStringLiteral("batchWatchSeconds");

std::optional<QString> valueOf(const QSettings& settings, const QString& key) {
    if (!settings.contains(key)) {
        return std::nullopt;
    }
    return settings.value(key).toString();
}

} // namespace

QString rememberedFieldsFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Tarnwick/IPCamera.conf");
}

RememberedFields readRememberedFields(const QString& file) {
    if (file.isEmpty() || !QFileInfo::exists(file)) {
        return {};
    }
    const QSettings settings(file, QSettings::IniFormat);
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
    QSettings settings(file, QSettings::IniFormat);
    settings.setValue(watchKey, seconds);
    settings.sync();
}
