// The extraction's folder checks on a real file system, run as a second user id beside a
// folder of another one that everyone may write to. Run through second_user.sh, which makes
// the scene in a private mount namespace and names it in SHARED_DIR and SECOND_UID.
#include "application.h"
#include "guitestsupport.h"
#include "ipcamera.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Builds one window per data row under a chosen TMPDIR, runtime folder and cache link, then checks
// from outside where the copy of the uploader landed. choice_data() describes a scene in short
// words; choice() turns them into paths below shared or home and sets the environment before it
// makes the window, because the copy is already in place when the constructor returns. The
// evidence is directory listings, debug lines, box texts and the outcome of a press on "Start".
// The row counter keeps the rows' folders apart, while the cache folder has one path for all rows
// and is cleared each time.
QStringList entriesOf(const QString& directory) {
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                     QDir::NoDotAndDotDot);
}

// Every private folder of the uploader anywhere below folder.
QStringList privateFoldersBelow(const QString& folder) {
    QStringList found;
    // Without FollowSymlinks the iterator does not descend through links, so the search stays
    // inside folder and cannot run in a loop. Hidden is needed to look into folders whose names
    // begin with a dot.
    QDirIterator it(folder, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).fileName().startsWith(QLatin1String("KV-webui-tool-"))) {
            found << path;
        }
    }
    return found;
}

// The change is to the process environment and outlasts the row, so choice() calls this for both
// variables in every row, with an empty value to clear what the row before had set.
void setOrUnset(const char* name, const QString& value) {
    if (value.isEmpty()) {
        qunsetenv(name);
    } else {
        qputenv(name, QFile::encodeName(value));
    }
}

} // namespace

class PrivateFolderTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void choice_data();
    void choice();

private:
    // The other user's folder from SHARED_DIR and this user's home, both set once in
    // initTestCase().
    QString shared;
    QString home;
    // Raised before its first use, so the first row's folders begin with "row1-".
    int row = 0;
};

// Proves the scene before any row runs: when a check fails here, Qt Test skips the test functions
// instead of letting them pass or fail for the wrong reason.
void PrivateFolderTest::initTestCase() {
    shared = qEnvironmentVariable("SHARED_DIR");
    home = QDir::homePath();
    QVERIFY2(!shared.isEmpty(), "run me through tests/gui/second_user.sh");
    QCOMPARE(QString::number(::geteuid()), qEnvironmentVariable("SECOND_UID"));
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(shared).constData(), &info), 0);
    QVERIFY(info.st_uid != ::geteuid() && info.st_uid != 0);
    // The mask keeps the sticky bit in the comparison, so a folder of mode 01777 fails here.
    // Without that bit any user may rename or delete what others put into the folder, which is the
    // case the rows need.
    QCOMPARE(info.st_mode & 07777, 0777u);
    struct statvfs mount {};
    QCOMPARE(::statvfs("/tmp", &mount), 0);
    // The "tmp" row relies on this flag: its copy is made in /tmp but cannot be executed there.
    QVERIFY((mount.f_flag & ST_NOEXEC) != 0);
    prepareApplication();
}

void PrivateFolderTest::choice_data() {
    QTest::addColumn<QString>("tmpdir");
    // "" for unset: Qt then makes one below the temporary-files location.
    QTest::addColumn<QString>("runtime");
    // Where the program's cache folder points: "" for a folder of its own, else a link target.
    QTest::addColumn<QString>("cacheLink");
    // "tmp", "cache", "own" (the link's target in the home folder) or "" for no copy at all.
    QTest::addColumn<QString>("used");
    // How many "not copied to" lines the debug channel must hold, one for each refused folder: 2
    // in the first row, where the cache folder then takes the copy, and 3 in the last, where
    // nothing is left.
    QTest::addColumn<int>("passedOver");

    QTest::newRow("TMPDIR another user may write to: the cache folder") << "shared"
                                                                        << ""
                                                                        << ""
                                                                        << "cache" << 2;
    QTest::newRow("TMPDIR noexec, cache folder a link to another user's open folder") << ""
                                                                                      << ""
                                                                                      << "shared"
                                                                                      << "tmp" << 1;
    // No refusal is expected although the copy does not go to /tmp: leaving out the noexec folder
    // for a usable cache folder is not reported as one.
    QTest::newRow("cache folder a link to a folder of the user's: the folder it names")
        << ""
        << ""
        << "own"
        << "own" << 0;
    // "shared/run" starts with "shared" too, so it becomes row4-shared/run below the other user's
    // folder, inside this row's TMPDIR.
    QTest::newRow("every candidate in another user's open folder: no copy") << "shared"
                                                                            << "shared/run"
                                                                            << "shared"
                                                                            << "" << 3;
}

