// Opens the batch window of a real main window, as "Update selected ..." of the search opens
// it, for cameras given by address, and starts the batch; says on standard output how it
// goes, so that scripts/screenshot.sh can take the window mid-batch and tests can end it by a
// signal. It never searches.
//   batch-shot PORT PACKAGE PASSWORD AT_ONCE ADDRESS...
// Prints "batch-shot: running N" whenever the number of running cameras changes, and
// "batch-shot: ready" once RESULTS (environment BATCH_SHOT_RESULTS, default 3) cameras have a
// result while at least one other sends, past a fifth of its package.
#include "application.h"
#include "batchwindow.h"
#include "fillfields.h"
#include "ipcamera.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <cstdio>

namespace {

// Longer than any batch of the screenshot or a test takes; the helper never runs on unattended.
constexpr int kLimitMs = 120000;

void say(const QString& line) {
    std::printf("batch-shot: %s\n", qPrintable(line));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    bool atOnceOk = false;
    const int atOnce = args.size() >= 6 ? args.at(4).toInt(&atOnceOk) : 0;
    if (!atOnceOk || atOnce < 1 || atOnce > 4) {
        std::fputs("usage: batch-shot PORT PACKAGE PASSWORD AT_ONCE ADDRESS...\n", stderr);
        return 2;
    }
    const int wanted = qEnvironmentVariableIsSet("BATCH_SHOT_RESULTS")
                           ? qEnvironmentVariableIntValue("BATCH_SHOT_RESULTS")
                           : 3;
    prepareApplication();
    endOnSignals();
    IPCamera window;
    window.show();
    const QString missing = fillFields(window, {{"portEdit", args.at(1)},
                                                {"userEdit", QStringLiteral("admin")},
                                                {"passwordEdit", args.at(3)}});
    if (!missing.isEmpty()) {
        std::fprintf(stderr, "batch-shot: no field %s\n", qPrintable(missing));
        return 2;
    }
    const QString package = args.at(2);
    const auto kind = package.endsWith(QLatin1String(".bin")) ? discovery::ExchangeKind::Broadcast
                                                              : discovery::ExchangeKind::Multicast;
    QList<discovery::FoundCamera> cameras;
    for (int i = 5; i < args.size(); ++i) {
        cameras << discovery::FoundCamera{args.at(i), kind, QStringLiteral("lo"),
                                          QStringLiteral("camera-%1").arg(i - 4)};
    }
    emit window.batchRequests()->batchRequested(cameras);
    auto* batch = window.findChild<BatchWindow*>(QStringLiteral("batchWindow"));
    if (!batch) {
        std::fputs("batch-shot: no batch window opened\n", stderr);
        return 2;
    }
    // On top of the main window and whole on the screenshot's screen.
    batch->move(20, 20);
    fillFields(*batch, {{kind == discovery::ExchangeKind::Broadcast ? "webuiPackageEdit"
                                                                    : "firmwarePackageEdit",
                         package}});
    batch->findChild<QSpinBox*>(QStringLiteral("atOnceBox"))->setValue(atOnce);
    batch->findChild<QCheckBox*>(QStringLiteral("oneFirstBox"))->setChecked(false);

    int running = -1;
    bool ready = false;
    QObject::connect(&batch->batchRun(), &BatchRun::rowChanged, &app, [&] {
        const BatchQueue& queue = batch->batchRun().queue();
        if (queue.activeCount() != running) {
            running = queue.activeCount();
            say(QStringLiteral("running %1").arg(running));
        }
        int results = 0;
        bool sending = false;
        for (const BatchRow& row : queue.rows()) {
            results += row.result != BatchResult::None ? 1 : 0;
            sending = sending || (row.phase == BatchPhase::Sending && row.percent >= 20);
        }
        if (!ready && results >= wanted && sending) {
            ready = true;
            say(QStringLiteral("ready"));
        }
    });
    QTimer::singleShot(kLimitMs, &app, [] {
        std::fputs("batch-shot: time is up\n", stderr);
        QCoreApplication::exit(1);
    });
    QTimer::singleShot(0, batch->findChild<QPushButton*>(QStringLiteral("startButton")),
                       &QPushButton::click);
    return runEventLoop();
}
