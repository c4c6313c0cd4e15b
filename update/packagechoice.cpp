#include "packagechoice.h"

#include "series_text.h"

#include <QFileInfo>
#include <QStringList>

QString packageDialogFilters(const QString& packageType) {
    if (const series::CameraSeries* single = series::byPackageType(packageType.toStdString())) {
        return series::text(single->fileFilter);
    }
    QStringList patterns;
    QStringList filters;
    for (const series::CameraSeries* camera : series::kAll) {
        patterns << QStringLiteral("*.") + series::text(camera->packageType);
        filters << series::text(camera->fileFilter);
    }
    return QStringLiteral("Camera packages (") + patterns.join(QLatin1Char(' ')) +
           QStringLiteral(");;") + filters.join(QStringLiteral(";;"));
}

QString packageTypeOfPath(const QString& path) {
    const series::CameraSeries* found = series::byPackagePath(path.toStdString());
    return found ? series::text(found->packageType) : QString();
}

QString refusedPackageText(const QString& path) {
    return QStringLiteral("%1 is no camera package. Two kinds are taken: a .bin file, the WebUI "
                          "of a camera of the VGA series, and a .pkg file, the firmware of a "
                          "camera of the HD series.")
        .arg(QFileInfo(path).fileName());
}
