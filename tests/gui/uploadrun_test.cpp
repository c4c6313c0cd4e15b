// The upload job end to end: the window runs the embedded uploader against camera-sim on
// 127.0.0.1 and shows its outcome.
#include "application.h"
#include "guitestsupport.h"
#include "ipcamera.h"
#include "uploadrun.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>
#include <optional>
#include <signal.h>

namespace {

// Compared with the tail of the output list in the upload tests. upload() also uses equality with
// this list to decide whether camera-sim must have stored the package, so a row that expects
// success has to pass this very list.
const QStringList successLines = {
    QStringLiteral("Starting update ..."),
    QStringLiteral("File transfer successfully, please wait until the camera is restarting!"),
    QStringLiteral("This may take several minutes ..."),
};

// The seed is a constant plus the size, so the same size gives the same bytes in every run and a
// failed comparison can be repeated, while packages of different sizes differ in content.
QByteArray packageBytes(int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(20240601u + quint32(size));
    for (char& byte : bytes) {
        // bounded(256) yields 0 to 255, so zero bytes and line ends occur as well; an upload that
        // treated the package as text would show up in the byte comparison.
        byte = char(generator.bounded(256));
    }
    return bytes;
}

// What the progress bar showed at one moment.
struct BarState {
    bool shown;
    // True when minimum and maximum are both 0, which is how QProgressBar is told to show its busy
    // indicator; the value says nothing about progress then.
    bool busy;
    int value;
    QString text;
};

BarState barState(const QProgressBar& bar) {
    // isHidden() tells whether the bar itself was hidden, not whether it can be seen, so the
    // result does not depend on the window being on screen.
    return {!bar.isHidden(), bar.minimum() == 0 && bar.maximum() == 0, bar.value(), bar.text()};
}

// Both texts have to match the window's wording exactly: progressBar() tells the two busy phases
// apart by the text alone.
const QString waitingText = QStringLiteral("Waiting for the camera's answer ...");
const QString watchingText = QStringLiteral("Waiting for the camera to restart ...");

// The debug lines that relay the uploader's error output.
QStringList errorChannelLines(const QStringList& lines) {
    QStringList errors;
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("readyReadStandardError:"))) {
            errors << line;
        }
    }
    return errors;
}

// The uploader's watch lines after a successful upload. camera-sim here never restarts, so the
// watch, bounded to a second in initTestCase, ends with "did not restart".
bool isWatchLine(const QString& item) {
    // Three of the lines are fixed and compared whole. The line about the camera's return carries
    // a number of seconds, as in "The camera is back after 7 s.", so only its beginning is
    // compared.
    return item == QLatin1String("The camera is restarting ...") ||
           item.startsWith(QLatin1String("The camera is back after ")) ||
           item == QLatin1String("ERROR: The camera did not restart") ||
           item == QLatin1String("ERROR: The camera did not come back");
}

// The items of the output list, without the watch's lines.
QStringList itemsBeforeWatch(const QListWidget& list) {
    // Drops watch lines wherever they stand and keeps the order of the rest, so a test can compare
    // the end of the upload's own output without caring how the watch ended.
    QStringList items;
    for (int row = 0; row < list.count(); ++row) {
        if (!isWatchLine(list.item(row)->text())) {
            items << list.item(row)->text();
        }
    }
    return items;
}

// The complete list, watch lines included, for the tests in which a helper stands in for the
// uploader and each item is therefore known.
QStringList itemsOf(const QListWidget& list) {
    QStringList items;
    for (int row = 0; row < list.count(); ++row) {
        items << list.item(row)->text();
    }
    return items;
}

// After the window went while its uploader ran: from debug line `linesBefore` on, only the
// removal is told; no box, the uploader ended and nothing is left in `folder`.
void checkClosedWhileRunning(const DebugCapture& debug, int linesBefore, const ModalCloser& closer,
                             qint64 pid, const QString& folder) {
    // The caller has to count the lines directly before it closes the window. With 12 lines
    // counted and 13 captured now, mid(12) leaves the single line about the removal; a line logged
    // between count and close would make it two.
    const QStringList after = debug.lines().mid(linesBefore);
    QCOMPARE(after.size(), 1);
    QVERIFY2(after.first().endsWith(QStringLiteral("KV-webui-tool konnte erfolgreich entfernt "
                                                   "werden\" ")),
             qPrintable(after.first()));
    QCOMPARE(closer.texts, QStringList());
    // Signal 0 delivers nothing and only asks whether the process exists. A child that ended but
    // was not yet waited for still exists for kill(), so -1 also shows that closing the window
    // collected the uploader.
    QCOMPARE(::kill(pid_t(pid), 0), -1);
    // Looks at the whole folder, not only at this window's part of it, so anything an earlier
    // scene left in the same location fails here too.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// Where the scenes keep their settings: beside the test's folders, not in the temporary-files
// location that a test watches.
QString sceneConfigBase;

// One window of a test with its debug lines and its boxes, made after the test has placed the
// temporary-files location; it quits as the application does when it goes.
struct WindowScene {
    // The remembered fields of a folder of the scene's own: one test's job is not the next one's
    // start.
    QTemporaryDir config{sceneConfigBase + QStringLiteral("/config-XXXXXX")};
    // Members are made in the order they are declared: the settings folder, then the variable that
    // points to it, then the captures, and the window last. The window therefore starts with its
    // settings redirected and its first debug lines and boxes already caught. Moving the window up
    // would lose that.
    VariableOverride configHome{"XDG_CONFIG_HOME", QFile::encodeName(config.path())};
    DebugCapture debug;
    ModalCloser closer;
    // Held by pointer so that a test can end the window with quitWindow() in the middle of a scene
    // and still look at the debug lines and boxes afterwards.
    std::unique_ptr<IPCamera> window = std::make_unique<IPCamera>();

    // Runs before the members go, so the captures and the settings folder still exist while the
    // window quits. Tests that check the closing itself have called quitWindow() already; it then
    // gets the same pointer a second time here.
    ~WindowScene() { quitWindow(window); }

    // Children are found by object name, so renaming one in the window breaks the tests at run
    // time and not at compile time. A missing child aborts the whole test program through
    // qFatal(), which is why callers use the result without a null check.
    template <typename T> T* find(const char* name) const {
        T* child = window->findChild<T*>(QLatin1String(name));
        if (!child) {
            qFatal("no child %s", name);
        }
        return child;
    }
    QProcess* process() const { return find<QProcess>("uploaderProcess"); }
    UploadRun* run() const { return find<UploadRun>("uploadRun"); }
    QListWidget* output() const { return find<QListWidget>("outputList"); }
    QPushButton* start() const { return find<QPushButton>("startButton"); }
    QPushButton* packageButton() const { return find<QPushButton>("packageButton"); }
    QProgressBar* bar() const { return find<QProgressBar>("progressBar"); }
    QLineEdit* edit(const char* name) const { return find<QLineEdit>(name); }

    // The fields of a job against camera-sim on 127.0.0.1; empty when all were set.
    QString fillCameraJob(const QString& packageType, const QString& port, const QString& password,
                          const QString& package) const {
        // The caller compares the returned text with an empty string, so a field that could not be
        // set fails the test with its message before a job is started.
        return fillFields(*window, {{"fileTypeEdit", packageType},
                                    {"portEdit", port},
                                    {"ipAddressEdit", QStringLiteral("127.0.0.1")},
                                    {"userEdit", QStringLiteral("admin")},
                                    {"passwordEdit", password},
                                    {"packageFileEdit", package}});
    }
};

} // namespace

