// The batch window against simulated cameras on loop-back addresses 127.0.0.2, 127.0.0.3, ...,
// all on one port, restarting after their upload. The ideal is the median of several runs of
// one camera alone (a camera of its own) times the waves; for each "At once" the batch's time,
// its ratio to the ideal and the time it adds per camera over the ideal. /proc is sampled on a
// thread of its own, so that the event loop's stall is the window's, not the sampler's.
// An "At once" above what the window offers runs the uploaders from here instead ("direct"),
// as a batch without the window would, against an ideal measured the same way.
//   batch-bench CAMERA_SIM UPLOADER CAMERAS UP_S DOWN_S AT_ONCE...
#include "batchwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

QString loopback(int n) {
    return QStringLiteral("127.0.0.%1").arg(n);
}

// A file that can't be opened reads as empty, so callers need no separate case for a process that
// ended after the listing or a ready file not yet there.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A field of /proc/PID/status in KiB, or 0.
long statusKiB(const std::string& status, const char* field) {
    const std::size_t at = status.find(field);
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + std::strlen(field));
}

// The peak resident set of this process, in KiB.
long peakKiB() {
    return statusKiB(readText("/proc/self/status"), "VmHWM:");
}

// Every 50 ms, on a thread of its own: how many uploaders this process runs (children named
// KV-webui-tool) and the largest resident set one of them reached.
class ProcSampler {
public:
    ProcSampler() : parent(std::to_string(::getpid())) {
        thread = std::thread([this] { loop(); });
    }
    ~ProcSampler() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }
    ProcSampler(const ProcSampler&) = delete;
    ProcSampler& operator=(const ProcSampler&) = delete;

    void reset() {
        mostUploaders = 0;
        largestUploaderKiB = 0;
    }
    std::atomic<int> mostUploaders{0};
    std::atomic<long> largestUploaderKiB{0};

private:
    void loop() {
        std::unique_lock<std::mutex> lock(mutex);
        while (!wake.wait_for(lock, std::chrono::milliseconds(50), [this] { return stopping; })) {
            lock.unlock();
            scan();
            lock.lock();
        }
    }
    void scan() {
        DIR* proc = ::opendir("/proc");
        if (!proc)
            return;
        int uploaders = 0;
        long largest = 0;
        while (const dirent* entry = ::readdir(proc)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
                continue;
            const std::string dir = std::string("/proc/") + entry->d_name;
            const std::string stat = readText(dir + "/stat");
            const std::size_t open = stat.find('(');
            const std::size_t close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos ||
                stat.compare(open + 1, close - open - 1, "KV-webui-tool") != 0)
                continue;
            // After ") S ": the parent's id.
            std::istringstream rest(stat.substr(close + 2));
            std::string state, ppid;
            rest >> state >> ppid;
            if (ppid != parent)
                continue;
            ++uploaders;
            largest = std::max(largest, statusKiB(readText(dir + "/status"), "VmHWM:"));
        }
        ::closedir(proc);
        mostUploaders = std::max(mostUploaders.load(), uploaders);
        largestUploaderKiB = std::max(largestUploaderKiB.load(), largest);
    }

    const std::string parent;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;
};

// Owns the simulator processes from start to destruction. After a failed start it still holds
// those already running, and the destructor stops them.
class Cameras {
public:
    ~Cameras() {
        // All are asked to end before the first is waited for, so they shut down side by side
        // rather than one after another.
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
            // Stored before the wait for readiness, so the destructor also stops a camera that
            // started but never reported a port.
            processes.push_back(std::move(process));
            QDeadlineTimer deadline(15000);
            // The line feed marks the number as complete; without it a half-written port could be
            // taken for a whole one.
            while (!readFile(ready).endsWith('\n') && !deadline.hasExpired()) {
                QTest::qWait(5);
            }
            // Empty or non-numeric text converts to 0, which ends the start as failed.
            port = quint16(readFile(ready).trimmed().toUInt());
            if (port == 0) {
                return false;
            }
        }
        return true;
    }
    // The first camera is started with 0 and reports a port; each later one is given the port last
    // reported. runBatch takes a single port for the whole batch, so read this only after start
    // has returned true.
    quint16 port = 0;

private:
    std::vector<std::unique_ptr<QProcess>> processes;
};

