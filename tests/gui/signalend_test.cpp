// The real program ended by a signal while a failure of the extraction or the removal would
// open a box: it ends anyway, with status 0, and tells the failure on the debug channel only.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

namespace {

// Polls of 100 ms for each step; generous for the sanitizer build.
constexpr int polls = 300;

QStringList entriesOf(const QString& directory) {
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                     QDir::NoDotAndDotDot);
}

// Reads the program's standard error until it holds line or the program ends.
bool waitForLine(QProcess& program, QByteArray& output, const QByteArray& line) {
    for (int poll = 0; poll < polls && !output.contains(line); ++poll) {
        program.waitForReadyRead(100);
        output += program.readAllStandardError();
        if (program.state() == QProcess::NotRunning) {
            break;
        }
    }
    return output.contains(line);
}

} // namespace

class SignalEndTest : public QObject {
    Q_OBJECT

private slots:
    void endsDespiteFailure_data();
    void endsDespiteFailure();
};

void SignalEndTest::endsDespiteFailure_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("atStart");

    QTest::newRow("SIGTERM, the copy cannot be removed") << int(SIGTERM) << false;
    QTest::newRow("SIGINT, the copy cannot be removed") << int(SIGINT) << false;
    QTest::newRow("SIGHUP, the copy cannot be removed") << int(SIGHUP) << false;
    QTest::newRow("SIGTERM while the extraction's first box is open") << int(SIGTERM) << true;
}

void SignalEndTest::endsDespiteFailure() {
    QFETCH(int, signalNumber);
    QFETCH(bool, atStart);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString tmp = work.path() + QStringLiteral("/tmp");
    QString runtime = work.path() + QStringLiteral("/runtime");
    QVERIFY(QDir().mkdir(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(QDir().mkdir(tmp));
    // Folders that every user may write to make the extraction fail and open its boxes: Qt
    // refuses such a runtime folder and makes its own inside the temporary-files location.
    if (atStart) {
        QVERIFY(QFile::setPermissions(tmp, QFile::Permissions(0x7777)));
        runtime = tmp;
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("TMPDIR"), tmp);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), tmp + QStringLiteral("/cache"));
    QProcess window;
    window.setProcessEnvironment(environment);
    window.setWorkingDirectory(work.path());
    window.setStandardOutputFile(QProcess::nullDevice());
    window.start(QStringLiteral(IPCAMERA_PROGRAM), {});
    QVERIFY(window.waitForStarted());

    QByteArray output;
    QByteArray failureLine;
    if (atStart) {
        const QByteArray copyFailure = "\"[Tarnwick] ERROR: Konnte KV-Webui-tool nicht nach " +
                                       tmp.toUtf8() + " kopieren\" \n";
        QVERIFY2(waitForLine(window, output, copyFailure), output.constData());
        failureLine = "\"[Tarnwick] ERROR: " + tmp.toUtf8() +
                      "/KV-Webui-tool konnte nicht entfernt werden\" \n";
    } else {
        const QByteArray ready = "\"[Tarnwick] KV-Webui-tool erfolgreich ausführbar gemacht\" \n";
        QVERIFY2(waitForLine(window, output, ready), output.constData());
        const QStringList made = entriesOf(tmp);
        QCOMPARE(made.size(), 1);
        const QString directory = tmp + QLatin1Char('/') + made.first();
        // A folder with something in it, where the copy was, cannot be removed as a file.
        const QString copy = directory + QStringLiteral("/KV-webui-tool");
        QVERIFY(QFile::remove(copy));
        QVERIFY(QDir().mkpath(copy + QStringLiteral("/inside")));
        failureLine = "\"[Tarnwick] ERROR: " + directory.toUtf8() +
                      "/KV-Webui-tool konnte nicht entfernt werden\" \n";
    }

    QCOMPARE(::kill(pid_t(window.processId()), signalNumber), 0);
    const bool ended = window.waitForFinished(polls * 100);
    output += window.readAllStandardError();
    QVERIFY2(ended, output.constData());
    QCOMPARE(window.exitStatus(), QProcess::NormalExit);
    QCOMPARE(window.exitCode(), 0);
    QVERIFY2(output.endsWith(failureLine), output.constData());
    if (atStart) {
        // The second failure of the extraction is told too, without its box.
        QVERIFY2(output.contains("\"[Tarnwick] ERROR: konnte " + tmp.toUtf8() +
                                 "/KV-Webui-tool nicht ausführbar machen\" \n"),
                 output.constData());
    }
}

QTEST_GUILESS_MAIN(SignalEndTest)
#include "signalend_test.moc"
