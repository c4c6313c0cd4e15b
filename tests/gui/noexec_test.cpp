// The extraction's choice of folder on real noexec mounts. Run through noexec.sh, which makes
// the mounts and names them in NOEXEC_DIR and EXEC_DIR.
#include "application.h"
#include "guitestsupport.h"
#include "ipcamera.h"
#include "uploaderfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <cstring>
#include <memory>
#include <sys/statvfs.h>

namespace {

// A failed statvfs, as on a missing path, also gives false, so only a true answer proves something
// about the mount.
bool mountedNoexec(const QString& folder) {
    struct statvfs info {};
    return ::statvfs(QFile::encodeName(folder).constData(), &info) == 0 &&
           (info.f_flag & ST_NOEXEC) != 0;
}

// Hidden and system entries count too, so nothing left behind escapes the checks. A folder that
// does not exist gives an empty list, the same as an empty one.
QStringList entriesOf(const QString& directory) {
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                     QDir::NoDotAndDotDot);
}

// Sets an environment variable while it lives.
class EnvironmentOverride {
public:
    // The old value and whether there was one are both read before the body overwrites the
    // variable. qgetenv gives an empty array for an unset variable as well as for an empty one, so
    // wasSet is needed to tell them apart when restoring.
    EnvironmentOverride(const char* name, const QString& value)
        : name(name), previous(qgetenv(name)), wasSet(qEnvironmentVariableIsSet(name)) {
        qputenv(name, QFile::encodeName(value));
    }
    ~EnvironmentOverride() {
        if (wasSet) {
            qputenv(name, previous);
        } else {
            qunsetenv(name);
        }
    }
    // A copy would restore the variable a second time, and possibly too early.
    EnvironmentOverride(const EnvironmentOverride&) = delete;
    EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

private:
    // Only the pointer is kept, so the name has to outlive the object; the callers here pass
    // string literals.
    const char* name;
    QByteArray previous;
    bool wasSet;
};

} // namespace

// Qt Test runs each slot once per row of the table that its _data partner fills. The members keep
// their values between rows.
class NoexecTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void allowsRunning_data();
    void allowsRunning();
    void extraction_data();
    void extraction();

private:
    // A new folder on the noexec mount or on the other one.
    QString freshFolder(bool noexec, const QString& name);

    QString noexecDir;
    QString execDir;
    // Goes up with each folder made, so that no row of a run reuses another row's folder.
    int made = 0;
};

// Qt Test calls this first and skips the other tests if it fails, so they can rely on the two
// mounts really differing in their noexec flag.
void NoexecTest::initTestCase() {
    noexecDir = qEnvironmentVariable("NOEXEC_DIR");
    execDir = qEnvironmentVariable("EXEC_DIR");
    QVERIFY2(!noexecDir.isEmpty() && !execDir.isEmpty(), "run me through tests/gui/noexec.sh");
    QVERIFY2(mountedNoexec(noexecDir), qPrintable(noexecDir));
    QVERIFY2(!mountedNoexec(execDir), qPrintable(execDir));
    prepareApplication();
}

QString NoexecTest::freshFolder(bool noexec, const QString& name) {
    const QString folder =
        (noexec ? noexecDir : execDir) + QStringLiteral("/%1-%2").arg(name).arg(++made);
    // Qt takes a runtime folder only when it is its owner's alone.
    if (!QDir().mkpath(folder) ||
        !QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        // QVERIFY cannot be used in a function that returns a value, so failure is told by an
        // empty string, which the caller has to check.
        return QString();
    }
    return folder;
}

// A missing folder is expected to get the answer of the mount it would be created on.
void NoexecTest::allowsRunning_data() {
    QTest::addColumn<bool>("onNoexec");
    QTest::addColumn<QString>("below");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("noexec mount") << true << "" << false;
    QTest::newRow("folder on the noexec mount") << true << "a" << false;
    QTest::newRow("missing folder on the noexec mount") << true << "not/there" << false;
    QTest::newRow("other mount") << false << "" << true;
    QTest::newRow("folder on the other mount") << false << "a" << true;
    QTest::newRow("missing folder on the other mount") << false << "not/there" << true;
}

void NoexecTest::allowsRunning() {
    QFETCH(bool, onNoexec);
    QFETCH(QString, below);
    QFETCH(bool, allowed);

    const QString root = onNoexec ? noexecDir : execDir;
    // Only "a" is created. "not/there" has to stay missing, or its rows would test the same as the
    // "a" rows.
    if (below == QLatin1String("a")) {
        QVERIFY(QDir().mkpath(root + QStringLiteral("/a")));
    }
    QCOMPARE(allowsRunningPrograms(below.isEmpty() ? root : root + QLatin1Char('/') + below),
             allowed);
}

// The candidates rank as temporary files, runtime, cache, and the first that allows running wins.
// With noexec, noexec, exec the cache folder is expected; when all three are noexec, the choice
// falls back to the first.
void NoexecTest::extraction_data() {
    QTest::addColumn<bool>("tempNoexec");
    QTest::addColumn<bool>("runtimeNoexec");
    QTest::addColumn<bool>("cacheNoexec");
    QTest::addColumn<QString>("used");

    QTest::newRow("temporary-files location allows running") << false << false << false << "temp";
    QTest::newRow("noexec temporary-files location: runtime folder")
        << true << false << false << "runtime";
    QTest::newRow("runtime folder noexec too: cache folder") << true << true << false << "cache";
    QTest::newRow("every candidate noexec: temporary-files location")
        << true << true << true << "temp";
}