void PrivateFolderTest::choice() {
    QFETCH(QString, tmpdir);
    QFETCH(QString, runtime);
    QFETCH(QString, cacheLink);
    QFETCH(QString, used);
    QFETCH(int, passedOver);

    const QString tag = QStringLiteral("row%1").arg(++row);
    // Turns a word of the table into this row's path: in row 1 "shared" gives
    // SHARED_DIR/row1-shared, in row 3 "own" gives row3-own in the home folder. An empty word
    // stays empty and means no folder.
    const auto place = [&](const QString& name) {
        if (name.isEmpty()) {
            return QString();
        }
        const QString base = name.startsWith(QLatin1String("shared")) ? shared : home;
        return base + QLatin1Char('/') + tag + QLatin1Char('-') + name;
    };
    const QString temp = tmpdir.isEmpty() ? QStringLiteral("/tmp") : place(tmpdir);
    setOrUnset("TMPDIR", tmpdir.isEmpty() ? QString() : temp);
    setOrUnset("XDG_RUNTIME_DIR", place(runtime));
    qunsetenv("XDG_CACHE_HOME");
    // These folders belong to this user and have mode 0700, so nothing is wrong with the folders
    // themselves. What must get them refused is the parent that everyone may write to.
    for (const QString& folder : {place(tmpdir), place(runtime)}) {
        if (!folder.isEmpty()) {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(QFile::setPermissions(folder,
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
    }
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    // Guards the removal below: the path must lie in this user's home before anything there is
    // deleted.
    QVERIFY2(cache.startsWith(home + QLatin1Char('/')), qPrintable(cache));
    QVERIFY(QDir().mkpath(QFileInfo(cache).path()));
    // The row before may have left a link or a real folder here. The link has to go first, since
    // removeRecursively() on it would empty the folder it points to. Either call may find nothing
    // to do, so their results are not checked.
    QFile::remove(cache);
    QDir(cache).removeRecursively();
    // Here "shared" is the open folder itself and not a row's folder inside it, unlike in place().
    const QString linkTarget = cacheLink == QLatin1String("shared") ? shared : place(cacheLink);
    if (!linkTarget.isEmpty()) {
        QVERIFY(QDir().mkpath(linkTarget));
        QVERIFY(QFile::link(linkTarget, cache));
    }
    // For "own" the copy is looked for under the link's target, and the debug line below must name
    // that path too, not the link.
    const QString expected = used == QLatin1String("tmp")     ? temp
                             : used == QLatin1String("cache") ? cache
                             : used == QLatin1String("own")   ? linkTarget
                                                              : QString();

    // Both must stand before the window is made, because its constructor already writes the debug
    // lines and may open the boxes.
    DebugCapture debug;
    ModalCloser closer;
    auto window = std::make_unique<IPCamera>();

    // The other user's folder never gets a private folder, whatever else happens.
    QCOMPARE(privateFoldersBelow(shared), QStringList());
    QStringList passed;
    for (const QString& line : debug.lines()) {
        // QDebug prints a QString in quotes, hence the quote at the start of the prefix.
        if (line.startsWith(QLatin1String("\"[Tarnwick] KV-Webui-tool not copied to "))) {
            passed << line;
        }
    }
    QVERIFY2(passed.size() == passedOver, qPrintable(passed.join('\n')));
    QString copy;
    if (expected.isEmpty()) {
        // Both boxes name the temporary-files location, although three folders were refused. The
        // comparison fixes their number and order as well.
        const QStringList boxes = {
            QStringLiteral("[Tarnwick] ERROR: Konnte KV-Webui-tool nicht nach ") + temp +
                QStringLiteral(" kopieren"),
            QStringLiteral("[Tarnwick] ERROR: konnte ") + temp +
                QStringLiteral("/KV-Webui-tool nicht ausführbar machen"),
        };
        QCOMPARE(closer.texts, boxes);
    } else {
        // Qt may have put a runtime folder of its own beside it.
        const QStringList made =
            entriesOf(expected).filter(QRegularExpression(QStringLiteral("^KV-webui-tool-")));
        QCOMPARE(made.size(), 1);
        const QString directory = expected + QLatin1Char('/') + made.first();
        copy = directory + QStringLiteral("/KV-webui-tool");
        QCOMPARE(modeOf(directory), 0700);
        // Execute for the owner and nothing else: a compiled program can be run without being
        // readable.
        QCOMPARE(modeOf(copy), 0100);
        QVERIFY(
            debug.lines().contains(QStringLiteral("\"[Tarnwick] KV-Webui-tool erfolgreich nach ") +
                                   directory + QStringLiteral(" kopiert\" ")));
        QCOMPARE(closer.texts, QStringList());
    }

    // "Start" with the fields empty: the uploader refuses the job before any connection.
    window->findChild<QPushButton*>(QStringLiteral("startButton"))->setEnabled(true);
    window->findChild<QPushButton*>(QStringLiteral("startButton"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(debug.lines().contains(QStringLiteral("[Tarnwick] NotRunning ")),
                             30000);
    // Read after the wait for the end, so a missing "is Running" line means that the program did
    // not start, not that it is still about to.
    const bool ran = debug.lines().contains(QStringLiteral("[Tarnwick] is Running "));
    auto* output = window->findChild<QListWidget*>(QStringLiteral("outputList"));
    // The reason for a failed start is the second item. With fewer items the text stays empty, so
    // a null item is not touched and the checks below fail with a plain message.
    const QString second = output->count() > 1 ? output->item(1)->text() : QString();
    if (expected.isEmpty()) {
        QVERIFY(!ran);
        QCOMPARE(second, startFailureItem(QStringLiteral("no copy of the uploader was made")));
    } else if (used == QLatin1String("tmp")) {
        // The temporary-files location is noexec here.
        QVERIFY(!ran);
        QVERIFY2(second.startsWith(QLatin1String("ERROR: Could not start the uploader (")),
                 qPrintable(second));
    } else {
        QVERIFY2(ran, qPrintable(second));
    }

    quitWindow(window);
    // Closing the window must remove both the copy and its folder. In the row without a copy the
    // path is empty and there is nothing to look for.
    if (!copy.isEmpty()) {
        QVERIFY(!QFileInfo::exists(copy));
        QVERIFY(!QFileInfo::exists(QFileInfo(copy).path()));
    }
    QCOMPARE(privateFoldersBelow(shared), QStringList());
}

QTEST_MAIN(PrivateFolderTest)
#include "privatefolder_test.moc"