struct Figures {
    double seconds = 0;
    QString summary;
    int back = 0;
    int mostUploaders = 0;
    long largestUploaderKiB = 0;
    qint64 longestStallMs = 0;
};

// A timer due every 10 ms on the event loop: how late it fires is how long input would wait.
class StallMeter {
public:
    explicit StallMeter(qint64* longest) {
        QObject::connect(&ticker, &QTimer::timeout,
                         [this, longest] { *longest = qMax(*longest, sinceTick.restart() - 10); });
        ticker.setInterval(10);
        sinceTick.start();
        ticker.start();
    }

private:
    QElapsedTimer sinceTick;
    QTimer ticker;
};

constexpr qint64 kLongestBatchMs = 30LL * 60 * 1000;

Figures runWindow(ProcSampler& sampler, const QString& uploader, int first, int count, quint16 port,
                  int atOnce, const QString& package) {
    QList<BatchCamera> cameras;
    for (int i = 0; i < count; ++i) {
        cameras << BatchCamera{loopback(first + i), series::Id::Vga, QStringLiteral("lo"),
                               QString()};
    }
    BatchWindow window(cameras, {QString::number(port), "admin", "secret"}, uploader, {});
    window.show();
    window.findChild<QLineEdit*>(QStringLiteral("webuiPackageEdit"))->setText(package);
    window.findChild<QSpinBox*>(QStringLiteral("atOnceBox"))->setValue(atOnce);
    window.findChild<QCheckBox*>(QStringLiteral("oneFirstBox"))->setChecked(false);

    Figures figures;
    sampler.reset();
    StallMeter stall(&figures.longestStallMs);
    QElapsedTimer clock;
    clock.start();
    // The end is taken from the run's own signal, not from a poll that would add its period.
    QEventLoop loop;
    QObject::connect(&window.batchRun(), &BatchRun::changed, &loop, [&] {
        if (!window.batchRun().busy())
            loop.quit();
    });
    QTimer::singleShot(kLongestBatchMs, &loop, &QEventLoop::quit);
    window.findChild<QPushButton*>(QStringLiteral("startButton"))->click();
    if (window.batchRun().busy())
        loop.exec();
    figures.seconds = double(clock.nsecsElapsed()) / 1e9;
    figures.summary = window.batchRun().queue().summary();
    figures.mostUploaders = sampler.mostUploaders;
    figures.largestUploaderKiB = sampler.largestUploaderKiB;
    return figures;
}

