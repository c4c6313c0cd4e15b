// The embedded uploader: the resource, its extraction into a private directory, its removal.
#include "application.h"
#include "guitestsupport.h"
#include "ipcamera.h"
#include "uploaderfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QResource>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

// Builds real IPCamera windows while the temporary location points at a fresh folder, and compares
// that folder, the debug lines and the texts of modal boxes before and after the window is
// destroyed. The constructor extracts the uploader and the destructor removes it, so reset()
// divides the two halves of a window test. The override, the capture and the closer are declared
// before the window, so they outlive it even when a failed check returns early. Hidden and system
// entries are listed too, so a leftover of that kind is noticed.
QStringList entriesOf(const QString& directory) {
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                     QDir::NoDotAndDotDot);
}

// Finds the one entry that is not in `before`. With {a} before and {a, b} now it returns the path
// of b; with no new entry, or with two, it returns an empty string, so a stray second entry counts
// as a failure as well.
QString extractedDirectoryIn(const QString& tempLocation, const QStringList& before) {
    QStringList added;
    for (const QString& entry : entriesOf(tempLocation)) {
        if (!before.contains(entry)) {
            added << entry;
        }
    }
    return added.size() == 1 ? tempLocation + QLatin1Char('/') + added.first() : QString();
}

} // namespace

class ExtractionTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void temporaryLocation_data();
    void temporaryLocation();
    void resourceHoldsUploaderUncompressed();
    void extractsIntoPrivateDirectory();
    void leavesForeignFileAlone();
    void eachWindowHasItsOwnCopy();
    void missingTempLocation();
    void copyDeletedWhileRunning();
};

void ExtractionTest::initTestCase() {
    prepareApplication();
}

void ExtractionTest::temporaryLocation_data() {
    QTest::addColumn<bool>("set");
    QTest::addColumn<QString>("tmpdir");
    QTest::addColumn<QString>("location");

    QTest::newRow("not set") << false << ""
                             << "/tmp";
    QTest::newRow("set but empty") << true << ""
                                   << "/tmp";
    QTest::newRow("missing directory") << true << "/nonexistent-dir/x/"
                                       << "/nonexistent-dir/x";
}

void ExtractionTest::temporaryLocation() {
    QFETCH(bool, set);
    QFETCH(QString, tmpdir);
    QFETCH(QString, location);

    // qgetenv gives an empty array both for an unset and for an empty variable, so whether it was
    // set is kept apart.
    const QByteArray previous = qgetenv("TMPDIR");
    const bool wasSet = qEnvironmentVariableIsSet("TMPDIR");
    if (set) {
        qputenv("TMPDIR", tmpdir.toLocal8Bit());
    } else {
        qunsetenv("TMPDIR");
    }
    const QString found = temporaryFilesLocation();
    // Restored before the comparison, since a failing QCOMPARE returns at once and would leave the
    // changed variable to the tests that follow.
    if (wasSet) {
        qputenv("TMPDIR", previous);
    } else {
        qunsetenv("TMPDIR");
    }
    // /tmp may be a symbolic link, so its resolved path is expected. The missing directory is
    // compared as written, because canonicalPath() is empty for a path that does not exist.
    QCOMPARE(found, location == QLatin1String("/tmp") ? QDir(location).canonicalPath() : location);
}

void ExtractionTest::resourceHoldsUploaderUncompressed() {
    for (const char* path :
         {":/pictures/x_button_blue.png", ":/pictures/KORVEL.png", ":/pictures/KV-webui-tool"}) {
        const QResource resource{QLatin1String(path)};
        QVERIFY2(resource.isValid(), path);
        QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
    }
    QFile embedded(QStringLiteral(":/pictures/KV-webui-tool"));
    // The embedded uploader must have the very bytes of the build output, so a stale resource
    // fails here.
    QFile built(QStringLiteral(UPLOADER_BUILD_OUTPUT));
    QVERIFY(embedded.open(QIODevice::ReadOnly));
    QVERIFY(built.open(QIODevice::ReadOnly));
    QVERIFY(embedded.readAll() == built.readAll());
}

void ExtractionTest::extractsIntoPrivateDirectory() {
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    TempLocationOverride location(temp.path());
    DebugCapture debug;
    ModalCloser closer;

    auto window = std::make_unique<IPCamera>();
    const QString directory = extractedDirectoryIn(temp.path(), {});
    QVERIFY(!directory.isEmpty());
    QVERIFY(QFileInfo(directory).isDir());
    QCOMPARE(modeOf(directory), 0700);
    const QString copy = directory + QStringLiteral("/KV-webui-tool");
    QCOMPARE(entriesOf(directory), QStringList{"KV-webui-tool"});
    // Execute for the owner and nothing else: the mode allows running the copy, but not reading or
    // writing it. Its size therefore comes from the file information, which needs no read
    // permission.
    QCOMPARE(modeOf(copy), 0100);
    QCOMPARE(QFileInfo(copy).size(), QFileInfo(QStringLiteral(UPLOADER_BUILD_OUTPUT)).size());

    const QStringList startLines = debug.lines();
    QVERIFY(startLines.contains(QStringLiteral("\"[Tarnwick] KV-Webui-tool erfolgreich nach ") +
                                directory + QStringLiteral(" kopiert\"")));
    QCOMPARE(startLines.last(),
             QStringLiteral("\"[Tarnwick] KV-Webui-tool erfolgreich ausführbar gemacht\""));

    window.reset();
    QCOMPARE(debug.lines().last(), QStringLiteral("\"[Tarnwick] ") + copy +
                                       QStringLiteral(" konnte erfolgreich entfernt werden\""));
    QVERIFY(!QFileInfo::exists(directory));
    QCOMPARE(entriesOf(temp.path()), QStringList());
    QCOMPARE(closer.texts, QStringList());
}

