#include "application.h"

#include "debuglog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QStringLiteral>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// [0] is written by the signal handler, [1] is watched by the event loop.
int signalSockets[2] = {-1, -1};
bool endRequested = false;

void writeSignalByte(int signalNumber) {
    const int savedErrno = errno;
    const char byte = static_cast<char>(signalNumber);
    // Only async-signal-safe calls here; a full socket already holds a wake-up.
    [[maybe_unused]] const ssize_t written = ::write(signalSockets[0], &byte, 1);
    errno = savedErrno;
}

void readSignalBytes() {
    char bytes[16];
    while (::read(signalSockets[1], bytes, sizeof bytes) > 0) {
    }
    endRequested = true;
    // exit() ends nested loops too (a file dialog, a message box), and never asks the
    // windows first as quit() does.
    QCoreApplication::exit(0);
}

} // namespace

void prepareApplication() {
    QCoreApplication::setApplicationVersion(QStringLiteral(IPCAMERA_VERSION));
    // Wayland desktops find the window's menu entry and icon by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("example.tarnwick.ipcamera"));
    // Fusion stands in for the GTK style; a GTK platform theme, where Qt picks one, still
    // supplies the desktop's fonts, palette and file dialog.
    QApplication::setStyle(QStringLiteral("Fusion"));
}

void endOnSignals() {
    // Close-on-exec keeps the sockets out of the uploader; non-blocking keeps the handler
    // from ever waiting.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalSockets) != 0) {
        tarnwickErrorLine({"no socket pair for the end signals"});
        return;
    }
    auto* notifier =
        new QSocketNotifier(signalSockets[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, &readSignalBytes);

    struct sigaction action {};
    action.sa_handler = writeSignalByte;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signalNumber, &action, nullptr);
    }
}

bool endRequestedBySignal() {
    return endRequested;
}

int runEventLoop() {
    if (endRequested) {
        // Through the loop all the same, so that aboutToQuit stops the runs and removes the copy.
        QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
        return 0;
    }
    return QCoreApplication::exec();
}