// The uploaders run from here, `atOnce` at a time, with the window's arguments.
Figures runDirect(ProcSampler& sampler, const QString& uploader, int first, int count, quint16 port,
                  int atOnce, const QString& package) {
    Figures figures;
    sampler.reset();
    StallMeter stall(&figures.longestStallMs);
    int next = 0;
    int running = 0;
    int failed = 0;
    std::vector<std::unique_ptr<QProcess>> processes;
    QElapsedTimer clock;
    clock.start();
    // Dies with this call, and with it any start still queued.
    QObject guard;
    QEventLoop ended;
    std::function<void()> startMore = [&] {
        while (running < atOnce && next < count) {
            auto process = std::make_unique<QProcess>();
            process->setProgram(uploader);
            process->setArguments({"-p", QString::number(port), "-i", loopback(first + next), "-m",
                                   "VGA", "-f", package, "-u", "admin", "-S", "-G", "-W"});
            process->setStandardOutputFile(QProcess::nullDevice());
            process->setStandardErrorFile(QProcess::nullDevice());
            QProcess* raw = process.get();
            processes.push_back(std::move(process));
            ++next;
            raw->start();
            if (!raw->waitForStarted(5000)) {
                ++failed;
                continue;
            }
            ++running;
            QObject::connect(raw, &QProcess::finished, [&, raw](int status) {
                ++(status == 0 && raw->exitStatus() == QProcess::NormalExit ? figures.back
                                                                            : failed);
                --running;
                if (running == 0 && next == count)
                    ended.quit();
                // Queued: not from inside the finished process's own signal.
                QTimer::singleShot(0, &guard, [&] { startMore(); });
            });
            raw->write("secret\n");
            raw->closeWriteChannel();
        }
    };
    startMore();
    QTimer::singleShot(kLongestBatchMs, &ended, &QEventLoop::quit);
    if (running > 0)
        ended.exec();
    figures.seconds = double(clock.nsecsElapsed()) / 1e9;
    figures.summary =
        QStringLiteral("%1 of %2 back, %3 failed").arg(figures.back).arg(count).arg(failed);
    figures.mostUploaders = sampler.mostUploaders;
    figures.largestUploaderKiB = sampler.largestUploaderKiB;
    return figures;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 7) {
        std::fprintf(stderr, "usage: batch-bench CAMERA_SIM UPLOADER CAMERAS UP_S DOWN_S "
                             "AT_ONCE...\n");
        return 2;
    }
    const QString sim = args.at(1);
    const QString uploader = args.at(2);
    const int count = args.at(3).toInt();
    const QStringList restart = {"--restart-after", args.at(4), "--down", args.at(5)};
    QList<int> atOnceList;
    for (int i = 6; i < args.size(); ++i) {
        atOnceList << args.at(i).toInt();
    }
    if (count < 1 || count > 200) {
        std::fprintf(stderr, "batch-bench: 1 to 200 cameras\n");
        return 2;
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
    Cameras cameras;
    // One more camera of its own for the ideal, so that no batch camera is still away.
    if (!cameras.start(sim, count + 1, restart, work.path())) {
        std::fprintf(stderr, "batch-bench: the simulated cameras did not start\n");
        return 1;
    }
    int windowCap = 0;
    {
        BatchWindow probe(
            {BatchCamera{loopback(2), series::Id::Vga, QStringLiteral("lo"), QString()}}, {},
            uploader, {});
        windowCap = probe.findChild<QSpinBox*>(QStringLiteral("atOnceBox"))->maximum();
    }
    ProcSampler sampler;
    constexpr int kSingles = 3;
    const int single = 2 + count;
    // The ideal per way of running, from several runs of the one camera.
    QHash<bool, double> ideal;
    for (const bool direct : {false, true}) {
        const bool needed = std::any_of(atOnceList.begin(), atOnceList.end(),
                                        [&](int n) { return (n > windowCap) == direct; });
        if (!needed)
            continue;
        std::vector<double> runs;
        QString text;
        for (int i = 0; i < kSingles; ++i) {
            const Figures alone =
                direct ? runDirect(sampler, uploader, single, 1, cameras.port, 1, package)
                       : runWindow(sampler, uploader, single, 1, cameras.port, 1, package);
            runs.push_back(alone.seconds);
            text += QStringLiteral(" %1").arg(alone.seconds, 0, 'f', 2);
        }
        ideal[direct] = median(runs);
        std::printf("one camera alone (%s, %d runs):%s s, median %.2f s\n",
                    direct ? "direct" : "window", kSingles, qPrintable(text), ideal[direct]);
    }
    std::printf("%7s %6s %6s %9s %9s %7s %9s %9s %9s %8s  %s\n", "at once", "how", "waves",
                "batch s", "ideal s", "ratio", "+ms/cam", "uploaders", "upl. KiB", "stall ms",
                "summary");
    int status = 0;
    for (int atOnce : atOnceList) {
        const bool direct = atOnce > windowCap;
        const int waves = (count + atOnce - 1) / atOnce;
        const Figures batch =
            direct ? runDirect(sampler, uploader, 2, count, cameras.port, atOnce, package)
                   : runWindow(sampler, uploader, 2, count, cameras.port, atOnce, package);
        const double idealSeconds = ideal[direct] * waves;
        const double ratio = batch.seconds / idealSeconds;
        // What each camera adds over the ideal: the batch's own cost, which grows with the count.
        const double perCameraMs = (batch.seconds - idealSeconds) * 1000 / count;
        std::printf("%7d %6s %6d %9.2f %9.2f %7.3f %9.1f %9d %9ld %8lld  %s\n", atOnce,
                    direct ? "direct" : "window", waves, batch.seconds, idealSeconds, ratio,
                    perCameraMs, batch.mostUploaders, batch.largestUploaderKiB,
                    static_cast<long long>(batch.longestStallMs), qPrintable(batch.summary));
        std::fflush(stdout);
        if (ratio > 1.1 || batch.mostUploaders > atOnce) {
            status = 1;
        }
    }
    std::printf("window's \"At once\" reaches %d; peak resident set of this program: %ld KiB\n",
                windowCap, peakKiB());
    std::fflush(stdout);
    return status;
}