void ExtractionTest::leavesForeignFileAlone() {
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    // Has the same name as the uploader's copy and lies directly in the temporary location, where
    // a window without a directory of its own would overwrite or delete it.
    const QString foreign = temp.filePath(QStringLiteral("KV-webui-tool"));
    {
        QFile file(foreign);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not the uploader\n");
    }
    QVERIFY(QFile::setPermissions(foreign, QFile::ReadOwner | QFile::WriteOwner));
    const QDateTime modified = QFileInfo(foreign).lastModified();
    TempLocationOverride location(temp.path());
    ModalCloser closer;

    auto window = std::make_unique<IPCamera>();
    QCOMPARE(entriesOf(temp.path()).size(), 2);
    window.reset();

    QCOMPARE(entriesOf(temp.path()), QStringList{"KV-webui-tool"});
    QFile file(foreign);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("not the uploader\n"));
    // Mode and time would betray a file that was rewritten with the same content or had its
    // permissions changed.
    QCOMPARE(modeOf(foreign), 0600);
    QCOMPARE(QFileInfo(foreign).lastModified(), modified);
    QCOMPARE(closer.texts, QStringList());
}

void ExtractionTest::eachWindowHasItsOwnCopy() {
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    TempLocationOverride location(temp.path());
    ModalCloser closer;

    auto first = std::make_unique<IPCamera>();
    const QString firstDirectory = extractedDirectoryIn(temp.path(), {});
    auto second = std::make_unique<IPCamera>();
    // The first directory is still there, so its name is passed as known; otherwise two entries
    // would count as new and the result would be empty.
    const QString secondDirectory =
        extractedDirectoryIn(temp.path(), {QFileInfo(firstDirectory).fileName()});
    QVERIFY(!firstDirectory.isEmpty());
    QVERIFY(!secondDirectory.isEmpty());
    QVERIFY(firstDirectory != secondDirectory);

    first.reset();
    QVERIFY(!QFileInfo::exists(firstDirectory));
    QCOMPARE(modeOf(secondDirectory + QStringLiteral("/KV-webui-tool")), 0100);
    second.reset();
    QCOMPARE(entriesOf(temp.path()), QStringList());
    QCOMPARE(closer.texts, QStringList());
}

void ExtractionTest::missingTempLocation() {
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString nowhere = temp.filePath(QStringLiteral("missing"));
    TempLocationOverride location(nowhere);
    DebugCapture debug;
    ModalCloser closer;

    auto window = std::make_unique<IPCamera>();
    // Each failed step opens its own box, in this order. The messages name the temporary location
    // itself, not a private directory below it.
    const QStringList atStart = {
        QStringLiteral("[Tarnwick] ERROR: Konnte KV-Webui-tool nicht nach ") + nowhere +
            QStringLiteral(" kopieren"),
        QStringLiteral("[Tarnwick] ERROR: konnte ") + nowhere +
            QStringLiteral("/KV-Webui-tool nicht ausführbar machen"),
    };
    QCOMPARE(closer.texts, atStart);
    QVERIFY(debug.lines().contains(QLatin1Char('"') + atStart.at(0) + QLatin1Char('"')));
    QVERIFY(debug.lines().contains(QLatin1Char('"') + atStart.at(1) + QLatin1Char('"')));

    window.reset();
    const QString atExit = QStringLiteral("[Tarnwick] ERROR: ") + nowhere +
                           QStringLiteral("/KV-Webui-tool konnte nicht entfernt werden");
    QCOMPARE(closer.texts, atStart + QStringList{atExit});
    QCOMPARE(debug.lines().last(), QLatin1Char('"') + atExit + QLatin1Char('"'));
    QVERIFY(!QFileInfo::exists(nowhere));
}

void ExtractionTest::copyDeletedWhileRunning() {
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    TempLocationOverride location(temp.path());
    ModalCloser closer;

    auto window = std::make_unique<IPCamera>();
    const QString directory = extractedDirectoryIn(temp.path(), {});
    // The owner can delete the file in spite of its mode 0100, since removing an entry needs write
    // permission on the directory, here 0700, and not on the file.
    QVERIFY(QFile::remove(directory + QStringLiteral("/KV-webui-tool")));
    window.reset();

    QCOMPARE(closer.texts, QStringList{QStringLiteral("[Tarnwick] ERROR: ") + directory +
                                       QStringLiteral("/KV-Webui-tool konnte nicht entfernt "
                                                      "werden")});
    // The failed removal of the file is reported, yet the directory still goes.
    QVERIFY(!QFileInfo::exists(directory));
}

QTEST_MAIN(ExtractionTest)
#include "test_extraction.moc"
