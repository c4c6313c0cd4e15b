// Clicks "Search ..." in a real window and waits for the host-name lines, so that a test sees
// the search's debug lines exactly as Qt's own message handler writes them to standard error.
// Around the search it writes "search-click: click" and "search-click: done" there. With
// --quit-at-end it ends as soon as the search has, look-ups still running, after the line
// "search-click: quitting, N look-ups running". Run it only inside the PC namespace of a test
// network.
#include "camerasearch.h"
#include "ipcamera.h"
#include "netns_guard.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

QtMessageHandler qtHandler = nullptr;
int hostNameLines = 0;

// Counts the late lines and hands every line on unchanged.
void countingHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith(QLatin1String("[Tarnwick] Hostname:")))
        ++hostNameLines;
    qtHandler(type, context, message);
}

} // namespace

int main(int argc, char** argv) {
    if (!inTestNetworkNamespace()) {
        std::fprintf(stderr, "search-click: refusing to search outside the PC namespace of "
                             "tools/lan/lan.sh\n");
        return 2;
    }
    const bool quitAtEnd = argc > 1 && std::strcmp(argv[1], "--quit-at-end") == 0;
    QApplication app(argc, argv);
    qtHandler = qInstallMessageHandler(countingHandler);
    IPCamera window;
    window.show();
    auto* button = window.findChild<QPushButton*>(QStringLiteral("searchButton"));
    if (!button) {
        std::fprintf(stderr, "search-click: no search button\n");
        return 2;
    }
    std::fputs("search-click: click\n", stderr);
    button->click();
    // The search and the host names arrive through the event loop; bounded like every wait
    // of the tests.
    const auto* search = window.findChild<discovery::CameraSearch*>();
    if (search && search->isRunning()) {
        QEventLoop loop;
        QObject::connect(search, &discovery::CameraSearch::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (quitAtEnd && search && !search->isRunning()) {
        std::fprintf(stderr, "search-click: quitting, %d look-ups running\n",
                     search->lookUpsRunning());
        return 0;
    }
    QElapsedTimer waited;
    waited.start();
    // One look-up per address, however many entries it has.
    while (search && search->lookUpsRunning() > 0 && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    std::fputs("search-click: done\n", stderr);
    if (!search || search->isRunning()) {
        std::fprintf(stderr, "search-click: the search did not end\n");
        return 1;
    }
    return search->lookUpsRunning() == 0 && hostNameLines > 0 ? 0 : 1;
}
