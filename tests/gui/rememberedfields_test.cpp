// The remembered fields: read only from a regular file, so that a FIFO, a device or a folder
// where the settings file should be never holds the window.
#include "application.h"
#include "guitestsupport.h"
#include "ipcamera.h"
#include "rememberedfields.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Opens `fifo` for writing and closes it again when what it guards has not ended within the
// bound: a reader waiting in open() then goes on (and sees an empty file), so that a fault
// fails the test instead of holding it. stuck() says whether that was needed.
class FifoWatchdog {
public:
    explicit FifoWatchdog(const QString& fifo) : path(QFile::encodeName(fifo)) {
        thread = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex);
            if (ended.wait_for(lock, std::chrono::seconds(5), [this] { return done; })) {
                return;
            }
            // Bounded: each open fails at once while no reader waits.
            for (int i = 0; i < 100 && !done; ++i) {
                const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    ::close(fd);
                    wasStuck = true;
                }
                ended.wait_for(lock, std::chrono::milliseconds(50), [this] { return done; });
            }
        });
    }
    ~FifoWatchdog() { finish(); }
    FifoWatchdog(const FifoWatchdog&) = delete;
    FifoWatchdog& operator=(const FifoWatchdog&) = delete;

    bool stuck() {
        finish();
        return wasStuck;
    }

private:
    void finish() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        ended.notify_all();
        if (thread.joinable()) {
            thread.join();
        }
    }

    QByteArray path;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool wasStuck = false;
    std::thread thread;
};

enum class Kind { Regular, LinkToRegular, Fifo, Folder, Device, TooLarge, Missing };

const QByteArray kSaved = "[General]\nport=8080\nuser=installer\npackageFolder=/srv/packages\n";

// Makes `path` a thing of `kind`; false when it could not.
bool make(Kind kind, const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    switch (kind) {
    case Kind::Regular:
        return writeFile(path, kSaved);
    case Kind::LinkToRegular:
        return writeFile(path + QStringLiteral(".real"), kSaved) &&
               QFile::link(path + QStringLiteral(".real"), path);
    case Kind::Fifo:
        return ::mkfifo(name.constData(), 0600) == 0;
    case Kind::Folder:
        return QDir().mkdir(path);
    case Kind::Device:
        return QFile::link(QStringLiteral("/dev/zero"), path);
    case Kind::TooLarge:
        return writeFile(path, kSaved + QByteArray(100 * 1024, '#'));
    case Kind::Missing:
        return true;
    }
    return false;
}

bool passedOverLine(const QStringList& lines, const QString& path) {
    const QString start = QStringLiteral("[Tarnwick] Remembered fields passed over: \"") + path;
    for (const QString& line : lines) {
        if (line.startsWith(start)) {
            return true;
        }
    }
    return false;
}

} // namespace

class RememberedFieldsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void onlyFromARegularFile_data();
    void onlyFromARegularFile();
    void fifoLeavesTheWindowStarting();
    void neverWritesOverAFifo();

private:
    QTemporaryDir tempDir;
    std::unique_ptr<TempLocationOverride> tempLocation;
};

void RememberedFieldsTest::initTestCase() {
    prepareApplication();
    QVERIFY(tempDir.isValid());
    tempLocation = std::make_unique<TempLocationOverride>(tempDir.path());
}

void RememberedFieldsTest::onlyFromARegularFile_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("read");
    QTest::addColumn<bool>("line");

    QTest::newRow("regular file") << int(Kind::Regular) << true << false;
    QTest::newRow("link to a regular file") << int(Kind::LinkToRegular) << true << false;
    QTest::newRow("FIFO without a writer") << int(Kind::Fifo) << false << true;
    QTest::newRow("folder") << int(Kind::Folder) << false << true;
    QTest::newRow("link to a device") << int(Kind::Device) << false << true;
    QTest::newRow("far larger than ours") << int(Kind::TooLarge) << false << true;
    QTest::newRow("missing: the first start") << int(Kind::Missing) << false << false;
}

void RememberedFieldsTest::onlyFromARegularFile() {
    QFETCH(int, kind);
    QFETCH(bool, read);
    QFETCH(bool, line);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("IPCamera.conf"));
    QVERIFY(make(Kind(kind), path));
    DebugCapture debug;
    FifoWatchdog watchdog(path);
    const RememberedFields fields = readRememberedFields(path);
    QVERIFY2(!watchdog.stuck(), "the read waited for a writer");
    QCOMPARE(fields.port, read ? std::optional(QStringLiteral("8080")) : std::nullopt);
    QCOMPARE(fields.user, read ? std::optional(QStringLiteral("installer")) : std::nullopt);
    QCOMPARE(fields.packageFolder,
             read ? std::optional(QStringLiteral("/srv/packages")) : std::nullopt);
    QVERIFY2(passedOverLine(debug.lines(), path) == line, qPrintable(debug.lines().join('\n')));
}

// The window built with a FIFO as its settings file: no wait, the fields as on a first start.
void RememberedFieldsTest::fifoLeavesTheWindowStarting() {
    QTemporaryDir config;
    QVERIFY(config.isValid());
    VariableOverride configHome("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QVERIFY(QDir().mkpath(config.filePath(QStringLiteral("Tarnwick"))));
    const QString fifo = rememberedFieldsFile();
    QCOMPARE(fifo, config.filePath(QStringLiteral("Tarnwick/IPCamera.conf")));
    QVERIFY(make(Kind::Fifo, fifo));
    DebugCapture debug;
    FifoWatchdog watchdog(fifo);
    auto window = std::make_unique<IPCamera>();
    QVERIFY2(!watchdog.stuck(), "the window waited for a writer");
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(window->findChild<QLineEdit*>(QStringLiteral("portEdit"))->text(), "80");
    QCOMPARE(window->findChild<QLineEdit*>(QStringLiteral("userEdit"))->text(), QString());
    QVERIFY(passedOverLine(debug.lines(), fifo));
    quitWindow(window);
}

// A job's start keeps the fields, but never by reading or replacing a FIFO.
void RememberedFieldsTest::neverWritesOverAFifo() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString fifo = folder.filePath(QStringLiteral("IPCamera.conf"));
    QVERIFY(make(Kind::Fifo, fifo));
    UploadJob job;
    job.port = QStringLiteral("8080");
    job.user = QStringLiteral("installer");
    job.packageFile = QStringLiteral("/srv/packages/a.bin");
    DebugCapture debug;
    {
        FifoWatchdog watchdog(fifo);
        writeRememberedFields(fifo, job);
        QVERIFY2(!watchdog.stuck(), "the write waited for a writer");
    }
    struct stat info {};
    QCOMPARE(::lstat(QFile::encodeName(fifo).constData(), &info), 0);
    QVERIFY(S_ISFIFO(info.st_mode));
    QVERIFY(passedOverLine(debug.lines(), fifo));
    // A regular file is written as before.
    const QString file = folder.filePath(QStringLiteral("regular.conf"));
    writeRememberedFields(file, job);
    QCOMPARE(readRememberedFields(file).user, std::optional(QStringLiteral("installer")));
}

QTEST_MAIN(RememberedFieldsTest)
#include "rememberedfields_test.moc"
