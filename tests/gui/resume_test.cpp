// A window killed mid-batch and started again: batch-shot, the real main window's code, runs
// a batch of two slow simulated cameras on loop-back with a private HOME and XDG_STATE_HOME and
// is killed with SIGKILL while the first camera takes its package. The next start of the main
// window asks; Resume shows the rows as they were and Start queues the interrupted camera
// again, Later keeps the record, Discard removes it, and a package that changed meanwhile is
// asked for again.
#include "application.h"
#include "batchrecord.h"
#include "batchwindow.h"
#include "guitestsupport.h"
#include "ipcamera.h"
#include "packagefile.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTcpServer>
#include <QTest>

#include <csignal>
#include <memory>

namespace {

// Makes one real batch record by killing a running batch, then replays its bytes against fresh
// main windows. initTestCase() starts the cameras, kills batch-shot and keeps the record in
// memory; the later tests write that record, or a changed or broken one, into a state folder of
// their own, point XDG_STATE_HOME there and call offerUnfinishedBatch(). Answer presses the button
// of the question from inside the modal loop. The cameras, their port and the package file are
// shared by the tests, and this password is searched for in the record's bytes.
const QString kPassword = QStringLiteral("Kx9-never-recorded");
// Compared with the status column twice: first the resumed row must show it, and after Start the
// row must leave it.
const QString kInterrupted =
    QStringLiteral("Interrupted: the window ended during this camera's update");

// Replaces what the file held before, since WriteOnly truncates; false when it can't be opened or
// takes fewer bytes than given.
bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that can't be opened reads as empty, so the polling loops below can call this before the
// file exists.
QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The process's children, as the kernel lists them.
QList<qint64> childrenOf(qint64 pid) {
    QList<qint64> children;
    // arg() fills both places of %1, so this is the list of the main thread; children started by
    // another thread would not be in it.
    const QByteArray text =
        readBytes(QStringLiteral("/proc/%1/task/%1/children").arg(pid)).trimmed();
    // Splitting an empty text still gives one empty word, which the check below drops: "812 813"
    // gives two children, "" gives none.
    for (const QByteArray& word : text.split(' ')) {
        if (!word.isEmpty()) {
            children << word.toLongLong();
        }
    }
    return children;
}

// Presses the button of the first message box that runs modally; bounded polls.
class Answer : public QObject {
public:
    // Create it before the call that opens the box: that call blocks in the box's own event loop,
    // and this timer goes on firing there.
    explicit Answer(const QString& button) : button(button) {
        timer.setInterval(20);
        connect(&timer, &QTimer::timeout, this, &Answer::poll);
        timer.start();
    }
    // The text of the last message box seen; stays empty when none came, so the tests' comparisons
    // then fail.
    QString question;

private:
    void poll() {
        // 1500 polls 20 ms apart end the search after about 30 s. A box still open then stays
        // open.
        if (--pollsLeft <= 0) {
            timer.stop();
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            return;
        }
        question = box->text();
        for (QAbstractButton* b : box->buttons()) {
            // The whole label must match; a box without such a button is looked at again on the
            // next poll.
            if (b->text() == button) {
                // Stopped before the click, so that a box opened as its consequence is not
                // answered too.
                timer.stop();
                b->click();
                return;
            }
        }
    }
    QString button;
    QTimer timer;
    int pollsLeft = 1500;
};

} // namespace

// The test slots depend on initTestCase() for record, port and package. The package file is one
// for all of them, so a test that needs its first content writes it again before use.
class ResumeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void nextStart_data();
    void nextStart();
    void bothSeries_data();
    void bothSeries();
    void unusableRecordPassedOver_data();
    void unusableRecordPassedOver();

private:
    void startCamera(int n);

    QTemporaryDir work;
    QString package;
    QByteArray packageBytes;
    QByteArray record;
    // 0 until the first camera has reported its port; later cameras are told to use the same one.
    quint16 port = 0;
    std::vector<std::unique_ptr<QProcess>> cameras;
};