// QtTest runs the private slots as tests, once for each row where a slot with the same name and
// "_data" exists. Some tests drive the real uploader against camera-sim; others put a small helper
// program in its place to get exact output, or a process that stays alive as long as the test
// needs it.
class UploadRunTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void upload_data();
    void upload();
    void secondStartWhileStarting();
    void uploaderMissing_data();
    void uploaderMissing();
    void closeWhileRunning();
    void helperInPlaceOfUploader_data();
    void helperInPlaceOfUploader();
    void progressBar_data();
    void progressBar();
    void watchShown_data();
    void watchShown();
    void closeWhileWatching();
    void signalWhileWatching();
    void stateSlotsOutOfTurn();
    void refusedJob_data();
    void refusedJob();
    void rememberedFields();
    void typedInCamera_data();
    void typedInCamera();
    void cleanup();

private:
    // Stands outside the slots section, since QtTest would otherwise run it as a test.
    void startCamera(const QString& password, const QString& fault, const QStringList& more = {});

    // Lives as long as the test object and is shared by the tests, so package files get names of
    // their own and each camera start gets its own store. It is declared before tempLocation and
    // so removed after that override has ended.
    QTemporaryDir work;
    // A pointer because the override can only be made in initTestCase(), when the folder is known
    // to be valid.
    std::unique_ptr<TempLocationOverride> tempLocation;
    QProcess camera;
    // The folder of the camera started last, where received packages appear as package-1,
    // package-2 and so on; startCamera() sets it anew.
    QString store;
    // Written by camera-sim once it listens. It holds the port followed by a line end, and the
    // line end shows that the number is complete.
    QString readyFile;
};

void UploadRunTest::initTestCase() {
    prepareApplication();
    // Every job watches the camera's restart; camera-sim never restarts, so the watch is short.
    qputenv("IPCAMERA_WATCH_SECONDS", "1");
    QVERIFY(work.isValid());
    tempLocation = std::make_unique<TempLocationOverride>(work.filePath(QStringLiteral("tmp")));
    QVERIFY(QDir().mkpath(work.filePath(QStringLiteral("tmp"))));
    // Lies next to "tmp" and not in it, because closeWhileRunning() demands that "tmp" is empty
    // after the window has gone.
    sceneConfigBase = work.filePath(QStringLiteral("configs"));
    QVERIFY(QDir().mkpath(sceneConfigBase));
}

// A failed QVERIFY in here leaves only this function, not the test that called it. Callers
// therefore check QTest::currentTestFailed() right after the call and return.
void UploadRunTest::startCamera(const QString& password, const QString& fault,
                                const QStringList& more) {
    // Counts over all tests and rows, giving store-1, store-2 and so on. Without fresh names the
    // ready file of an earlier camera would end the wait at once, the old port would be used, and
    // package-1 could be a leftover.
    static int run = 0;
    store = work.filePath(QStringLiteral("store-%1").arg(++run));
    readyFile = work.filePath(QStringLiteral("ready-%1").arg(run));
    QVERIFY(QDir().mkpath(store));
    camera.setProgram(QStringLiteral(CAMERA_SIM));
    // Port 0 lets the system choose a free port, so parallel runs do not collide; the chosen one
    // is read back from the ready file. The delay of 1500 ms is the default for tests that pass
    // none of their own.
    const QStringList arguments = {
        "--listen", "127.0.0.1",  "--port",     "0",       "--series",     "both",    "--user",
        "admin",    "--password", password,     "--store", store,          "--fault", fault,
        "--delay",  "1500",       "--requests", "5",       "--ready-file", readyFile};
    // The extra arguments come last on purpose: upload() and progressBar() pass a second --delay,
    // 500 after the default 1500, and count on the later one.
    camera.setArguments(arguments + more);
    // Sends the camera's error output straight to that of the test program, where it helps to
    // explain a failure.
    camera.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    camera.start();
    QVERIFY(camera.waitForStarted(10000));
    // Waits for the ready file, not for a fixed time.
    QTRY_VERIFY2_WITH_TIMEOUT(readFile(readyFile).endsWith('\n'), "camera-sim never got ready",
                              15000);
}

void UploadRunTest::cleanup() {
    // Runs after every test and row, failed ones included, so the next startCamera() finds the
    // process object free. Tests that started no camera come through here as well.
    stopProcess(camera);
}

void UploadRunTest::upload_data() {
    QTest::addColumn<QString>("packageType");
    QTest::addColumn<QString>("cameraPassword");
    QTest::addColumn<QString>("typedPassword");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("cameraThere");
    QTest::addColumn<QStringList>("outputTail");

    // Success rows use the "slow" fault because upload() checks the uploader's command line in
    // those rows only, and needs the process alive long enough to read it.
    QTest::newRow("success, VGA") << "bin"
                                  << "secret"
                                  << "secret"
                                  << "slow" << true << successLines;
    QTest::newRow("success, HD") << "pkg"
                                 << "s3cr3t"
                                 << "s3cr3t"
                                 << "slow" << true << successLines;
    QTest::newRow("wrong password")
        << "bin"
        << "secret"
        << "wrong"
        << "none" << true
        << QStringList{"Starting update ...", "ERROR: Wrong username or password"};
    QTest::newRow("wrong password, HD")
        << "pkg"
        << "secret"
        << "wrong"
        << "none" << true
        << QStringList{"Starting update ...", "ERROR: Wrong username or password"};
    // No camera is started for this row. upload() takes a port from closedPort() instead, so the
    // connection is refused and the password of the camera has no meaning.
    QTest::newRow("no camera") << "bin"
                               << ""
                               << "secret"
                               << "none" << false
                               << QStringList{"Starting update ...", "ERROR: Cant connect to Host"};
    // Camera and field agree on an empty password, which has to count as a job like any other. The
    // search for the password in the output is skipped for this row.
    QTest::newRow("no password") << "bin"
                                 << ""
                                 << ""
                                 << "slow" << true << successLines;
    // The camera expects "two words" and the field holds blanks and a tab around it: the outer
    // ones have to be cut off, the inner blank has to survive.
    QTest::newRow("password with blanks around it") << "pkg"
                                                    << "two words"
                                                    << "  two words \t"
                                                    << "slow" << true << successLines;
}

