#include "packagechoice.h"

#include "camera_series.h"
#include "uploadjob.h"

#include <QFileInfo>
#include <QStringList>

QString packageDialogFilters(const QString& packageType) {
    const QString single = fileFilterForPackageType(packageType);
    if (!single.isEmpty()) {
        return single;
    }
    QStringList patterns;
    QStringList filters;
    for (const series::CameraSeries* camera : series::kAll) {
        const QString type =
            QString::fromLatin1(camera->packageType.data(), qsizetype(camera->packageType.size()));
        patterns << QStringLiteral("*.") + type;
        filters << fileFilterForPackageType(type);
    }
    return QStringLiteral("Camera packages (") + patterns.join(QLatin1Char(' ')) +
           QStringLiteral(");;") + filters.join(QStringLiteral(";;"));
}

QString packageTypeOfPath(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    return modelForPackageType(suffix).isEmpty() ? QString() : suffix;
}

QString refusedPackageText(const QString& path) {
    return QStringLiteral("%1 is no camera package. Two kinds are taken: a .bin file, the WebUI "
                          "of a camera of the VGA series, and a .pkg file, the firmware of a "
                          "camera of the HD series.")
        .arg(QFileInfo(path).fileName());
}
