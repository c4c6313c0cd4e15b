// The batch window against simulated cameras on loop-back addresses 127.0.0.2, 127.0.0.3, ...,
// all on one port. "timed": one camera alone, then the whole batch for each "At once", and the
// batch's time divided by the ideal (one camera's time times the number of waves). "scale": one
// batch of many cameras, with the peak memory, the most uploader processes at a time and the
// longest stall of the event loop.
//   batch-bench CAMERA_SIM UPLOADER timed CAMERAS AT_ONCE... | scale CAMERAS AT_ONCE
#include "batchwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

QString loopback(int n) {
    return QStringLiteral("127.0.0.%1").arg(n);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The uploaders this program runs now: children named KV-webui-tool.
int uploaderChildren() {
    int n = 0;
    const QString self = QString::number(::getpid());
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const QByteArray stat =
            readFile(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        const int close = stat.lastIndexOf(')');
        if (close < 0 || !stat.mid(stat.indexOf('(') + 1).startsWith("KV-webui-tool")) {
            continue;
        }
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        n += fields.size() > 1 && fields.at(1) == self.toLatin1() ? 1 : 0;
    }
    return n;
}

// The peak resident set of this process, in KiB.
long peakKiB() {
    for (const QByteArray& line : readFile(QStringLiteral("/proc/self/status")).split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

class Cameras {
public:
    ~Cameras() {
        for (auto& process : processes) {
            process->terminate();
        }
        for (auto& process : processes) {
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }
    bool start(const QString& sim, int count, const QStringList& restart, const QString& folder) {
        for (int i = 0; i < count; ++i) {
            const QString ready = QDir(folder).filePath(QStringLiteral("ready-%1").arg(i));
            auto process = std::make_unique<QProcess>();
            process->setProgram(sim);
            process->setArguments(QStringList{"--listen", loopback(2 + i), "--port",
                                              QString::number(port), "--series", "both", "--user",
                                              "admin", "--password", "secret", "--ready-file",
                                              ready} +
                                  restart);
            process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process->start();
            if (!process->waitForStarted(10000)) {
                return false;
            }
            processes.push_back(std::move(process));
            QDeadlineTimer deadline(15000);
            while (!readFile(ready).endsWith('\n') && !deadline.hasExpired()) {
                QTest::qWait(5);
            }
            port = quint16(readFile(ready).trimmed().toUInt());
            if (port == 0) {
                return false;
            }
        }
        return true;
    }
    quint16 port = 0;

private:
    std::vector<std::unique_ptr<QProcess>> processes;
};

struct BatchFigures {
    double seconds = 0;
    QString summary;
    int mostUploaders = 0;
    int mostActive = 0;
    qint64 longestStallMs = 0;
};

BatchFigures runBatch(const QString& uploader, int first, int count, quint16 port, int atOnce,
                      const QString& package) {
    QList<BatchCamera> cameras;
    for (int i = 0; i < count; ++i) {
        cameras << BatchCamera{loopback(first + i), series::Id::Vga, QStringLiteral("lo"),
                               QString()};
    }
    BatchWindow window(cameras, {QString::number(port), "admin", "secret"}, uploader, {});
    window.show();
    window.findChild<QLineEdit*>(QStringLiteral("packageEdit"))->setText(package);
    window.findChild<QSpinBox*>(QStringLiteral("atOnceBox"))->setValue(atOnce);
    window.findChild<QCheckBox*>(QStringLiteral("oneFirstBox"))->setChecked(false);

    BatchFigures figures;
    // A timer due every 10 ms: how late it fires is how long input would have waited.
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        figures.longestStallMs = qMax(figures.longestStallMs, sinceTick.restart() - 10);
    });
    QTimer sampler;
    sampler.setInterval(50);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        figures.mostUploaders = qMax(figures.mostUploaders, uploaderChildren());
        figures.mostActive = qMax(figures.mostActive, window.batchRun().queue().activeCount());
    });
    QElapsedTimer clock;
    clock.start();
    sinceTick.start();
    ticker.start();
    sampler.start();
    window.findChild<QPushButton*>(QStringLiteral("startButton"))->click();
    QDeadlineTimer deadline(30LL * 60 * 1000);
    while (window.batchRun().queue().busy() && !deadline.hasExpired()) {
        QTest::qWait(20);
    }
    figures.seconds = double(clock.nsecsElapsed()) / 1e9;
    figures.summary = window.batchRun().queue().summary();
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 6) {
        std::fprintf(stderr, "usage: batch-bench CAMERA_SIM UPLOADER timed|scale CAMERAS "
                             "AT_ONCE...\n");
        return 2;
    }
    const QString sim = args.at(1);
    const QString uploader = args.at(2);
    const bool timed = args.at(3) == QLatin1String("timed");
    const int count = args.at(4).toInt();
    QList<int> atOnceList;
    for (int i = 5; i < args.size(); ++i) {
        atOnceList << args.at(i).toInt();
    }
    QTemporaryDir work;
    const QString package = work.filePath(QStringLiteral("webui.bin"));
    {
        QByteArray bytes(1 << 20, Qt::Uninitialized);
        QRandomGenerator generator(27);
        for (char& byte : bytes) {
            byte = char(generator.bounded(256));
        }
        QFile file(package);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            return 1;
        }
    }
    // Up after 1 s, away 2 s, as a camera restarting after an update; the scale run restarts
    // sooner, since there it is the count that matters.
    const QStringList restart = timed ? QStringList{"--restart-after", "1", "--down", "2"}
                                      : QStringList{"--restart-after", "0", "--down", "1"};
    Cameras cameras;
    if (!cameras.start(sim, count + (timed ? 1 : 0), restart, work.path())) {
        std::fprintf(stderr, "batch-bench: the simulated cameras did not start\n");
        return 1;
    }
    int status = 0;
    if (timed) {
        // The ideal's camera is one of its own, so that no batch camera is still away.
        const BatchFigures alone = runBatch(uploader, 2 + count, 1, cameras.port, 1, package);
        std::printf("one camera alone: %.2f s (%s)\n", alone.seconds, qPrintable(alone.summary));
        std::printf("%8s %6s %10s %10s %7s %10s %9s  %s\n", "at once", "waves", "batch s",
                    "ideal s", "ratio", "uploaders", "stall ms", "summary");
        for (int atOnce : atOnceList) {
            const int waves = (count + atOnce - 1) / atOnce;
            const BatchFigures batch = runBatch(uploader, 2, count, cameras.port, atOnce, package);
            const double ideal = alone.seconds * waves;
            const double ratio = batch.seconds / ideal;
            std::printf("%8d %6d %10.2f %10.2f %7.3f %10d %9lld  %s\n", atOnce, waves,
                        batch.seconds, ideal, ratio, batch.mostUploaders,
                        static_cast<long long>(batch.longestStallMs), qPrintable(batch.summary));
            if (ratio > 1.1 || batch.mostUploaders > atOnce) {
                status = 1;
            }
        }
    } else {
        const int atOnce = atOnceList.value(0, 4);
        const BatchFigures batch = runBatch(uploader, 2, count, cameras.port, atOnce, package);
        std::printf("cameras %d, at once %d: %.2f s, %s\n", count, atOnce, batch.seconds,
                    qPrintable(batch.summary));
        std::printf("most uploader processes at a time: %d (most active cameras %d)\n",
                    batch.mostUploaders, batch.mostActive);
        std::printf("longest stall of the event loop: %lld ms\n",
                    static_cast<long long>(batch.longestStallMs));
        std::printf("peak resident set of the window program: %ld KiB\n", peakKiB());
        if (batch.mostUploaders > atOnce) {
            status = 1;
        }
    }
    std::fflush(stdout);
    return status;
}
