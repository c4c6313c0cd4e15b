// The whole debug output of the real program, started and ended by SIGTERM, byte for byte; also
// while a modal box runs its own event loop.
#include "guitestsupport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Polls of 100 ms for the start; generous for the sanitizer build.
constexpr int startPolls = 600;

QStringList entriesOf(const QString& directory) {
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                     QDir::NoDotAndDotDot);
}

} // namespace

class StartOutputTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void wholeOutput();
    void signalDuringModalBox();

private:
    // Makes `runtime` (mode 0700) and starts the window in `work`; false when either failed.
    bool startWindow(QProcess& window, const QString& work, const QString& tmp,
                     const QString& runtime);
    static QByteArray readUntil(QProcess& window, const QByteArray& line);

    // A private X server: the offscreen platform warns that it cannot mask the window.
    QProcess xserver;
    QString display;
    // A session bus of the test's own: an autolaunched one would leave files in ~/.dbus.
    QTemporaryDir busFolder;
    QProcess bus;
    QString busAddress;
};

void StartOutputTest::initTestCase() {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        QSKIP("needs Xvfb (Debian: xvfb)");
    }
    // Xvfb picks a free display itself and names it on the descriptor once it takes clients.
    // Without -noreset it starts over when the first window ends, and the next window's
    // connection can hang in that reset.
    xserver.setStandardErrorFile(QProcess::nullDevice());
    xserver.start(xvfb,
                  {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                   QStringLiteral("tcp"), QStringLiteral("-noreset"), QStringLiteral("-screen"),
                   QStringLiteral("0"), QStringLiteral("1280x800x24")});
    QVERIFY(xserver.waitForStarted());
    for (int polls = 0; polls < startPolls && !xserver.canReadLine(); ++polls) {
        if (!xserver.waitForReadyRead(100) && xserver.state() == QProcess::NotRunning) {
            break;
        }
    }
    QVERIFY2(xserver.canReadLine(), "Xvfb named no display");
    display = QLatin1Char(':') + QString::fromLatin1(xserver.readLine()).trimmed();

    // Without dbus-daemon nothing can autolaunch a bus either.
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) {
        return;
    }
    QVERIFY(busFolder.isValid());
    // The bus keeps its own files in its runtime folder, away from the window's.
    QProcessEnvironment busEnvironment = QProcessEnvironment::systemEnvironment();
    busEnvironment.insert(QStringLiteral("XDG_RUNTIME_DIR"), busFolder.path());
    bus.setProcessEnvironment(busEnvironment);
    bus.setStandardErrorFile(QProcess::nullDevice());
    bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                       QStringLiteral("--nopidfile"),
                       QStringLiteral("--address=unix:dir=") + busFolder.path(),
                       QStringLiteral("--print-address=1")});
    QVERIFY(bus.waitForStarted());
    for (int polls = 0; polls < startPolls && !bus.canReadLine(); ++polls) {
        if (!bus.waitForReadyRead(100) && bus.state() == QProcess::NotRunning) {
            break;
        }
    }
    QVERIFY2(bus.canReadLine(), "dbus-daemon named no address");
    busAddress = QString::fromLatin1(bus.readLine()).trimmed();
}

void StartOutputTest::cleanupTestCase() {
    stopProcess(bus);
    stopProcess(xserver);
}

bool StartOutputTest::startWindow(QProcess& window, const QString& work, const QString& tmp,
                                  const QString& runtime) {
    // Qt warns about a runtime directory that is missing or open to others.
    if (!QDir().mkdir(runtime) ||
        !QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        return false;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("TMPDIR"), tmp);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // Asked only when the other two are passed over; never the user's own.
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), tmp + QStringLiteral("/cache"));
    if (!busAddress.isEmpty()) {
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    }
    window.setProcessEnvironment(environment);
    window.setStandardOutputFile(QProcess::nullDevice());
    window.setReadChannel(QProcess::StandardError);
    window.setWorkingDirectory(work);
    window.start(QStringLiteral(IPCAMERA_PROGRAM), {});
    return window.waitForStarted();
}

QByteArray StartOutputTest::readUntil(QProcess& window, const QByteArray& line) {
    QByteArray output;
    for (int polls = 0; polls < startPolls && !output.contains(line); ++polls) {
        window.waitForReadyRead(100);
        output += window.readAllStandardError();
        if (window.state() == QProcess::NotRunning) {
            break;
        }
    }
    return output;
}