void NoexecTest::extraction() {
    QFETCH(bool, tempNoexec);
    QFETCH(bool, runtimeNoexec);
    QFETCH(bool, cacheNoexec);
    QFETCH(QString, used);

    const QString temp = freshFolder(tempNoexec, QStringLiteral("tmp"));
    const QString runtime = freshFolder(runtimeNoexec, QStringLiteral("runtime"));
    const QString cacheHome = freshFolder(cacheNoexec, QStringLiteral("cache"));
    QVERIFY(!temp.isEmpty() && !runtime.isEmpty() && !cacheHome.isEmpty());
    // These three overrides have to be in place before the window is built, and they last until
    // the end of the row.
    TempLocationOverride tempLocation(temp);
    EnvironmentOverride runtimeLocation("XDG_RUNTIME_DIR", runtime);
    EnvironmentOverride cacheLocation("XDG_CACHE_HOME", cacheHome);
    // Asked for only after XDG_CACHE_HOME is set, as the answer derives from it. Qt puts
    // subfolders below that variable's value, so the expected folder is cache and not cacheHome
    // itself.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    QVERIFY2(cache.startsWith(cacheHome + QLatin1Char('/')), qPrintable(cache));
    const QString expected = used == QLatin1String("temp")      ? temp
                             : used == QLatin1String("runtime") ? runtime
                                                                : cache;

    // Both have to exist before the window, because the extraction already happens while the
    // window is constructed.
    DebugCapture debug;
    ModalCloser closer;
    auto window = std::make_unique<IPCamera>();

    const QStringList inExpected = entriesOf(expected);
    QCOMPARE(inExpected.size(), 1);
    const QString directory = expected + QLatin1Char('/') + inExpected.first();
    QVERIFY2(inExpected.first().startsWith(QLatin1String("KV-webui-tool-")), qPrintable(directory));
    QCOMPARE(modeOf(directory), 0700);
    const QString copy = directory + QStringLiteral("/KV-webui-tool");
    QCOMPARE(entriesOf(directory), QStringList{"KV-webui-tool"});
    // Execute permission for the owner and nothing else: the copy can be run but not read or
    // written through its mode bits.
    QCOMPARE(modeOf(copy), 0100);
    // The candidates that were passed over must hold no leftovers. For the cache folder, not
    // having been created at all passes too.
    for (const QString& other : {temp, runtime, cache}) {
        if (other != expected) {
            QCOMPARE(entriesOf(other), QStringList());
        }
    }
    QVERIFY(debug.lines().contains(QStringLiteral("\"[Tarnwick] KV-Webui-tool erfolgreich nach ") +
                                   directory + QStringLiteral(" kopiert\" ")));
    QVERIFY(debug.lines().contains(
        QStringLiteral("\"[Tarnwick] KV-Webui-tool erfolgreich ausführbar gemacht\" ")));
    QCOMPARE(closer.texts, QStringList());

    // "Start" with no camera behind it and no package: the uploader runs and refuses the
    // job, or the failed start is told.
    auto* process = window->findChild<QProcess*>(QStringLiteral("uploaderProcess"));
    auto* output = window->findChild<QListWidget*>(QStringLiteral("outputList"));
    QVERIFY(process && output);
    QCOMPARE(fillFields(*window,
                        {{"fileTypeEdit", QStringLiteral("bin")}, {"ipAddressEdit", "127.0.0.1"}}),
             QString());
    // click() does nothing on a disabled button, so it is enabled by hand first.
    window->findChild<QPushButton*>(QStringLiteral("startButton"))->setEnabled(true);
    window->findChild<QPushButton*>(QStringLiteral("startButton"))->click();
    // Both outcomes end with this line, so the wait suits a finished run as well as a failed
    // start. It processes events meanwhile and ends as soon as the line appears.
    QTRY_VERIFY_WITH_TIMEOUT(debug.lines().contains(QStringLiteral("[Tarnwick] NotRunning ")),
                             30000);
    QCOMPARE(process->state(), QProcess::NotRunning);
    QStringList items;
    for (int row = 0; row < output->count(); ++row) {
        items << output->item(row)->text();
    }
    const QString failureLine = QStringLiteral("ERROR: Could not start the uploader (");
    // Asks the mount instead of the row. Only the row with three noexec candidates gets here, as
    // in the others the expected folder allows running.
    if (mountedNoexec(expected)) {
        const QString reason = process->errorString();
        // Executing a file on a noexec mount fails with EACCES, whatever its mode bits say. The
        // text is compared through strerror so that it follows the locale.
        QVERIFY2(reason.contains(QString::fromLocal8Bit(std::strerror(EACCES))),
                 qPrintable(reason));
        QCOMPARE(items, (QStringList{"Please wait ...", failureLine + reason + QLatin1Char(')')}));
        QVERIFY(debug.lines().contains(
            QStringLiteral("[Tarnwick] ERROR: uploader could not be started: \"%1\" \"%2\" ")
                .arg(copy, reason)));
        QVERIFY(!debug.lines().contains(QStringLiteral("[Tarnwick] is Running ")));
    } else {
        QVERIFY(debug.lines().contains(QStringLiteral("[Tarnwick] is Running ")));
        // The waiting message alone would make one item, so a second shows that something followed
        // it.
        QVERIFY2(items.size() > 1, qPrintable(items.join('|')));
        for (const QString& item : items) {
            QVERIFY2(!item.startsWith(failureLine), qPrintable(item));
        }
    }

    quitWindow(window);
    // The removal has to be the last thing reported.
    QCOMPARE(debug.lines().last(), QStringLiteral("\"[Tarnwick] ") + copy +
                                       QStringLiteral(" konnte erfolgreich entfernt werden\" "));
    // The message names only the copy; this check proves that its enclosing folder is gone as
    // well.
    QCOMPARE(entriesOf(expected), QStringList());
    QCOMPARE(closer.texts, QStringList());
}

QTEST_MAIN(NoexecTest)
#include "noexec_test.moc"
