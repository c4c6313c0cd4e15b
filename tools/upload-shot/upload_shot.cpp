// Starts an upload in a real window against a camera on 127.0.0.1 and says on standard output
// when the progress bar has reached a share, so that scripts/screenshot.sh can take the window
// during an upload. It never searches: the fields are filled directly, the address is fixed.
//   upload-shot PORT PACKAGE PERCENT PASSWORD
#include "application.h"
#include "fillfields.h"
#include "ipcamera.h"

#include <QApplication>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace {

// Longer than any upload of the screenshot takes; the helper never runs on unattended.
constexpr int kLimitMs = 60000;

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    bool percentOk = false;
    const int percent = args.size() == 5 ? args.at(3).toInt(&percentOk) : 0;
    if (!percentOk || percent < 0 || percent > 100) {
        std::fputs("usage: upload-shot PORT PACKAGE PERCENT PASSWORD\n", stderr);
        return 2;
    }
    prepareApplication();
    endOnSignals();
    IPCamera window;
    window.show();

    const QString package = args.at(2);
    const QString type =
        package.endsWith(QLatin1String(".bin")) ? QStringLiteral("bin") : QStringLiteral("pkg");
    const QString missing = fillFields(window, {{"fileTypeEdit", type},
                                                {"portEdit", args.at(1)},
                                                {"ipAddressEdit", QStringLiteral("127.0.0.1")},
                                                {"userEdit", QStringLiteral("admin")},
                                                {"passwordEdit", args.at(4)},
                                                {"packageFileEdit", package}});
    if (!missing.isEmpty()) {
        std::fprintf(stderr, "upload-shot: no field %s\n", qPrintable(missing));
        return 2;
    }
    auto* bar = window.findChild<QProgressBar*>(QStringLiteral("progressBar"));
    auto* process = window.findChild<QProcess*>(QStringLiteral("uploaderProcess"));
    auto* start = window.findChild<QPushButton*>(QStringLiteral("startButton"));
    if (!bar || !process || !start) {
        std::fputs("upload-shot: the window lacks its bar, process or button\n", stderr);
        return 2;
    }

    bool said = false;
    QObject::connect(bar, &QProgressBar::valueChanged, &app, [&](int value) {
        if (!said && value >= percent) {
            said = true;
            std::printf("upload-shot: %d%%\n", value);
            std::fflush(stdout);
        }
    });
    // An upload that ends before the share was reached leaves nothing to take.
    QObject::connect(process, &QProcess::finished, &app, [&] {
        if (!said) {
            std::fputs("upload-shot: the upload ended before the bar got there\n", stderr);
            QCoreApplication::exit(1);
        }
    });
    QTimer::singleShot(kLimitMs, &app, [] {
        std::fputs("upload-shot: time is up\n", stderr);
        QCoreApplication::exit(1);
    });
    QTimer::singleShot(0, start, &QPushButton::click);
    return runEventLoop();
}
