#include "application.h"

#include <QApplication>
#include <QCoreApplication>
#include <QStringLiteral>

void prepareApplication() {
    QCoreApplication::setApplicationVersion(QStringLiteral(IPCAMERA_VERSION));
    // Fusion stands in for the GTK style; a GTK platform theme, where Qt picks one, still
    // supplies the desktop's fonts, palette and file dialog.
    QApplication::setStyle(QStringLiteral("Fusion"));
}