void UploadRunTest::upload() {
    QFETCH(QString, packageType);
    QFETCH(QString, cameraPassword);
    QFETCH(QString, typedPassword);
    QFETCH(QString, fault);
    QFETCH(bool, cameraThere);
    QFETCH(QStringList, outputTail);

    quint16 port = 0;
    if (cameraThere) {
        // Half a second of held answer is enough: the watch after the answer keeps the uploader
        // alive for a second more anyway.
        startCamera(cameraPassword, fault, {"--delay", "500"});
        if (QTest::currentTestFailed()) {
            return;
        }
        // toUInt() gives 0 for text that is no number, and the check for a port other than 0
        // further down turns that into a failure.
        port = quint16(readFile(readyFile).trimmed().toUInt());
    } else {
        port = closedPort();
    }
    QVERIFY(port != 0);

    // The blank in the file name shows that the path reaches the uploader as one argument; the
    // extension has to fit the camera type of the row.
    const QString package = work.filePath(QStringLiteral("package file.") + packageType);
    const QByteArray bytes = packageBytes(150000);
    QVERIFY(writeFile(package, bytes));

    WindowScene scene;
    const DebugCapture& debug = scene.debug;
    auto* process = scene.process();
    auto* ip = scene.edit("ipAddressEdit");
    auto* user = scene.edit("userEdit");
    auto* password = scene.edit("passwordEdit");
    auto* start = scene.start();
    auto* packageButton = scene.packageButton();
    auto* output = scene.output();
    QCOMPARE(scene.fillCameraJob(packageType, QString::number(port), typedPassword, package),
             QString());
    QVERIFY(start->isEnabled());

    // Connected after the window's own slot, so it sees the fields as that slot left them.
    bool sawRunning = false;
    // Starts as false like its neighbours, so a state change that never comes fails the checks
    // below instead of passing them.
    bool lockedWhileRunning = false;
    bool untouchedWhileRunning = false;
    auto* portEdit = scene.edit("portEdit");
    auto* searchButton = scene.find<QPushButton>("searchButton");
    QByteArray commandLine;
    // The fields are sampled inside the signal and not after the wait, because by the time the
    // waiting loop looks again the uploader may have ended and the window unlocked everything.
    connect(process, &QProcess::stateChanged, this, [&](QProcess::ProcessState state) {
        if (state != QProcess::Running) {
            return;
        }
        sawRunning = true;
        lockedWhileRunning = ip->isReadOnly() && user->isReadOnly() && password->isReadOnly() &&
                             !start->isEnabled() && !packageButton->isEnabled();
        // The port and the camera search stay usable while the uploader runs.
        untouchedWhileRunning =
            !portEdit->isReadOnly() && portEdit->isEnabled() && searchButton->isEnabled();
        // On Linux this file holds the arguments of a running process with a zero byte after each.
        // It has to be read while the uploader is alive; later there is nothing left to read.
        commandLine = readFile(QStringLiteral("/proc/%1/cmdline").arg(process->processId()));
    });

    QTest::mouseClick(start, Qt::LeftButton);
    // Checked before the event loop runs again, so the item must have been added by the click
    // itself and not by output of the uploader.
    QCOMPARE(output->item(0)->text(), QStringLiteral("Please wait ..."));
    // Waiting for Running first matters: a process that has not started is NotRunning too, and the
    // next wait alone could not tell a finished job from one that never began.
    QTRY_VERIFY_WITH_TIMEOUT(sawRunning, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(process->state(), QProcess::NotRunning, 30000);

    QVERIFY(lockedWhileRunning);
    QVERIFY(untouchedWhileRunning);
    QVERIFY(!ip->isReadOnly() && !user->isReadOnly() && !password->isReadOnly());
    QVERIFY(start->isEnabled() && packageButton->isEnabled());

    const QStringList items = itemsBeforeWatch(*output);
    QCOMPARE(items.first(), QStringLiteral("Please wait ..."));
    // Only the end of the list is compared. With six items and a tail of two, mid(4) leaves the
    // last two, so other lines between "Please wait ..." and the tail are allowed.
    QCOMPARE(items.mid(items.size() - outputTail.size()), outputTail);

    // The slow camera keeps the uploader alive, so its command line can be read.
    if (fault == QLatin1String("slow")) {
        // The length is given because the text contains zero bytes and would otherwise end at the
        // first one. It counts 2 for "-u", 1 for the zero byte, 5 for "admin" and 1 for the
        // closing zero byte, 9 together, so "admin" must be a whole argument.
        QVERIFY(commandLine.contains(QByteArray("-u\0admin\0", 9)));
    }
    const QByteArray secret = typedPassword.trimmed().toUtf8();
    // Every byte array contains the empty one, so without this condition the row with no password
    // would fail.
    if (!secret.isEmpty()) {
        // Other users of the machine can read a command line, so the password must reach the
        // uploader by another way; the debug lines must not show it either.
        QVERIFY(!commandLine.contains(secret));
        for (const QString& line : debug.lines()) {
            QVERIFY2(!line.contains(typedPassword.trimmed()), qPrintable(line));
        }
    }
    // The blank at the end belongs to the captured line, and contains() on a list compares whole
    // lines.
    QVERIFY(debug.lines().contains(QStringLiteral("[Tarnwick] is Running ")));
    QVERIFY(debug.lines().contains(QStringLiteral("[Tarnwick] NotRunning ")));

    // Only a job that succeeded has stored something. The byte comparison shows that the package
    // arrived whole, which the success lines alone do not.
    if (outputTail == successLines) {
        QCOMPARE(readFile(store + QStringLiteral("/package-1")), bytes);
    }
}

void UploadRunTest::secondStartWhileStarting() {
    startCamera(QStringLiteral("secret"), QStringLiteral("none"));
    if (QTest::currentTestFailed()) {
        return;
    }
    const QString port = QString::fromLatin1(readFile(readyFile).trimmed());
    const QString package = work.filePath(QStringLiteral("twice.bin"));
    const QByteArray bytes = packageBytes(4096);
    QVERIFY(writeFile(package, bytes));

    WindowScene scene;
    const DebugCapture& debug = scene.debug;
    auto* process = scene.process();
    auto* start = scene.start();
    auto* output = scene.output();
    QCOMPARE(scene.fillCameraJob(QStringLiteral("bin"), port, QStringLiteral("secret"), package),
             QString());

    // click() returns without running the event loop, so the process is still Starting when the
    // second click comes a few lines further down. A wait between the two would test a different
    // case.
    start->click();
    QCOMPARE(process->state(), QProcess::Starting);
    // A marker for the second click: it must clear the list and begin again with "Please wait
    // ...", so one item is expected and not two or three.
    output->addItem(QStringLiteral("left over"));
    start->click();
    QCOMPARE(output->count(), 1);
    QCOMPARE(output->item(0)->text(), QStringLiteral("Please wait ..."));
    QTRY_COMPARE_WITH_TIMEOUT(process->state(), QProcess::NotRunning, 30000);

    const QStringList lines = debug.lines();
    QCOMPARE(lines.count(QStringLiteral("[Tarnwick] is Running ")), 1);
    int commandLines = 0;
    for (const QString& line : lines) {
        commandLines += line.startsWith(QLatin1String("[Tarnwick] \"")) ? 1 : 0;
    }
    // Both clicks log a command line, yet only one process came to Running. The count of 2 proves
    // that the second click really went through the start code and was not swallowed by a disabled
    // button.
    QCOMPARE(commandLines, 2);
    QCOMPARE(itemsBeforeWatch(*output).last(), successLines.last());
    QCOMPARE(readFile(store + QStringLiteral("/package-1")), bytes);
    // A second process would have delivered the package again and left this file.
    QVERIFY(!QFileInfo::exists(store + QStringLiteral("/package-2")));
}

void UploadRunTest::uploaderMissing_data() {
    QTest::addColumn<bool>("privateDirectory");
    QTest::addColumn<int>("boxesAtStart");
    QTest::addColumn<QString>("reason");

    // The columns are whether a private folder can be made, how many boxes the window shows on
    // starting, and the reason given when the start fails.
    QTest::newRow("copy deleted after the extraction") << true << 0 << "the copy is gone";
    QTest::newRow("no private directory") << false << 2 << "no copy of the uploader was made";
}

void UploadRunTest::uploaderMissing() {
    QFETCH(bool, privateDirectory);
    QFETCH(int, boxesAtStart);
    QFETCH(QString, reason);

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    // Only one of the two is filled, depending on the row. Both stand before the scene, so the
    // window has quit before the location changes back.
    std::optional<TempLocationOverride> location;
    std::optional<OpenFolderOnly> openFolders;
    if (privateDirectory) {
        location.emplace(temp.path());
    } else {
        openFolders.emplace(temp.path());
        QVERIFY(openFolders->made());
    }
    WindowScene scene;
    const DebugCapture& debug = scene.debug;
    const ModalCloser& closer = scene.closer;
    std::unique_ptr<IPCamera>& window = scene.window;
    const QStringList made =
        QDir(privateDirectory ? temp.path() : openFolders->folder())
            .entryList({QStringLiteral("KV-webui-tool-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    // Shows that the row's setup took effect: one private folder in the first case, none in the
    // second. Without it the test could pass for the wrong reason.
    QCOMPARE(made.size(), privateDirectory ? 1 : 0);
    if (privateDirectory) {
        // Takes away the uploader after the window has extracted it, so the start has to notice
        // the loss at the click and not at the launch of the application.
        QVERIFY(QFile::remove(temp.filePath(made.first() + QStringLiteral("/KV-webui-tool"))));
    }
    QCOMPARE(closer.texts.size(), boxesAtStart);

    // Qt warns like this when a device that is not open is read or written, and a process that
    // failed to start is such a device. Handing it the password anyway would fail the test here.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("device not open")));
    auto* process = window->findChild<QProcess*>(QStringLiteral("uploaderProcess"));
    auto* output = window->findChild<QListWidget*>(QStringLiteral("outputList"));
    window->findChild<QLineEdit*>(QStringLiteral("passwordEdit"))->setText("secret");
    // Enabled by hand because the other fields stay as they are; the test needs the click, not a
    // complete job.
    window->findChild<QPushButton*>(QStringLiteral("startButton"))->setEnabled(true);
    window->findChild<QPushButton*>(QStringLiteral("startButton"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(debug.lines().contains(QStringLiteral("[Tarnwick] NotRunning ")),
                             10000);
    QCOMPARE(process->state(), QProcess::NotRunning);
    // The failed start is told, with its reason, below "Please wait ...".
    QCOMPARE(output->count(), 2);
    QCOMPARE(output->item(0)->text(), QStringLiteral("Please wait ..."));
    QCOMPARE(output->item(1)->text(),
             QStringLiteral("ERROR: Could not start the uploader (") + reason + ")");
    // Without a private folder there is no copy and hence no path, so the debug line is expected
    // with an empty pair of quotes.
    const QString path = privateDirectory ? temp.filePath(made.first() + "/KV-webui-tool") : "";
    QVERIFY(debug.lines().contains(
        QStringLiteral("[Tarnwick] ERROR: uploader could not be started: \"%1\" \"%2\" ")
            .arg(path, reason)));
    QVERIFY(!debug.lines().contains(QStringLiteral("[Tarnwick] is Running ")));
    QVERIFY(window->findChild<QPushButton*>(QStringLiteral("startButton"))->isEnabled());
    QCOMPARE(closer.texts.size(), boxesAtStart);
    quitWindow(window);
    // The failed start itself opens no box, but quitting opens exactly one in both rows: 0 becomes
    // 1 and 2 becomes 3.
    QCOMPARE(closer.texts.size(), boxesAtStart + 1);
}

void UploadRunTest::closeWhileRunning() {
    startCamera(QStringLiteral("secret"), QStringLiteral("slow"));
    if (QTest::currentTestFailed()) {
        return;
    }
    const QString port = QString::fromLatin1(readFile(readyFile).trimmed());
    const QString package = work.filePath(QStringLiteral("closed.bin"));
    {
        // The block closes the file, and with that writes its buffer out, before the uploader
        // opens it.
        QFile file(package);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(packageBytes(4096));
    }

    WindowScene scene;
    const DebugCapture& debug = scene.debug;
    auto* process = scene.process();
    QCOMPARE(scene.fillCameraJob(QStringLiteral("bin"), port, QStringLiteral("secret"), package),
             QString());
    scene.start()->click();
    QTRY_VERIFY_WITH_TIMEOUT(debug.lines().contains(QStringLiteral("[Tarnwick] is Running ")),
                             10000);
    // Taken while the process runs, since processId() returns 0 once it has ended and the check
    // after closing needs the number.
    const qint64 pid = process->processId();
    QVERIFY(pid > 0);
    // Counted last before closing, so that the removal is the only line that comes after it.
    const int linesBefore = debug.lines().size();

    // The window goes while the camera still holds back its answer.
    quitWindow(scene.window);

    checkClosedWhileRunning(debug, linesBefore, scene.closer, pid,
                            work.filePath(QStringLiteral("tmp")));
}

void UploadRunTest::helperInPlaceOfUploader_data() {
    QTest::addColumn<QString>("helper");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QStringList>("errorLines");

    // The helper prints each argument in brackets. Blanks and quotes inside a field must not split
    // it: "ad min" and the address with its quotes stay single arguments. The port is not set by
    // the test, so 80 is the window's own default, and the type "bin" arrives as VGA.
    QTest::newRow("arguments from the fields arrive whole")
        << RUNHELPER_ARGUMENTS
        << QStringList{"[-p][80][-i][-x \"y\"][-m][VGA][-f][/a b.bin][-u][ad min][-S][-G][-W]"}
        << QStringList{};
    // The carriage return after "first" is kept in the item. The error output comes as one debug
    // line even though it contains quotes and a line end, and does not appear in the output list.
    QTest::newRow("error channel to the debug output only, last pieces at the end")
        << RUNHELPER_OUTPUT << QStringList{"first\r", "last"}
        << QStringList{"readyReadStandardError:  \"bad \"x\"\nmore\" "};
}

void UploadRunTest::helperInPlaceOfUploader() {
    QFETCH(QString, helper);
    QFETCH(QStringList, items);
    QFETCH(QStringList, errorLines);

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    TempLocationOverride location(temp.path());
    WindowScene scene;
    const DebugCapture& debug = scene.debug;
    const ModalCloser& closer = scene.closer;
    std::unique_ptr<IPCamera>& window = scene.window;
    // Has to follow the making of the window, because the window extracts its uploader into this
    // location when it starts and the helper takes the place of that copy.
    QVERIFY(placeHelper(temp.path(), helper));

    auto* process = window->findChild<QProcess*>(QStringLiteral("uploaderProcess"));
    auto* output = window->findChild<QListWidget*>(QStringLiteral("outputList"));
    QCOMPARE(fillFields(*window, {{"fileTypeEdit", QStringLiteral("bin")},
                                  {"ipAddressEdit", "-x \"y\""},
                                  {"userEdit", QStringLiteral("ad min")},
                                  {"passwordEdit", "pw"},
                                  {"packageFileEdit", "/a b.bin"}}),
             QString());
    window->findChild<QPushButton*>(QStringLiteral("startButton"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(debug.lines().contains(QStringLiteral("[Tarnwick] NotRunning ")),
                             10000);
    QCOMPARE(process->state(), QProcess::NotRunning);

    QCOMPARE(itemsOf(*output), QStringList{"Please wait ..."} + items);
    const QStringList lines = debug.lines();
    QCOMPARE(errorChannelLines(lines), errorLines);
    // The error output is told before the end.
    for (const QString& line : errorLines) {
        // Output that is still unread when the process ends must be relayed before the end is
        // reported, or a reader of the log would put it down to the next job.
        QVERIFY(lines.indexOf(line) < lines.indexOf(QStringLiteral("[Tarnwick] NotRunning ")));
    }
    // Quit explicitly, so that a box opened on closing is counted by the comparison after it.
    quitWindow(window);
    QCOMPARE(closer.texts, QStringList());
}

void UploadRunTest::progressBar_data() {
    QTest::addColumn<QString>("packageType");
    QTest::newRow("VGA") << "bin";
    QTest::newRow("HD") << "pkg";
}

void UploadRunTest::progressBar() {
    QFETCH(QString, packageType);
    // A camera that reads slowly and holds its answer: the bar moves, then turns busy.
    // 12 MB at 12 MiB/s: a second of progress lines, eight a second, then half a second busy.
    startCamera(QStringLiteral("secret"), QStringLiteral("slow"),
                {"--read-rate", "12288", "--delay", "500"});
    if (QTest::currentTestFailed()) {
        return;
    }
    const QString port = QString::fromLatin1(readFile(readyFile).trimmed());
    const QString package = work.filePath(QStringLiteral("large.") + packageType);
    // More than the kernel's buffers on loopback take at once.
    const QByteArray bytes = packageBytes(12000000);
    QVERIFY(writeFile(package, bytes));

    WindowScene scene;
    const DebugCapture& debug = scene.debug;
    auto* process = scene.process();
    auto* bar = scene.bar();
    auto* output = scene.output();
    QVERIFY(bar->isHidden());
    QCOMPARE(scene.fillCameraJob(packageType, port, QStringLiteral("secret"), package), QString());

    // Connected after the window's own slots: each sample shows what an arrival left.
    QList<BarState> samples;
    // valueChanged is sent only when the value differs from the one before, so a repeated
    // percentage adds nothing and the list can be required to rise strictly. A first entry of 0
    // means that the bar held something else before.
    QList<int> values;
    // Empty until the state is reached, so the checks can tell a bar seen hidden from a state that
    // never came.
    std::optional<BarState> atRunning;
    std::optional<BarState> atEnd;
    connect(process, &QProcess::readyReadStandardError, this, [&] { samples << barState(*bar); });
    connect(bar, &QProgressBar::valueChanged, this, [&](int value) { values << value; });
    connect(process, &QProcess::stateChanged, this, [&](QProcess::ProcessState state) {
        if (state == QProcess::Running) {
            atRunning = barState(*bar);
        } else if (state == QProcess::NotRunning) {
            atEnd = barState(*bar);
        }
    });
    scene.start()->click();
    QTRY_COMPARE_WITH_TIMEOUT(process->state(), QProcess::NotRunning, 60000);

    // The start of the process alone does not show the bar; it appears with the first arrival on
    // the error channel.
    QVERIFY(atRunning && !atRunning->shown);
    QVERIFY(atEnd && !atEnd->shown);
    QVERIFY(bar->isHidden());
    QVERIFY(!samples.isEmpty());
    // The percentage rises through the values between to the full bar.
    QVERIFY(!values.isEmpty());
    QCOMPARE(values.first(), 0);
    QCOMPARE(values.last(), 100);
    // Seeing 0 and 100 alone would also fit a bar that jumps. One value strictly between them
    // proves that progress was reported during the transfer.
    bool between = false;
    for (int i = 0; i < values.size(); ++i) {
        between = between || (values.at(i) > 0 && values.at(i) < 100);
        if (i > 0) {
            QVERIFY2(
                values.at(i) > values.at(i - 1),
                qPrintable(QStringLiteral("%1 after %2").arg(values.at(i)).arg(values.at(i - 1))));
        }
    }
    QVERIFY2(between, "a value between the first and the last");
    // Shown from the first arrival on; once busy, it stays busy until the end: with its text
    // while the answer is due, then with the watch's while the restart is due.
    int busyFrom = -1;
    bool watching = false;
    for (int i = 0; i < samples.size(); ++i) {
        const BarState& state = samples.at(i);
        QVERIFY2(state.shown, qPrintable(QStringLiteral("arrival %1").arg(i)));
        if (state.busy) {
            // Once the watch text has been seen it is expected for the remaining samples, so a
            // return to the waiting text fails.
            watching = watching || state.text == watchingText;
            QCOMPARE(state.text, watching ? watchingText : waitingText);
            busyFrom = busyFrom < 0 ? i : busyFrom;
        } else {
            // A percentage after a busy sample finds busyFrom no longer at -1 and fails, which
            // keeps the bar from falling back.
            QCOMPARE(busyFrom, -1);
            QCOMPARE(state.text, QStringLiteral("%1%").arg(state.value));
        }
    }
    QVERIFY2(busyFrom >= 0, "busy while the camera held its answer");

    // Progress reports use the error channel too, but the window must use them up for the bar;
    // none may be relayed to the debug output.
    QCOMPARE(errorChannelLines(debug.lines()), QStringList());
    for (const QString& line : debug.lines()) {
        QVERIFY2(!line.contains(QLatin1String("progress ")) &&
                     !line.contains(QLatin1String("waiting")),
                 qPrintable(line));
    }
    const QStringList items = itemsBeforeWatch(*output);
    QCOMPARE(items.mid(items.size() - successLines.size()), successLines);
    QCOMPARE(readFile(store + QStringLiteral("/package-1")), bytes);
}

void UploadRunTest::watchShown_data() {
    QTest::addColumn<QByteArray>("camera");
    QTest::addColumn<QString>("lastLine");

    // The first value is what the helper is told through the fifo, the second the line it must
    // answer with. The 7 seconds come from the helper, so the test does not have to wait that
    // long.
    QTest::newRow("camera back") << QByteArray("back") << "The camera is back after 7 s.";
    QTest::newRow("camera never back")
        << QByteArray("never") << "ERROR: The camera did not come back";
}

void UploadRunTest::watchShown() {
    QFETCH(QByteArray, camera);
    QFETCH(QString, lastLine);

    // Made before the temporary-files location moves, so that it lies beside the window's folder.
    HelperFifo fifo;
    QVERIFY(fifo.made());
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    TempLocationOverride location(temp.path());
    WindowScene scene;
    const DebugCapture& debug = scene.debug;
    const ModalCloser& closer = scene.closer;
    std::unique_ptr<IPCamera>& window = scene.window;
    QVERIFY(placeHelper(temp.path(), RUNHELPER_WATCH));
    auto* run = window->findChild<UploadRun*>(QStringLiteral("uploadRun"));
    auto* bar = window->findChild<QProgressBar*>(QStringLiteral("progressBar"));
    auto* output = window->findChild<QListWidget*>(QStringLiteral("outputList"));
    auto* start = window->findChild<QPushButton*>(QStringLiteral("startButton"));
    auto* packageButton = window->findChild<QPushButton*>(QStringLiteral("packageButton"));
    // findChild() gives null for an unknown name; checked together here because the handlers below
    // use the pointers without a check.
    QVERIFY(run && bar && output && start && packageButton);
    QCOMPARE(fillFields(*window, {{"fileTypeEdit", QStringLiteral("pkg")},
                                  {"ipAddressEdit", "127.0.0.1"},
                                  {"userEdit", QStringLiteral("admin")},
                                  {"packageFileEdit", "/a.pkg"}}),
             QString());

    // Connected after the window's own handlers: each sample shows what the window made of it.
    std::optional<BarState> whileWatching;
    connect(run, &UploadRun::watching, this, [&] { whileWatching = barState(*bar); });
    std::optional<BarState> whileAway;
    bool lockedWhileAway = false;
    // The helper waits for word through the fifo, so the camera stays away as long as this handler
    // samples. Telling it comes last; earlier, the uploader might move on before the samples are
    // taken.
    connect(run, &UploadRun::restarting, this, [&] {
        whileAway = barState(*bar);
        const QStringList locked = {"ipAddressEdit", "userEdit", "passwordEdit"};
        lockedWhileAway = !start->isEnabled() && !packageButton->isEnabled();
        for (const QString& name : locked) {
            lockedWhileAway = lockedWhileAway && window->findChild<QLineEdit*>(name)->isReadOnly();
        }
        QVERIFY(fifo.tell(camera));
    });
    std::optional<BarState> atBack;
    connect(run, &UploadRun::back, this, [&] { atBack = barState(*bar); });
    start->click();
    QTRY_VERIFY_WITH_TIMEOUT(debug.lines().contains(QStringLiteral("[Tarnwick] NotRunning ")),
                             30000);

    QVERIFY(whileWatching);
    QVERIFY(whileWatching->shown && whileWatching->busy);
    QCOMPARE(whileWatching->text, watchingText);
    QVERIFY(whileAway);
    QVERIFY(whileAway->shown && whileAway->busy);
    QCOMPARE(whileAway->text, QStringLiteral("The camera is restarting ..."));
    QVERIFY(lockedWhileAway);
    // The signal belongs to the good outcome alone: it must come in the row "back" and must stay
    // out in the row "never".
    QCOMPARE(atBack.has_value(), camera == "back");
    if (atBack) {
        // The bar is gone as soon as the camera is back, not only when the process ends.
        QVERIFY(!atBack->shown);
    }
    QVERIFY(bar->isHidden());
    QVERIFY(start->isEnabled() && packageButton->isEnabled());
    // The whole list is compared, six items in all, because the watch lines that other tests
    // filter out are the subject here.
    const QStringList expected = QStringList{"Please wait ..."} + successLines +
                                 QStringList{"The camera is restarting ...", lastLine};
    QCOMPARE(itemsOf(*output), expected);
    QCOMPARE(errorChannelLines(debug.lines()), QStringList());
    quitWindow(window);
    QCOMPARE(closer.texts, QStringList());
}

void UploadRunTest::closeWhileWatching() {
    // Made before the temporary-files location moves, so that it lies beside the window's folder.
    HelperFifo fifo;
    QVERIFY(fifo.made());
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    TempLocationOverride location(temp.path());
    WindowScene scene;
    const DebugCapture& debug = scene.debug;
    const ModalCloser& closer = scene.closer;
    std::unique_ptr<IPCamera>& window = scene.window;
    QVERIFY(placeHelper(temp.path(), RUNHELPER_WATCH));
    auto* run = window->findChild<UploadRun*>(QStringLiteral("uploadRun"));
    QVERIFY(run);
    bool away = false;
    // The fifo is not told anything in this test, so after this signal the helper keeps watching
    // until the window ends it.
    connect(run, &UploadRun::restarting, this, [&] { away = true; });
    window->findChild<QLineEdit*>(QStringLiteral("fileTypeEdit"))->setText(QStringLiteral("bin"));
    window->findChild<QPushButton*>(QStringLiteral("startButton"))->setEnabled(true);
    window->findChild<QPushButton*>(QStringLiteral("startButton"))->click();
    // Waits for the camera to be away and not just for the process to run, so the window closes in
    // the watch and not during the upload.
    QTRY_VERIFY_WITH_TIMEOUT(away, 10000);
    const qint64 pid = run->process()->processId();
    QVERIFY(pid > 0);
    const int linesBefore = debug.lines().size();

    // The window goes while the camera is away and the uploader still watches.
    quitWindow(window);

    checkClosedWhileRunning(debug, linesBefore, closer, pid, temp.path());
}

void UploadRunTest::signalWhileWatching() {
    // Made before the temporary-files location moves, so that it lies beside the window's folder.
    HelperFifo fifo;
    QVERIFY(fifo.made());
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    TempLocationOverride location(temp.path());
    WindowScene scene;
    const ModalCloser& closer = scene.closer;
    std::unique_ptr<IPCamera>& window = scene.window;
    QVERIFY(placeHelper(temp.path(), RUNHELPER_WATCH));
    auto* run = window->findChild<UploadRun*>(QStringLiteral("uploadRun"));
    QVERIFY(run);
    // Installed before the signal can be raised; with the default handling SIGTERM would kill the
    // test program.
    endOnSignals();
    qint64 pid = 0;
    // SIGTERM while the camera is away ends the event loop as the close button does.
    connect(run, &UploadRun::restarting, this, [&] {
        // Noted before the signal is raised, since the process object gives 0 after the uploader
        // has ended.
        pid = run->process()->processId();
        ::raise(SIGTERM);
    });
    window->findChild<QLineEdit*>(QStringLiteral("fileTypeEdit"))->setText(QStringLiteral("bin"));
    window->findChild<QPushButton*>(QStringLiteral("startButton"))->setEnabled(true);
    // The click is put off until exec() runs. Ending an event loop has an effect only while one is
    // running, so the signal must not come before that.
    QTimer::singleShot(0, window->findChild<QPushButton*>(QStringLiteral("startButton")),
                       &QPushButton::click);
    QTimer bound;
    bound.setSingleShot(true);
    // Ends a hanging loop after 20 seconds with code 1, which the comparison with 0 turns into a
    // failure instead of a test that never returns.
    connect(&bound, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    bound.start(20000);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(pid > 0);
    // Quitting comes after the loop has ended, in the order the application itself has; only then
    // may the uploader and its folder be gone.
    quitWindow(window);
    QCOMPARE(::kill(pid_t(pid), 0), -1);
    QCOMPARE(closer.texts, QStringList());
    QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// The described slots may be called by anyone with anything; the process's own state decides.
void UploadRunTest::stateSlotsOutOfTurn() {
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    TempLocationOverride location(temp.path());
    WindowScene scene;
    QVERIFY(placeHelper(temp.path(), RUNHELPER_HANG));
    scene.edit("fileTypeEdit")->setText(QStringLiteral("bin"));
    scene.start()->setEnabled(true);
    scene.start()->click();
    // The item "started" shows that the helper runs and that its output has been read, so the
    // direct calls below find no new output.
    QTRY_COMPARE_WITH_TIMEOUT(itemsOf(*scene.output()), (QStringList{"Please wait ...", "started"}),
                              10000);

    // The argument contradicts the real state. If the slot believed it, the fields would be
    // unlocked and the end logged while the uploader still runs.
    scene.window->stateChanged(QProcess::NotRunning);
    scene.window->readyReadStandardOutput();
    scene.window->readyReadStandardError();
    // True but already handled: a second report of Running must not log the line again, which the
    // count of 1 below checks.
    scene.window->stateChanged(QProcess::Running);

    QCOMPARE(scene.process()->state(), QProcess::Running);
    QCOMPARE(scene.debug.lines().count(QStringLiteral("[Tarnwick] is Running ")), 1);
    QVERIFY(!scene.debug.lines().contains(QStringLiteral("[Tarnwick] NotRunning ")));
    QVERIFY(scene.edit("ipAddressEdit")->isReadOnly() && scene.edit("userEdit")->isReadOnly() &&
            scene.edit("passwordEdit")->isReadOnly());
    QVERIFY(!scene.start()->isEnabled() && !scene.packageButton()->isEnabled());
    QCOMPARE(itemsOf(*scene.output()), (QStringList{"Please wait ...", "started"}));
}

// A user name such as "-hans" would make the uploader print its help, a .bin package is no HD
// firmware: the window's one check refuses both and starts nothing.
void UploadRunTest::refusedJob_data() {
    QTest::addColumn<QString>("packageType");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("item");
    QTest::newRow("user read as an option")
        << "bin"
        << "-hans"
        << "/a.bin"
        << "ERROR: The field \"Admin\" begins with \"-\", which the uploader reads as an option; "
           "nothing was started";
    // The expected message names the file without its folder: "/p/site-webui.bin" appears as
    // "site-webui.bin".
    QTest::newRow("VGA package for an HD camera")
        << "pkg"
        << "admin"
        << "/p/site-webui.bin"
        << "ERROR: The package \"site-webui.bin\" is no package for a camera of the HD series, "
           "which takes .pkg files; nothing was started";
}

void UploadRunTest::refusedJob() {
    QFETCH(QString, packageType);
    QFETCH(QString, user);
    QFETCH(QString, package);
    QFETCH(QString, item);
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    TempLocationOverride location(temp.path());
    WindowScene scene;
    // If a refused job were started after all, the helper would run without harm and the checks
    // for the state, the items and the debug lines would show it.
    QVERIFY(placeHelper(temp.path(), RUNHELPER_ARGUMENTS));
    QCOMPARE(fillFields(*scene.window, {{"fileTypeEdit", packageType},
                                        {"ipAddressEdit", "127.0.0.1"},
                                        {"userEdit", user},
                                        {"packageFileEdit", package}}),
             QString());
    // Must be gone after the click: a refusal also begins with a cleared list, so its message is
    // the only item.
    scene.output()->addItem(QStringLiteral("left over"));
    scene.start()->click();
    QCOMPARE(scene.process()->state(), QProcess::NotRunning);
    QCOMPARE(itemsOf(*scene.output()), QStringList{item});
    for (const QString& line : scene.debug.lines()) {
        QVERIFY2(!line.startsWith(QLatin1String("[Tarnwick] \"")), qPrintable(line));
        // Matches "is Running" and "NotRunning" alike, so neither the start nor the end of a
        // process may have been logged.
        QVERIFY2(!line.contains(QLatin1String("Running")), qPrintable(line));
    }
    // After a refusal everything stays usable, so the field can be corrected and the job started
    // again.
    QVERIFY(scene.start()->isEnabled());
    QVERIFY(!scene.edit("userEdit")->isReadOnly());
}

// The port, the user and the package's folder come back in the next window once a job started;
// the password never reaches the file.
void UploadRunTest::rememberedFields() {
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    TempLocationOverride location(temp.path());
    // Made here and not through WindowScene, which gives each window a settings folder of its own;
    // the two windows of this test have to share one.
    QTemporaryDir config(sceneConfigBase + QStringLiteral("/config-XXXXXX"));
    QVERIFY(config.isValid());
    VariableOverride configHome("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    const QString packages = work.filePath(QStringLiteral("remembered packages"));
    QVERIFY(QDir().mkpath(packages));
    QStringList folders;
    // Takes the place of the file dialog: it notes the folder it was offered and returns an empty
    // name, as a cancelled dialog does.
    const auto chooser = [&](QWidget*, const QString&, const QString& folder, const QString&) {
        folders << folder;
        return QString();
    };
    {
        // The block ends the first window completely before the second is made, so what the second
        // one shows can only come from the saved file.
        DebugCapture debug;
        auto window = std::make_unique<IPCamera>();
        window->setPackageChooser(chooser);
        // Nothing saved: the window as it always starts.
        QCOMPARE(window->findChild<QLineEdit*>(QStringLiteral("portEdit"))->text(), "80");
        QCOMPARE(window->findChild<QLineEdit*>(QStringLiteral("userEdit"))->text(), QString());
        window->findChild<QPushButton*>(QStringLiteral("packageButton"))->click();
        // takeFirst() also removes the entry, which lets the last check expect a list with just
        // the second window's folder.
        QCOMPARE(folders.takeFirst(), QDir::currentPath());
        QVERIFY(placeHelper(temp.path(), RUNHELPER_ARGUMENTS));
        // The port is entered with blanks around it and has to come back as "8080".
        QCOMPARE(fillFields(*window, {{"fileTypeEdit", QStringLiteral("bin")},
                                      {"portEdit", " 8080 "},
                                      {"ipAddressEdit", "127.0.0.1"},
                                      {"userEdit", QStringLiteral("installer")},
                                      {"passwordEdit", "no-such-secret"},
                                      {"packageFileEdit", packages + "/a.bin"}}),
                 QString());
        window->findChild<QPushButton*>(QStringLiteral("startButton"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(debug.lines().contains(QStringLiteral("[Tarnwick] NotRunning ")),
                                 10000);
        quitWindow(window);
    }
    const QString file = config.filePath(QStringLiteral("Tarnwick/IPCamera.conf"));
    // Without this check the search for the password would pass on a missing file too.
    QVERIFY(QFileInfo::exists(file));
    QVERIFY(!readFile(file).contains("no-such-secret"));

    auto window = std::make_unique<IPCamera>();
    window->setPackageChooser(chooser);
    QCOMPARE(window->findChild<QLineEdit*>(QStringLiteral("portEdit"))->text(), "8080");
    QCOMPARE(window->findChild<QLineEdit*>(QStringLiteral("userEdit"))->text(), "installer");
    QCOMPARE(window->findChild<QLineEdit*>(QStringLiteral("passwordEdit"))->text(), QString());
    // The remembered port and user do not make a job: address, password and package are not filled
    // in again, so nothing can be started yet.
    QVERIFY(!window->findChild<QPushButton*>(QStringLiteral("startButton"))->isEnabled());
    window->findChild<QPushButton*>(QStringLiteral("packageButton"))->click();
    QCOMPARE(folders, QStringList{packages});
    quitWindow(window);
}

void UploadRunTest::typedInCamera_data() {
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("packageType");

    // The extension in capitals has to give the same type as a small one.
    QTest::newRow("VGA package") << "webui.BIN"
                                 << "bin";
    QTest::newRow("HD package") << "firmware.pkg"
                                << "pkg";
}

// A camera the search never saw: typed in, the package's extension sets its type, and the upload
// reaches camera-sim.
void UploadRunTest::typedInCamera() {
    QFETCH(QString, fileName);
    QFETCH(QString, packageType);

    startCamera(QStringLiteral("secret"), QStringLiteral("none"));
    if (QTest::currentTestFailed()) {
        return;
    }
    const QString port = QString::fromLatin1(readFile(readyFile).trimmed());
    const QString package = work.filePath(fileName);
    const QByteArray bytes = packageBytes(50000);
    QVERIFY(writeFile(package, bytes));

    WindowScene scene;
    QString filters;
    // Returns the row's package as if it had been picked, and keeps the filter text for the
    // comparison below.
    scene.window->setPackageChooser(
        [&](QWidget*, const QString&, const QString&, const QString& offered) {
            filters = offered;
            return package;
        });
    // Key events go the way a person's typing goes, so the window also gets the signals that
    // setText() does not send, such as textEdited.
    QTest::keyClicks(scene.edit("ipAddressEdit"), QStringLiteral("127.0.0.1"));
    // The field is filled beforehand; typed without clearing, the port would be added to what is
    // there, for instance 8040000 for 40000.
    scene.edit("portEdit")->clear();
    QTest::keyClicks(scene.edit("portEdit"), port);
    QTest::keyClicks(scene.edit("userEdit"), QStringLiteral("admin"));
    QTest::keyClicks(scene.edit("passwordEdit"), QStringLiteral("secret"));
    // Without a package the type is unknown, so the start stays locked even with all typed fields
    // filled; choosing the package then sets the type and unlocks it.
    QVERIFY(!scene.start()->isEnabled());
    scene.packageButton()->click();
    QCOMPARE(filters, QStringLiteral("Camera packages (*.bin *.pkg);;bin(*.bin);;pkg(*.pkg)"));
    QCOMPARE(scene.edit("fileTypeEdit")->text(), packageType);
    QCOMPARE(scene.edit("packageFileEdit")->text(), package);
    QVERIFY(scene.start()->isEnabled());

    scene.start()->click();
    QTRY_VERIFY_WITH_TIMEOUT(scene.debug.lines().contains(QStringLiteral("[Tarnwick] NotRunning ")),
                             30000);
    QCOMPARE(scene.closer.texts, QStringList());
    const QStringList items = itemsBeforeWatch(*scene.output());
    QCOMPARE(items.mid(items.size() - successLines.size()), successLines);
    QCOMPARE(readFile(store + QStringLiteral("/package-1")), bytes);
}

// Makes the main() of this test program with an application object for widgets. The class is
// declared in a .cpp file, so its moc output has to be included below.
QTEST_MAIN(UploadRunTest)
#include "uploadrun_test.moc"