// Starts camera n on 127.0.0.n and returns when its ready file holds the port. The first call
// passes port 0 and learns the real number, the next passes that number on, because a batch has a
// single port for its cameras.
void ResumeTest::startCamera(int n) {
    auto sim = std::make_unique<QProcess>();
    const QString ready = work.filePath(QStringLiteral("ready-%1").arg(n));
    sim->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Slow: a camera takes its package for a minute, far longer than the test needs.
    sim->start(QStringLiteral(CAMERA_SIM),
               {QStringLiteral("--listen"), QStringLiteral("127.0.0.%1").arg(n),
                QStringLiteral("--port"), QString::number(port), QStringLiteral("--series"),
                QStringLiteral("both"), QStringLiteral("--password"), kPassword,
                QStringLiteral("--read-rate"), QStringLiteral("16"), QStringLiteral("--ready-file"),
                ready});
    QVERIFY(sim->waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(!readBytes(ready).trimmed().isEmpty(), 10000);
    port = quint16(readBytes(ready).trimmed().toUInt());
    QVERIFY(port > 0);
    // Kept only once it is ready; on an earlier failure the local pointer destroys the QProcess,
    // which ends the simulator.
    cameras.push_back(std::move(sim));
}

void ResumeTest::initTestCase() {
    prepareApplication();
    QVERIFY(work.isValid());
    QTcpServer probe;
    // The cameras share a port and so need different loop-back addresses. Skipping here skips the
    // test slots as well.
    if (!probe.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0)) {
        QSKIP("no loop-back address 127.0.0.2 here");
    }
    probe.close();
    for (const char* dir : {"tmp", "runtime", "home", "state", "config", "cache"}) {
        QVERIFY(QDir(work.path()).mkdir(QLatin1String(dir)));
        QVERIFY(QFile::setPermissions(work.filePath(QLatin1String(dir)),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner));
    }
    package = work.filePath(QStringLiteral("webui.bin"));
    packageBytes = QByteArray(2000000, 'w');
    QVERIFY(writeBytes(package, packageBytes));
    startCamera(2);
    startCamera(3);

    QProcess shot;
    // Starts from the inherited environment, so that the program still finds its libraries, and
    // then redirects the folders below into the work folder.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const auto& [name, dir] : {std::pair{"TMPDIR", "tmp"},
                                    {"XDG_RUNTIME_DIR", "runtime"},
                                    {"HOME", "home"},
                                    {"XDG_STATE_HOME", "state"},
                                    {"XDG_CONFIG_HOME", "config"},
                                    {"XDG_CACHE_HOME", "cache"}}) {
        env.insert(QLatin1String(name), work.filePath(QLatin1String(dir)));
    }
    shot.setProcessEnvironment(env);
    shot.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // "At once" 1: the first camera takes its package, the second waits in the queue.
    shot.start(QStringLiteral(BATCH_SHOT),
               {QString::number(port), package, kPassword, QStringLiteral("1"),
                QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3")});
    QVERIFY(shot.waitForStarted(5000));
    // The same folder name under the state folder is used by the tests when they plant a record.
    const QString recordPath =
        batchRecordPath(work.filePath(QStringLiteral("state")) + QStringLiteral("/ipcamera"));
    // Sending, and the package hashed: the record then holds what a resume checks.
    QTRY_VERIFY_WITH_TIMEOUT(readBytes(recordPath).contains("\"sending\"") &&
                                 !readBytes(recordPath).contains("\"sha256\": \"\""),
                             60000);
    // Listed before the kill: once the parent is gone its /proc entry goes too, and the children
    // belong to another process.
    const QList<qint64> uploaders = childrenOf(shot.processId());
    // SIGKILL can't be handled, so no destructor or shutdown code gets to tidy the record.
    shot.kill();
    QVERIFY(shot.waitForFinished(10000));
    // Shows that the signal ended it; a batch-shot that had finished by itself would have given
    // NormalExit.
    QCOMPARE(shot.exitStatus(), QProcess::CrashExit);
    // Its uploader outlives it; it must not go on sending.
    for (qint64 pid : uploaders) {
        ::kill(pid_t(pid), SIGKILL);
    }
    // Read after the window's process has ended, so it can't be rewriting the file meanwhile.
    record = readBytes(recordPath);
    QVERIFY(!record.isEmpty());
    QVERIFY(!record.contains(kPassword.toUtf8()));
    const RecordRead read = parseRecord(record);
    QCOMPARE(int(read.status), int(RecordRead::Status::Found));
    QCOMPARE(read.record.rows.size(), 2);
    // One row Sending and one Queued are what the question later counts as 1 interrupted and 1 not
    // started.
    QCOMPARE(int(read.record.rows.at(0).phase), int(BatchPhase::Sending));
    QCOMPARE(read.record.rows.at(0).camera.hostName, QStringLiteral("camera-1"));
    QCOMPARE(int(read.record.rows.at(1).phase), int(BatchPhase::Queued));
    QCOMPARE(read.record.port, QString::number(port));
    QCOMPARE(read.record.packages.size(), 1);
    QCOMPARE(read.record.packages.at(0).path, package);
}

// Also correct when no camera was started: the list is then empty.
void ResumeTest::cleanupTestCase() {
    for (const auto& sim : cameras) {
        sim->kill();
        sim->waitForFinished(5000);
    }
}

// Later and Discard both open no batch window and differ in whether the record survives. A changed
// package doesn't stop Resume from opening the window; it shows in the package field.
void ResumeTest::nextStart_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("changePackage");
    QTest::addColumn<bool>("windowOpens");
    QTest::addColumn<bool>("recordKept");
    QTest::newRow("Resume") << "Resume" << false << true << true;
    QTest::newRow("Later") << "Later" << false << false << true;
    QTest::newRow("Discard") << "Discard" << false << false << false;
    QTest::newRow("Resume, the package changed") << "Resume" << true << true << true;
}

