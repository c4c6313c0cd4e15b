// The whole debug output of the real program, started and ended by SIGTERM, byte for byte.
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

private:
    // A private X server: the offscreen platform warns that it cannot mask the window.
    QProcess xserver;
    QString display;
};

void StartOutputTest::initTestCase() {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        QSKIP("needs Xvfb (Debian: xvfb)");
    }
    // Xvfb picks a free display itself and names it on the descriptor once it takes clients.
    xserver.setStandardErrorFile(QProcess::nullDevice());
    xserver.start(xvfb,
                  {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                   QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                   QStringLiteral("1280x800x24")});
    QVERIFY(xserver.waitForStarted());
    for (int polls = 0; polls < startPolls && !xserver.canReadLine(); ++polls) {
        if (!xserver.waitForReadyRead(100) && xserver.state() == QProcess::NotRunning) {
            break;
        }
    }
    QVERIFY2(xserver.canReadLine(), "Xvfb named no display");
    display = QLatin1Char(':') + QString::fromLatin1(xserver.readLine()).trimmed();
}

void StartOutputTest::cleanupTestCase() {
    stopProcess(xserver);
}

void StartOutputTest::wholeOutput() {
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString tmp = work.path() + QStringLiteral("/tmp");
    const QString runtime = work.path() + QStringLiteral("/runtime");
    QVERIFY(QDir().mkdir(tmp));
    QVERIFY(QDir().mkdir(runtime));
    // Qt warns about a runtime directory that is missing or open to others.
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("TMPDIR"), tmp);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);

    QProcess window;
    window.setProcessEnvironment(environment);
    window.setWorkingDirectory(work.path());
    window.setStandardOutputFile(QProcess::nullDevice());
    window.setReadChannel(QProcess::StandardError);
    window.start(QStringLiteral(IPCAMERA_PROGRAM), {});
    QVERIFY(window.waitForStarted());

    // The last line of the constructor: the window is built and the signals are handled.
    const QByteArray ready = "\"[Tarnwick] KV-Webui-tool erfolgreich ausführbar gemacht\" \n";
    QByteArray output;
    for (int polls = 0; polls < startPolls && !output.contains(ready); ++polls) {
        window.waitForReadyRead(100);
        output += window.readAllStandardError();
        if (window.state() == QProcess::NotRunning) {
            break;
        }
    }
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
}

QTEST_GUILESS_MAIN(StartOutputTest)
#include "test_startoutput.moc"
