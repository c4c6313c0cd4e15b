// Fills the fields of a real window, clicks "Start" and waits until the uploader has ended, so
// that a test sees the window's debug lines as Qt's own message handler writes them to
// standard error. Writes each item of the output list to standard output as "item: TEXT".
// Run it only inside the PC namespace of a test network.
//
// start-click IP PORT PACKAGE-TYPE USER PASSWORD PACKAGE-FILE
#include "application.h"
#include "guitestsupport.h"
#include "ipcamera.h"
#include "netns_guard.h"

#include <QApplication>
#include <QEventLoop>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    if (!inTestNetworkNamespace()) {
        std::fprintf(stderr, "start-click: refusing to upload outside the PC namespace of "
                             "tools/lan/lan.sh\n");
        return 2;
    }
    if (argc != 7) {
        std::fprintf(stderr, "usage: start-click IP PORT PACKAGE-TYPE USER PASSWORD FILE\n");
        return 2;
    }
    QApplication app(argc, argv);
    prepareApplication();
    IPCamera window;
    window.show();
    const QStringList values = QCoreApplication::arguments().mid(1);
    const QString missing = fillFields(window, {{"ipAddressEdit", values.at(0)},
                                                {"portEdit", values.at(1)},
                                                {"fileTypeEdit", values.at(2)},
                                                {"userEdit", values.at(3)},
                                                {"passwordEdit", values.at(4)},
                                                {"packageFileEdit", values.at(5)}});
    if (!missing.isEmpty()) {
        std::fprintf(stderr, "start-click: no field %s\n", qPrintable(missing));
        return 2;
    }
    auto* start = window.findChild<QPushButton*>(QStringLiteral("startButton"));
    auto* process = window.findChild<QProcess*>(QStringLiteral("uploaderProcess"));
    auto* output = window.findChild<QListWidget*>(QStringLiteral("outputList"));
    if (!start || !process || !output || !start->isEnabled()) {
        std::fprintf(stderr, "start-click: no usable start button\n");
        return 2;
    }
    // Bounded like every wait of the tests; the upload itself takes well under a second.
    QEventLoop loop;
    QObject::connect(process, &QProcess::stateChanged, &loop, [&](QProcess::ProcessState state) {
        if (state == QProcess::NotRunning)
            loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    start->click();
    if (process->state() != QProcess::NotRunning)
        loop.exec();
    const bool ended = process->state() == QProcess::NotRunning;
    for (int row = 0; row < output->count(); ++row)
        std::printf("item: %s\n", output->item(row)->text().toUtf8().constData());
    std::fflush(stdout);
    return ended ? 0 : 1;
}
