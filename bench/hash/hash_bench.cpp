// How long the event loop stalls at a batch's Start with a large package: the package hashed on
// the event loop's own thread, as the batch did before, then a batch started with BatchRun, which
// hashes it on a thread of the pool. Its one camera is a closed port on 127.0.0.1, so nothing
// is sent anywhere.
//   hash-bench FOLDER MIB [ROUNDS]
// Prints the figures; exit status 1 when the batch's longest stall is above 50 ms.
#include "batchrun.h"
#include "packagefile.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

// The longest a 10 ms timer came late while it lived.
class StallMeter {
public:
    StallMeter() {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 gap = clock.restart();
            worst = std::max(worst, gap - 10);
        });
        clock.start();
        timer.start();
    }
    qint64 worst = 0;

private:
    QTimer timer;
    QElapsedTimer clock;
};

// Runs the event loop until done() or the bound.
template <typename Done> bool spin(Done done, int bound) {
    QDeadlineTimer deadline(bound);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return done();
}

quint16 closedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: hash-bench FOLDER MIB [ROUNDS]\n");
        return 2;
    }
    const QString package = QDir(QString::fromLocal8Bit(argv[1])).filePath("bench-package.pkg");
    const qint64 mib = QByteArray(argv[2]).toLongLong();
    const int rounds = argc > 3 ? std::max(1, atoi(argv[3])) : 3;
    {
        QFile file(package);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(mib << 20)) {
            std::fprintf(stderr, "cannot make %s\n", qPrintable(package));
            return 2;
        }
    }
    qint64 worstOnLoop = 0;
    qint64 worstBatch = 0;
    bool complete = true;
    std::printf(" round  on the loop: stall ms  hash ms  batch: stall ms  start to result ms\n");
    for (int round = 1; round <= rounds; ++round) {
        qint64 loopStall = 0;
        qint64 hashMs = 0;
        {
            StallMeter meter;
            bool done = false;
            QTimer::singleShot(20, [&] {
                QElapsedTimer took;
                took.start();
                hashPackage(package);
                hashMs = took.elapsed();
                done = true;
            });
            spin([&] { return done; }, 120000);
            // One more tick, so that the meter sees the gap the hash made.
            QElapsedTimer after;
            after.start();
            spin([&] { return after.elapsed() > 30; }, 1000);
            loopStall = meter.worst;
        }
        qint64 batchStall = 0;
        qint64 batchMs = 0;
        {
            BatchRun run({{QStringLiteral("127.0.0.1"), series::Id::Hd, QString(), {}}},
                         QStringLiteral("/bin/false"), {});
            StallMeter meter;
            QElapsedTimer took;
            bool started = false;
            QTimer::singleShot(20, [&] {
                took.start();
                run.start({QString::number(closedPort()), QStringLiteral("admin"), QString(),
                           package, 1, false});
                started = true;
            });
            const bool ended = spin(
                [&] {
                    return started && !run.busy() &&
                           run.queue().rows().at(0).phase == BatchPhase::Done;
                },
                120000);
            complete =
                complete && ended && run.queue().rows().at(0).result == BatchResult::NotReachable;
            batchMs = took.elapsed();
            batchStall = meter.worst;
        }
        std::printf("%6d  %21lld  %7lld  %15lld  %18lld\n", round, (long long)loopStall,
                    (long long)hashMs, (long long)batchStall, (long long)batchMs);
        worstOnLoop = std::max(worstOnLoop, loopStall);
        worstBatch = std::max(worstBatch, batchStall);
    }
    QFile::remove(package);
    std::printf("package %lld MiB: longest stall hashed on the loop %lld ms, in the batch %lld ms "
                "(bound 50 ms)%s\n",
                (long long)mib, (long long)worstOnLoop, (long long)worstBatch,
                complete ? "" : "; a batch did not end as Not reachable");
    return worstBatch <= 50 && complete ? 0 : 1;
}