void ResumeTest::nextStart() {
    QFETCH(QString, answer);
    QFETCH(bool, changePackage);
    QFETCH(bool, windowOpens);
    QFETCH(bool, recordKept);
    // A new folder for each row, as Discard removes the record and Start rewrites it.
    QTemporaryDir state;
    QVERIFY(state.isValid());
    const QString folder = state.filePath(QStringLiteral("ipcamera"));
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner));
    QVERIFY(writeBytes(batchRecordPath(folder), record));
    // Declared before the window and so destroyed after it: the variable stays set while the
    // window is torn down.
    const VariableOverride stateHome("XDG_STATE_HOME", QFile::encodeName(state.path()));
    // Written in each row, so that a changed package doesn't reach the next one. The added byte
    // makes it 2000001 bytes long and changes its hash.
    QVERIFY(writeBytes(package, changePackage ? packageBytes + "x" : packageBytes));

    IPCamera window;
    window.show();
    Answer answering(answer);
    // Returns once Answer has pressed the button, so the question and the record can be checked
    // directly afterwards.
    window.offerUnfinishedBatch();
    // The two ends of the question are compared; what stands between the brackets is left open.
    QVERIFY2(
        answering.question.startsWith(QLatin1String("An update of 2 cameras did not finish (")),
        qPrintable(answering.question));
    QVERIFY2(
        answering.question.endsWith(QLatin1String("): 1 interrupted, 1 not started. Resume it?")),
        qPrintable(answering.question));
    QCOMPARE(QFile::exists(batchRecordPath(folder)), recordKept);
    auto* batch = window.findChild<BatchWindow*>(QStringLiteral("batchWindow"));
    QCOMPARE(batch != nullptr, windowOpens);
    // The Later and Discard rows end here.
    if (!batch) {
        return;
    }
    auto* table = batch->findChild<QTableWidget*>(QStringLiteral("camerasTable"));
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("127.0.0.2 (camera-1)"));
    QCOMPARE(table->item(0, 2)->text(), kInterrupted);
    QCOMPARE(table->item(1, 2)->text(), QString());
    QCOMPARE(batch->findChild<QLineEdit*>(QStringLiteral("portEdit"))->text(),
             QString::number(port));
    QCOMPARE(batch->findChild<QLineEdit*>(QStringLiteral("userEdit"))->text(),
             QStringLiteral("admin"));
    auto* packageEdit = batch->findChild<QLineEdit*>(QStringLiteral("webuiPackageEdit"));
    auto* summary = batch->findChild<QLabel*>(QStringLiteral("summaryLabel"));
    auto* start = batch->findChild<QPushButton*>(QStringLiteral("startButton"));
    if (changePackage) {
        // The verdict on the package comes after the window is open, hence the polling. Then the
        // field must be empty and Start disabled, so the batch can't go on with other bytes.
        QTRY_VERIFY_WITH_TIMEOUT(
            summary->text().contains(QLatin1String("is not the one the batch began with")), 10000);
        QVERIFY(packageEdit->text().isEmpty());
        QVERIFY(!start->isEnabled());
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(packageEdit->text(), package, 10000);
    // The record holds no password, so it has to be typed again before Start.
    batch->findChild<QLineEdit*>(QStringLiteral("passwordEdit"))->setText(kPassword);
    QVERIFY(start->isEnabled());
    start->click();
    // The interrupted camera is queued again and goes first.
    QTRY_VERIFY_WITH_TIMEOUT(table->item(0, 2)->text() != kInterrupted, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(table->item(0, 2)->text().startsWith(QLatin1String("Sending")), 30000);
    // Read while the first camera is being sent to, so this is the record as the resumed batch
    // keeps it.
    const QByteArray rewritten = readBytes(batchRecordPath(folder));
    QVERIFY(!rewritten.contains(kPassword.toUtf8()));
    // Still the batch that began before the window was killed.
    QCOMPARE(parseRecord(rewritten).record.began, parseRecord(record).record.began);
    // The slow camera is still taking its package; the batch is ended before the window and the
    // state folder are destroyed.
    batch->batchRun().endAll();
}

void ResumeTest::bothSeries_data() {
    QTest::addColumn<bool>("firmwareChanged");
    QTest::newRow("both packages as they were") << false;
    QTest::newRow("the firmware changed") << true;
}

// A batch of both series: each package field is checked against its own package.
void ResumeTest::bothSeries() {
    QFETCH(bool, firmwareChanged);
    QTemporaryDir state;
    QVERIFY(state.isValid());
    const QString folder = state.filePath(QStringLiteral("ipcamera"));
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner));
    QVERIFY(writeBytes(package, packageBytes));
    const QString firmware = state.filePath(QStringLiteral("firmware.pkg"));
    QVERIFY(writeBytes(firmware, QByteArray(4096, 'f')));
    // The killed batch had one package, so a second series is added to its parsed record and the
    // result written back through recordBytes().
    BatchRecord both = parseRecord(record).record;
    BatchRow hd;
    // No simulated camera listens on this address; none is needed, as this test doesn't press
    // Start.
    hd.camera = {QStringLiteral("127.0.0.4"), series::Id::Hd, QStringLiteral("lo"), {}};
    both.rows << hd;
    // The hash is taken from the first content, before the file may be changed below.
    both.packages << RecordedPackage{series::Id::Hd, firmware, hashPackage(firmware).sha256};
    QVERIFY(!both.packages.last().sha256.isEmpty());
    QVERIFY(writeBytes(batchRecordPath(folder), recordBytes(both)));
    if (firmwareChanged) {
        // As long as before, 4096 bytes, but with another content: a comparison of sizes alone
        // would miss it.
        QVERIFY(writeBytes(firmware, QByteArray(4096, 'g')));
    }
    const VariableOverride stateHome("XDG_STATE_HOME", QFile::encodeName(state.path()));

    IPCamera window;
    window.show();
    Answer answering(QStringLiteral("Resume"));
    window.offerUnfinishedBatch();
    // The added row, with its phase left at the default, counts as not started: 1 and 1 become 1
    // and 2.
    QVERIFY2(
        answering.question.endsWith(QLatin1String("): 1 interrupted, 2 not started. Resume it?")),
        qPrintable(answering.question));
    auto* batch = window.findChild<BatchWindow*>(QStringLiteral("batchWindow"));
    QVERIFY(batch);
    auto* webui = batch->findChild<QLineEdit*>(QStringLiteral("webuiPackageEdit"));
    auto* firmwareEdit = batch->findChild<QLineEdit*>(QStringLiteral("firmwarePackageEdit"));
    auto* summary = batch->findChild<QLabel*>(QStringLiteral("summaryLabel"));
    QTRY_COMPARE_WITH_TIMEOUT(webui->text(), package, 10000);
    // Waits until no package is being read any more; before that, an empty firmware field could
    // just mean that its check has not ended.
    QTRY_VERIFY_WITH_TIMEOUT(!summary->text().contains(QLatin1String("Reading the package")),
                             10000);
    QCOMPARE(firmwareEdit->text(), firmwareChanged ? QString() : firmware);
    QCOMPARE(summary->text().contains(firmware + QLatin1String(" is not the one the batch began")),
             firmwareChanged);
}