void StartOutputTest::wholeOutput() {
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString tmp = work.path() + QStringLiteral("/tmp");
    const QString runtime = work.path() + QStringLiteral("/runtime");
    QVERIFY(QDir().mkdir(tmp));

    QProcess window;
    QVERIFY(startWindow(window, work.path(), tmp, runtime));

    // The last line of the constructor: the window is built and the signals are handled.
    const QByteArray ready = "\"[Tarnwick] KV-Webui-tool erfolgreich ausführbar gemacht\" \n";
    QByteArray output = readUntil(window, ready);
    QVERIFY2(output.contains(ready), output.constData());
    const QStringList entries = entriesOf(tmp);
    QCOMPARE(entries.size(), 1);
    const QByteArray directory = (tmp + QLatin1Char('/') + entries.first()).toUtf8();

    window.terminate();
    QVERIFY(window.waitForFinished(30000));
    output += window.readAllStandardError();
    QCOMPARE(window.exitStatus(), QProcess::NormalExit);
    QCOMPARE(window.exitCode(), 0);

    const QByteArray expected =
        QByteArray("\n") + "[Tarnwick] Version: \"1.2.2\" \n" +
        "[Tarnwick] Qt Version: " + qVersion() + " \n" + "\n" +
        "\"[Tarnwick] KV-Webui-tool erfolgreich nach " + directory + " kopiert\" \n" +
        "\"[Tarnwick] KV-Webui-tool erfolgreich ausführbar gemacht\" \n" + "\"[Tarnwick] " +
        directory + "/KV-webui-tool konnte erfolgreich entfernt werden\" \n";
    QCOMPARE(output, expected);
    QCOMPARE(entriesOf(tmp), QStringList());
    QCOMPARE(entriesOf(runtime), QStringList());
}

void StartOutputTest::signalDuringModalBox() {
    // Folders that every user may write to: the extraction fails, and its box runs a nested
    // event loop. The signal must end that loop and the next box's, not only close one.
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString tmp = work.path() + QStringLiteral("/open");
    QVERIFY(QDir().mkdir(tmp));
    QVERIFY(QFile::setPermissions(tmp, QFile::Permissions(0x7777)));
    const QString runtime = tmp + QStringLiteral("/runtime");

    QProcess window;
    QVERIFY(startWindow(window, work.path(), tmp, runtime));
    // Written just before the box runs; a signal before its loop waits in the socket for it.
    const QByteArray boxLine =
        "\"[Tarnwick] ERROR: Konnte KV-Webui-tool nicht nach " + tmp.toUtf8() + " kopieren\" \n";
    QByteArray output = readUntil(window, boxLine);
    QVERIFY2(output.contains(boxLine), output.constData());

    window.terminate();
    const bool ended = window.waitForFinished(30000);
    output += window.readAllStandardError();
    if (!ended) {
        stopProcess(window);
    }
    QVERIFY2(ended, output.constData());
    QCOMPARE(window.exitStatus(), QProcess::NormalExit);
    QCOMPARE(window.exitCode(), 0);

    const QByteArray expected = QByteArray("\n") + "[Tarnwick] Version: \"1.2.2\" \n" +
                                "[Tarnwick] Qt Version: " + qVersion() + " \n" + "\n" + boxLine +
                                "\"[Tarnwick] ERROR: konnte " + tmp.toUtf8() +
                                "/KV-Webui-tool nicht ausführbar machen\" \n" +
                                "\"[Tarnwick] ERROR: " + tmp.toUtf8() +
                                "/KV-Webui-tool konnte nicht entfernt werden\" \n";
    // The three candidates passed over, each with its own line and no box.
    QByteArray told;
    int passedOver = 0;
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith("\"[Tarnwick] KV-Webui-tool not copied to ")) {
            QVERIFY2(line.endsWith(tmp.toUtf8() + " can be written by other users\" "), line);
            ++passedOver;
            continue;
        }
        told += line + '\n';
    }
    told.chop(1);
    QCOMPARE(passedOver, 3);
    QCOMPARE(told, expected);
    QCOMPARE(entriesOf(work.path()), QStringList{QStringLiteral("open")});
    QCOMPARE(entriesOf(tmp), QStringList{QStringLiteral("runtime")});
    QCOMPARE(entriesOf(runtime), QStringList());
}

QTEST_GUILESS_MAIN(StartOutputTest)
#include "startoutput_test.moc"
