// Times the window's camera search: one line per run with the entries listed, the
// milliseconds from the search's start to the dialog's first paint, to its last entry and to
// the search's end, and whether answers were lost and asked for again. Run it only inside the
// PC namespace of a test network (bench/discovery/run.sh does).
#include "camerasearch.h"
#include "ipcamera.h"
#include "netns_guard.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QListWidget>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

int hostNameLines = 0;
QElapsedTimer searchTimer;
qint64 lastEntryMs = -1;

// The debug lines would cost the terminal more than the search; only note the times.
void quietHandler(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (message.startsWith(QLatin1String("[Tarnwick] Hostname:")))
        ++hostNameLines;
    // Each found line comes just before its entry.
    else if (message.startsWith(QLatin1String("[Tarnwick] Find IP:")))
        lastEntryMs = searchTimer.elapsed();
}

// Notes the first paint of the dialog it watches.
class PaintWatch : public QObject {
public:
    qint64 firstPaintMs = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && firstPaintMs < 0)
            firstPaintMs = searchTimer.elapsed();
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char** argv) {
    if (!inTestNetworkNamespace()) {
        std::fprintf(stderr, "search-bench: refusing to search outside the PC namespace of "
                             "tools/lan/lan.sh; run bench/discovery/run.sh\n");
        return 2;
    }
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    if (runs < 1 || runs > 100) {
        std::fprintf(stderr, "usage: search-bench [RUNS 1..100]\n");
        return 2;
    }
    qInstallMessageHandler(quietHandler);
    IPCamera window;
    window.show();
    for (int run = 1; run <= runs; ++run) {
        hostNameLines = 0;
        lastEntryMs = -1;
        PaintWatch paint;
        searchTimer.start();
        window.FindIPCamera();
        const auto dialogs = window.findChildren<QDialog*>(QStringLiteral("searchDialog"));
        QDialog* dialog = dialogs.isEmpty() ? nullptr : dialogs.last();
        if (dialog)
            dialog->installEventFilter(&paint);
        const auto* search = dialog ? dialog->findChild<discovery::CameraSearch*>() : nullptr;
        if (search && search->isRunning()) {
            // The driver's own loop, bounded; the window itself runs none.
            QEventLoop loop;
            QObject::connect(search, &discovery::CameraSearch::finished, &loop, &QEventLoop::quit);
            QTimer::singleShot(30000, &loop, &QEventLoop::quit);
            loop.exec();
        }
        const qint64 elapsed = searchTimer.elapsed();
        const auto lists = window.findChildren<QListWidget*>(QStringLiteral("searchList"));
        const int entries = lists.isEmpty() ? 0 : lists.last()->count();
        // Let the asynchronous host-name lookups finish before the next run, bounded.
        QElapsedTimer settle;
        settle.start();
        while (search && search->lookUpsRunning() > 0 && settle.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        const char* lost = "none lost";
        if (search && search->lostAnswers() == discovery::LostAnswers::AskedAgain)
            lost = "lost, asked again";
        else if (search && search->lostAnswers() == discovery::LostAnswers::LostAgain)
            lost = "lost twice";
        std::printf("run %d: entries %d, painted %lld ms, last entry %lld ms, search %lld ms, "
                    "host names %d, %s\n",
                    run, entries, static_cast<long long>(paint.firstPaintMs),
                    static_cast<long long>(lastEntryMs), static_cast<long long>(elapsed),
                    hostNameLines, lost);
        std::fflush(stdout);
        if (dialog) {
            dialog->removeEventFilter(&paint);
            dialog->close();
        }
    }
    return 0;
}