// Runs after initTestCase(), so record is filled by now. The first row keeps a third of it, which
// ends in the middle; the second is complete JSON with a format that is not ours.
void ResumeTest::unusableRecordPassedOver_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("line");
    QTest::newRow("torn") << record.left(record.size() / 3) << "cut short";
    QTest::newRow("foreign") << QByteArray(R"({"format": "another program's"})") << "not ours";
}

void ResumeTest::unusableRecordPassedOver() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, line);
    QTemporaryDir state;
    QVERIFY(state.isValid());
    const QString folder = state.filePath(QStringLiteral("ipcamera"));
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner));
    QVERIFY(writeBytes(batchRecordPath(folder), bytes));
    const VariableOverride stateHome("XDG_STATE_HOME", QFile::encodeName(state.path()));
    IPCamera window;
    window.show();
    DebugCapture debug;
    // Would close a box that opens against expectation, so that the call below returns and the
    // test fails on the collected text instead of hanging.
    ModalCloser closer;
    window.offerUnfinishedBatch();
    QVERIFY(closer.texts.isEmpty());
    QVERIFY(!window.findChild<BatchWindow*>(QStringLiteral("batchWindow")));
    const QString said = debug.lines().join(QLatin1Char('\n'));
    // The user sees no box, so the reason has to be in the debug output.
    QVERIFY2(said.contains(QStringLiteral("[Tarnwick] batch record passed over, ") + line),
             qPrintable(said));
    // Left as it is: it may be another program's.
    QVERIFY(QFile::exists(batchRecordPath(folder)));
}

QTEST_MAIN(ResumeTest)
#include "resume_test.moc"
