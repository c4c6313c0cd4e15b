// The batch window: real uploads to camera-sim on loop-back addresses 127.0.0.2 ... on one
// port, stand-ins for the uploader where only the process matters, the keyboard and the screen
// reader's texts.
#include "application.h"
#include "batchreport.h"
#include "batchwindow.h"
#include "camerakey.h"
#include "guitestsupport.h"
#include "ipcamera.h"
#include "journal.h"
#include "uploadercopy.h"
#include "uploadresult.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <vector>

namespace {

QString loopback(int n) {
    return QStringLiteral("127.0.0.%1").arg(n);
}

QList<BatchCamera> vgaCameras(int first, int count) {
    QList<BatchCamera> cameras;
    for (int i = 0; i < count; ++i) {
        cameras << BatchCamera{loopback(first + i), series::Id::Vga, QStringLiteral("lo"),
                               QString()};
    }
    return cameras;
}

// camera-sim processes, one per loop-back address, all on the port the first one was given.
class SimulatedCameras {
public:
    explicit SimulatedCameras(const QString& folder) : folder(folder) {}
    // Runs also when a QVERIFY leaves the test early, so no simulator outlives its test and keeps
    // the port.
    ~SimulatedCameras() {
        for (auto& process : processes) {
            stopProcess(*process);
        }
    }

    // One camera per password, at 127.0.0.2, 127.0.0.3, ...; false when one did not start.
    // Each goes away after its upload; the one whose index is `neverBack` stays away. The
    // others stay away for two seconds: with one connect a second, a shorter time can fall
    // between two of the uploader's connects on a loaded machine, and it never sees them go.
    bool start(const QStringList& passwords, int neverBack = -1) {
        for (int i = 0; i < passwords.size(); ++i) {
            const QString store = QDir(folder).filePath(QStringLiteral("store-%1").arg(i));
            static int made = 0;
            const QString ready = QDir(folder).filePath(QStringLiteral("ready-%1").arg(++made));
            const QString log = QDir(folder).filePath(QStringLiteral("connections-%1").arg(made));
            logs << log;
            auto process = std::make_unique<QProcess>();
            process->setProgram(QStringLiteral(CAMERA_SIM));
            process->setArguments({"--listen", loopback(2 + i), "--port", QString::number(port),
                                   "--series", "both", "--user", "admin", "--password",
                                   passwords.at(i), "--restart-after", "0", "--down",
                                   i == neverBack ? QStringLiteral("never") : QStringLiteral("2"),
                                   "--ready-file", ready, "--connection-log", log});
            if (storing && QDir().mkpath(store)) {
                process->setArguments(process->arguments() << "--store" << store);
                stores << store;
            }
            process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process->start();
            if (!process->waitForStarted(10000)) {
                return false;
            }
            processes.push_back(std::move(process));
            QDeadlineTimer deadline(15000);
            while (!readFile(ready).endsWith('\n') && !deadline.hasExpired()) {
                QTest::qWait(10);
            }
            if (!readFile(ready).endsWith('\n')) {
                return false;
            }
            port = quint16(readFile(ready).trimmed().toUInt());
        }
        return port != 0;
    }

    // The most cameras that had a connection open at one time, merged by time from every
    // camera's own record; -1 when a record cannot be read.
    int mostCamerasConnected() const {
        struct Event {
            qint64 ms;
            int camera;
            int delta;
        };
        QList<Event> events;
        for (int camera = 0; camera < logs.size(); ++camera) {
            const QByteArray text = readFile(logs.at(camera));
            // A record line has three parts, with open or close first and the time in milliseconds
            // second. A line with another number of parts is passed over, such as the empty rest
            // after the last line feed.
            for (const QByteArray& line : text.split('\n')) {
                const QList<QByteArray> parts = line.split(' ');
                if (parts.size() != 3) {
                    continue;
                }
                bool ok = false;
                const qint64 ms = parts.at(1).toLongLong(&ok);
                if (!ok || (parts.at(0) != "open" && parts.at(0) != "close")) {
                    return -1;
                }
                events.append({ms, camera, parts.at(0) == "open" ? 1 : -1});
            }
        }
        // Within one millisecond a close counts first: the two cannot be told apart.
        std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
            // A close has delta -1 and so sorts before an open with +1 at the same time. If one
            // camera closes at 500 ms and another opens at 500 ms, they count as one after the
            // other and not as two together.
            return a.ms != b.ms ? a.ms < b.ms : a.delta < b.delta;
        });
        QList<int> open(logs.size(), 0);
        int connected = 0;
        int most = 0;
        for (const Event& event : events) {
            // A camera counts once, however many connections it has open; only a change between
            // none and some moves the total. If camera 0 opens twice and then camera 1 opens once,
            // the total goes 1, 1, 2.
            const bool before = open[event.camera] > 0;
            open[event.camera] += event.delta;
            connected += (open[event.camera] > 0 ? 1 : 0) - (before ? 1 : 0);
            most = qMax(most, connected);
        }
        return most;
    }

    // Whether any camera had a connection; false also when a record cannot be read.
    bool anyConnection() const {
        for (const QString& log : logs) {
            if (!QFile::exists(log) || !readFile(log).trimmed().isEmpty()) {
                return true;
            }
        }
        return false;
    }

    // The packages camera `n` stored, in the order it took them.
    QList<QByteArray> stored(int n) const {
        QList<QByteArray> packages;
        if (n >= stores.size()) {
            return packages;
        }
        for (int request = 1; request < 100; ++request) {
            const QString file =
                QDir(stores.at(n)).filePath(QStringLiteral("package-%1").arg(request));
            if (QFile::exists(file)) {
                packages << readFile(file);
            }
        }
        return packages;
    }

    quint16 port = 0;
    // Each camera keeps what it was sent; set before start.
    bool storing = false;

private:
    QString folder;
    QStringList logs;
    QStringList stores;
    std::vector<std::unique_ptr<QProcess>> processes;
};

// Listeners that take the port check, on 127.0.0.2, ... and one port; a stand-in uploader
// does the rest.
class Listeners {
public:
    // The first server listens on port 0, for which the system picks a free port; the others must
    // then get the same port on their own addresses. The result is false as soon as one of them
    // cannot.
    bool listen(int count) {
        for (int i = 0; i < count; ++i) {
            auto server = std::make_unique<QTcpServer>();
            if (!server->listen(QHostAddress(loopback(2 + i)), port)) {
                return false;
            }
            port = server->serverPort();
            servers.push_back(std::move(server));
        }
        return true;
    }
    quint16 port = 0;

private:
    std::vector<std::unique_ptr<QTcpServer>> servers;
};

// Searches all levels below the window for an object with this name and this type. The result is
// null when either differs, and the callers use it unchecked, so a renamed widget has to be
// renamed here too.
template <typename Widget> Widget* child(QWidget& window, const char* name) {
    return window.findChild<Widget*>(QLatin1String(name));
}

// A cell without an item gives an empty text, so that a comparison fails with a message instead of
// the test crashing.
QString cell(QWidget& window, int row, int column) {
    QTableWidgetItem* item = child<QTableWidget>(window, "camerasTable")->item(row, column);
    return item ? item->text() : QString();
}

QString summaryOf(QWidget& window) {
    return child<QLabel>(window, "summaryLabel")->text();
}

// The package goes into the field of `kind`'s series.
void fill(QWidget& window, quint16 port, const QString& password, const QString& package,
          series::Id kind = series::Id::Vga) {
    child<QLineEdit>(window, "portEdit")->setText(QString::number(port));
    child<QLineEdit>(window, "userEdit")->setText(QStringLiteral("admin"));
    child<QLineEdit>(window, "passwordEdit")->setText(password);
    child<QLineEdit>(window, kind == series::Id::Vga ? "webuiPackageEdit" : "firmwarePackageEdit")
        ->setText(package);
}

// Finds only processes that have the window among their parents, at any depth. One that is still
// starting counts as running.
int runningProcesses(QWidget& window) {
    int n = 0;
    for (QProcess* process : window.findChildren<QProcess*>()) {
        n += process->state() != QProcess::NotRunning ? 1 : 0;
    }
    return n;
}

// Answers the next modal box with `button` and keeps its text.
class BoxAnswer : public QObject {
public:
    explicit BoxAnswer(QMessageBox::StandardButton button) : button(button) {
        // The timer fires inside the box's own event loop, so this object must be made before the
        // call that opens the box: that call does not return until poll() has clicked. With this
        // object as the context, a timer still waiting is dropped when the object goes.
        QTimer::singleShot(0, this, [this] { poll(); });
    }
    QString text;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;

private:
    void poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Looks again every 10 ms and gives up after 500 looks, about five seconds. The text then
        // stays empty, which the tests check to learn whether a box came at all.
        if (!box && ++polls < 500) {
            QTimer::singleShot(10, this, [this] { poll(); });
            return;
        }
        if (box) {
            // Text and default button are read before the click, because the click ends the box
            // and it may be gone afterwards.
            text = box->text();
            defaultButton = box->standardButton(box->defaultButton());
            box->button(button)->click();
        }
    }
    QMessageBox::StandardButton button;
    int polls = 0;
};

// The seconds depend on the load of the machine, so the tests check the form of the text and not
// the number.
const QRegularExpression backPattern(QStringLiteral("^Back after [0-9]+ s$"));

} // namespace

class BatchWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void realUploadsCapAndReport();
    void alreadyUpdatedUnlessSentAgain();
    void journalNotWritten();
    void macKeysTheJournal();
    void firstCameraNotBack();
    void suggestedAtOnce();
    void refusedBeforeAnyByte_data();
    void refusedBeforeAnyByte();
    void startCheckBeforeEveryStart();
    void commandLineEscaped();
    void stopThenClose();
    void failureTexts_data();
    void failureTexts();
    void fromTheMainWindow();
    void copyRemovedMidBatch();
    void fieldsComplete_data();
    void fieldsComplete();
    void closeQuestion_data();
    void closeQuestion();
    void keyboardAndReader();
    void bothSeriesInOneBatch();
    void addedToARunningBatch();
    void sortedOrderIsStartOrder();
    void removeFromTheBatch();
    void watchField();
    void unsavedResultsQuestion();
    void progressInTheRow();

private:
    QTemporaryDir work;
    QString package;
};

void BatchWindowTest::initTestCase() {
    prepareApplication();
    // A camera that never comes back would hold a test for the uploader's ten minutes; one that
    // does is back after about three seconds, and a loaded machine gets three more.
    qputenv("IPCAMERA_WATCH_SECONDS", "6");
    QVERIFY(work.isValid());
    package = work.filePath(QStringLiteral("webui.bin"));
    // The array starts uninitialized, and the loop sets every byte. The values wrap at 256: byte
    // 36 is 255 and byte 37 is 6. As 7 is odd, every byte value occurs, line ends and zero
    // included.
    QByteArray bytes(65536, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i) {
        bytes[i] = char(i * 7 + 3);
    }
    QVERIFY(writeFile(package, bytes));
    QTcpServer probe;
    if (!probe.listen(QHostAddress(loopback(2)), 0)) {
        QSKIP("no loop-back address 127.0.0.2 here");
    }
}

void BatchWindowTest::realUploadsCapAndReport() {
    SimulatedCameras sims(work.path());
    QVERIFY(sims.start({"secret", "secret", "other", "secret", "secret"}, 4));
    DebugCapture debug;
    // 127.0.0.7 has no camera: not reachable, sent nothing.
    BatchWindow window(vgaCameras(2, 6), {QString::number(sims.port), "admin", "secret"},
                       QStringLiteral(UPLOADER_PROGRAM), {});
    window.show();
    QCOMPARE(child<QLineEdit>(window, "passwordEdit")->text(), QStringLiteral("secret"));
    fill(window, sims.port, "secret", package);
    child<QSpinBox>(window, "atOnceBox")->setValue(2);
    child<QCheckBox>(window, "oneFirstBox")->setChecked(false);

    int mostActive = 0;
    int mostProcesses = 0;
    connect(&window.batchRun(), &BatchRun::rowChanged, this, [&] {
        mostActive = qMax(mostActive, window.batchRun().queue().activeCount());
        mostProcesses = qMax(mostProcesses, runningProcesses(window));
    });
    child<QPushButton>(window, "startButton")->click();
    QVERIFY(summaryOf(window).startsWith(QStringLiteral("Updating: ")));
    QVERIFY(!child<QPushButton>(window, "startButton")->isEnabled());
    QVERIFY(child<QLineEdit>(window, "passwordEdit")->isReadOnly());
    QTRY_VERIFY_WITH_TIMEOUT(!window.batchRun().busy(), 60000);

    QStringList outcomes; // every row's, to tell which one a wrong summary comes from
    for (int row = 0; row < 6; ++row) {
        outcomes << cell(window, row, 2);
    }
    QVERIFY2(summaryOf(window) == QStringLiteral("3 of 6 back, 2 failed, 1 not reachable"),
             qPrintable(summaryOf(window) + QStringLiteral(": ") + outcomes.join(" | ")));
    for (int row : {0, 1, 3}) {
        QVERIFY2(backPattern.match(cell(window, row, 2)).hasMatch(),
                 qPrintable(cell(window, row, 2)));
    }
    QCOMPARE(cell(window, 2, 2), QStringLiteral("Wrong user name or password"));
    QCOMPARE(cell(window, 4, 2), QStringLiteral("The camera did not come back"));
    QCOMPARE(cell(window, 5, 2), QStringLiteral("Not reachable"));
    QCOMPARE(mostActive, 2);
    // Measured at the cameras: never more than "At once" of them had a connection open.
    const int atCameras = sims.mostCamerasConnected();
    QVERIFY2(atCameras >= 1 && atCameras <= 2, qPrintable(QString::number(atCameras)));
    QVERIFY(mostProcesses <= 2);
    QVERIFY(mostProcesses >= 1);

    // The selected row's output is that camera's own.
    auto* table = child<QTableWidget>(window, "camerasTable");
    table->setCurrentCell(2, 0);
    const auto* output = child<QListWidget>(window, "outputList");
    QVERIFY(
        !output->findItems(QStringLiteral("ERROR: Wrong username or password"), Qt::MatchExactly)
             .isEmpty());

    // Every line of the run names its camera; none holds the password.
    const QStringList lines = debug.lines();
    int batchLines = 0;
    for (const QString& line : lines) {
        QVERIFY2(!line.contains(QStringLiteral("secret")), qPrintable(line));
        if (line.contains(QStringLiteral("Running")) || line.contains(QStringLiteral("-i "))) {
            ++batchLines;
            QVERIFY2(line.contains(QRegularExpression(QStringLiteral("\"127\\.0\\.0\\.[2-7]\""))),
                     qPrintable(line));
        }
    }
    QVERIFY(batchLines >= 8);

    // The report, checked against the package file.
    const QString reportPath = work.filePath(QStringLiteral("report.csv"));
    const ReportSave saved = saveReport(reportPath, window.batchRun().reportRows());
    QVERIFY2(saved.ok(), qPrintable(reportSaveMessage(saved, reportPath)));
    const QByteArray report = readFile(reportPath);
    QVERIFY(!report.contains("secret"));
    const QList<QByteArray> reportLines = report.split('\n');
    QCOMPARE(reportLines.size(), 8); // header, six cameras, the empty rest after the last CRLF
    const QByteArray sha =
        QCryptographicHash::hash(readFile(package), QCryptographicHash::Sha256).toHex();
    const QList<QByteArray> first = reportLines.at(1).trimmed().split(',');
    QCOMPARE(first.size(), 14);
    QCOMPARE(first.at(12), QByteArray("1"));
    // Loop-back cameras are on no link: the neighbour table knows no MAC for them.
    QCOMPARE(first.at(13), QByteArray());
    QCOMPARE(first.at(0), QByteArray("127.0.0.2"));
    QCOMPARE(first.at(2), QByteArray("VGA"));
    QCOMPARE(first.at(3), QByteArray("webui.bin"));
    QCOMPARE(first.at(4), QByteArray("65536"));
    QCOMPARE(first.at(5), sha);
    QVERIFY2(first.at(8).startsWith("Back after "), first.at(8).constData());
    QCOMPARE(first.at(9), QByteArray("back"));
    QCOMPARE(first.at(10), QByteArray("0"));
    QVERIFY(!first.at(11).isEmpty());
    const QList<QByteArray> wrong = reportLines.at(3).trimmed().split(',');
    QCOMPARE(wrong.at(8), QByteArray("Wrong user name or password"));
    QCOMPARE(wrong.at(9), QByteArray("wrong-password"));
    QCOMPARE(wrong.at(10), QByteArray("246"));
    QCOMPARE(wrong.at(11), QByteArray());
    const QList<QByteArray> gone = reportLines.at(5).trimmed().split(',');
    QCOMPARE(gone.at(8), QByteArray("The camera did not come back"));
    QCOMPARE(gone.at(9), QByteArray("not-back"));
    QCOMPARE(gone.at(10), QByteArray("247"));
    QCOMPARE(gone.at(11), QByteArray());
    const QList<QByteArray> unreachable = reportLines.at(6).trimmed().split(',');
    // Nothing listens on 127.0.0.7: its port refused the connection, and the report says so.
    const QByteArray refused =
        "Not reachable: port " + QByteArray::number(sims.port) + " refused the connection";
    QCOMPARE(unreachable.at(8), refused);
    QCOMPARE(unreachable.at(9), QByteArray("not-reachable"));
    QCOMPARE(unreachable.at(10), QByteArray());
    table->setCurrentCell(5, 0);
    QCOMPARE(output->count(), 2);
    QVERIFY(output->item(0)->text().startsWith(QStringLiteral("Attempt 1 at ")));
    QCOMPARE(output->item(1)->text(), QString::fromLatin1(refused));

    // Retry failed with the corrected password: only the failed and the unreachable run again.
    const QString backBefore = cell(window, 0, 2);
    QVERIFY(child<QPushButton>(window, "retryButton")->isEnabled());
    child<QLineEdit>(window, "passwordEdit")->setText(QStringLiteral("other"));
    child<QPushButton>(window, "retryButton")->click();
    QCOMPARE(cell(window, 0, 2), backBefore);
    QTRY_VERIFY_WITH_TIMEOUT(!window.batchRun().busy(), 30000);
    QVERIFY2(QRegularExpression(QStringLiteral("^Back after [0-9]+ s \\(attempt 2\\)$"))
                 .match(cell(window, 2, 2))
                 .hasMatch(),
             qPrintable(cell(window, 2, 2)));
    // The camera that never came back is still away: the check finds nobody there.
    QCOMPARE(cell(window, 4, 2), QStringLiteral("Failed twice: Not reachable"));
    QCOMPARE(cell(window, 5, 2), QStringLiteral("Failed twice: Not reachable"));
    QCOMPARE(summaryOf(window), QStringLiteral("4 of 6 back, 2 not reachable"));

    // Each attempt keeps its lines, begun by its heading, and its line of the report.
    table->setCurrentCell(4, 0);
    QStringList headings;
    for (int i = 0; i < output->count(); ++i) {
        if (output->item(i)->text().startsWith(QStringLiteral("Attempt "))) {
            headings << output->item(i)->text().section(QLatin1Char(' '), 0, 1);
        }
    }
    QCOMPARE(headings, (QStringList{"Attempt 1", "Attempt 2"}));
    QVERIFY(window.batchRun().output(4).join(QLatin1Char('\n')).contains("did not come back"));
    QList<QList<QByteArray>> attempts;
    const QByteArray again = reportCsv(window.batchRun().reportRows());
    for (const QByteArray& line : again.split('\n').mid(1)) {
        if (line.startsWith("127.0.0.6,")) {
            attempts << line.trimmed().split(',');
        }
    }
    QCOMPARE(attempts.size(), 2);
    QCOMPARE(attempts.at(0).at(9), QByteArray("not-back"));
    QCOMPARE(attempts.at(0).at(12), QByteArray("1"));
    QCOMPARE(attempts.at(1).at(9), QByteArray("not-reachable"));
    QCOMPARE(attempts.at(1).at(12), QByteArray("2"));
    QCOMPARE(again.count('\n'), 1 + 6 + 3);
}

void BatchWindowTest::init() {
    // Each test's batches keep a journal of their own, which no earlier run has written.
    static int tests = 0;
    qputenv("XDG_STATE_HOME",
            QFile::encodeName(work.filePath(QStringLiteral("state-%1").arg(++tests))));
}

// A camera the journal shows back with this package is sent nothing, unless the box says so; a
// camera that failed is tried again.
void BatchWindowTest::alreadyUpdatedUnlessSentAgain() {
    SimulatedCameras sims(work.path());
    QVERIFY(sims.start({"secret", "other"}));
    const auto runBatch = [&](BatchWindow& window, bool sendAgain) {
        fill(window, sims.port, "secret", package);
        child<QSpinBox>(window, "atOnceBox")->setValue(2);
        child<QCheckBox>(window, "oneFirstBox")->setChecked(false);
        auto* force = child<QCheckBox>(window, "forceBox");
        QVERIFY(!force->isChecked());
        force->setChecked(sendAgain);
        child<QPushButton>(window, "startButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window.batchRun().busy(), 30000);
    };
    const auto uploadsTo = [](const DebugCapture& debug, const QString& address) {
        int count = 0;
        for (const QString& line : debug.lines()) {
            count += line.contains(QStringLiteral("-i ") + address + QLatin1Char(' ')) ? 1 : 0;
        }
        return count;
    };
    {
        BatchWindow first(vgaCameras(2, 2), {}, QStringLiteral(UPLOADER_PROGRAM), {});
        runBatch(first, false);
        QVERIFY2(backPattern.match(cell(first, 0, 2)).hasMatch(), qPrintable(cell(first, 0, 2)));
        QCOMPARE(cell(first, 1, 2), QStringLiteral("Wrong user name or password"));
    }

    DebugCapture debug;
    BatchWindow second(vgaCameras(2, 2), {}, QStringLiteral(UPLOADER_PROGRAM), {});
    runBatch(second, false);
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    QCOMPARE(cell(second, 0, 2), QStringLiteral("Already updated on ") + today);
    QCOMPARE(cell(second, 1, 2), QStringLiteral("Wrong user name or password"));
    QCOMPARE(summaryOf(second), QStringLiteral("0 of 2 back, 1 already updated, 1 failed"));
    QCOMPARE(uploadsTo(debug, loopback(2)), 0);
    QCOMPARE(uploadsTo(debug, loopback(3)), 1);
    const QList<ReportRow> report = second.batchRun().reportRows();
    QCOMPARE(report.at(0).outcome, QStringLiteral("already-updated"));
    QCOMPARE(report.at(0).exitStatus, std::nullopt);
    QVERIFY(second.batchRun().output(0).last().contains(QStringLiteral("nothing was sent")));
    // No MAC for a camera on loop-back: the row's tooltip is empty.
    QCOMPARE(child<QTableWidget>(second, "camerasTable")->item(0, 0)->toolTip(), QString());

    BatchWindow third(vgaCameras(2, 1), {}, QStringLiteral(UPLOADER_PROGRAM), {});
    runBatch(third, true);
    QVERIFY2(backPattern.match(cell(third, 0, 2)).hasMatch(), qPrintable(cell(third, 0, 2)));
    QCOMPARE(uploadsTo(debug, loopback(2)), 1);
}

// Where the neighbour table knows the camera's MAC, the journal knows the camera by it: at
// another address (a new DHCP lease) it still has the package.
void BatchWindowTest::macKeysTheJournal() {
    SimulatedCameras sims(work.path());
    QVERIFY(sims.start({"secret", "secret"}));
    const QString mac = QStringLiteral("02:00:c6:12:00:05");
    const auto runAt = [&](BatchWindow& window, const QString& address) {
        window.batchRun().setNeighbourTable([address, mac] {
            return QList<Neighbour>{{address, mac, QStringLiteral("lo")}};
        });
        fill(window, sims.port, "secret", package);
        child<QPushButton>(window, "startButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window.batchRun().busy(), 30000);
    };
    BatchWindow first(vgaCameras(2, 1), {}, QStringLiteral(UPLOADER_PROGRAM), {});
    runAt(first, loopback(2));
    QVERIFY2(backPattern.match(cell(first, 0, 2)).hasMatch(), qPrintable(cell(first, 0, 2)));
    QCOMPARE(child<QTableWidget>(first, "camerasTable")->item(0, 0)->toolTip(),
             QStringLiteral("MAC ") + mac);
    QCOMPARE(first.batchRun().reportRows().at(0).mac, mac);
    const QByteArray journal = readFile(journalFolder() + QStringLiteral("/journal.jsonl"));
    QCOMPARE(journal.count("\"key\":\"" + mac.toLatin1() + '"'), 2);
    QVERIFY(!journal.contains("secret"));

    DebugCapture debug;
    BatchWindow second(vgaCameras(3, 1), {}, QStringLiteral(UPLOADER_PROGRAM), {});
    runAt(second, loopback(3));
    QVERIFY2(cell(second, 0, 2).startsWith(QStringLiteral("Already updated on ")),
             qPrintable(cell(second, 0, 2)));
    for (const QString& line : debug.lines()) {
        QVERIFY2(!line.contains(QStringLiteral("-i ")), qPrintable(line));
    }
}

// A journal that cannot be written is said once, under the summary, and the batch goes on.
void BatchWindowTest::journalNotWritten() {
    const QString state = QString::fromLocal8Bit(qgetenv("XDG_STATE_HOME"));
    QVERIFY(QDir().mkpath(state));
    // A file where the journal's folder would go.
    QVERIFY(writeFile(state + QStringLiteral("/ipcamera"), "x"));
    SimulatedCameras sims(work.path());
    QVERIFY(sims.start({"secret", "secret"}));
    DebugCapture debug;
    BatchWindow window(vgaCameras(2, 2), {}, QStringLiteral(UPLOADER_PROGRAM), {});
    fill(window, sims.port, "secret", package);
    child<QCheckBox>(window, "oneFirstBox")->setChecked(false);
    child<QPushButton>(window, "startButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!window.batchRun().busy(), 30000);
    for (int row : {0, 1}) {
        QVERIFY2(backPattern.match(cell(window, row, 2)).hasMatch(),
                 qPrintable(cell(window, row, 2)));
    }
    const QString problem = window.batchRun().journalProblem();
    QVERIFY2(problem.contains(QStringLiteral("is not a folder")), qPrintable(problem));
    QCOMPARE(summaryOf(window), QStringLiteral("2 of 2 back\n") + problem);
    int said = 0;
    for (const QString& line : debug.lines()) {
        said += line.contains(QStringLiteral("The journal ")) ? 1 : 0;
    }
    QCOMPARE(said, 1);
}

void BatchWindowTest::firstCameraNotBack() {
    SimulatedCameras sims(work.path());
    QVERIFY(sims.start({"other", "secret", "secret"}));
    BatchWindow window(vgaCameras(2, 3), {}, QStringLiteral(UPLOADER_PROGRAM), {});
    fill(window, sims.port, "secret", package);
    child<QSpinBox>(window, "atOnceBox")->setValue(4);
    QVERIFY(child<QCheckBox>(window, "oneFirstBox")->isChecked());
    int mostActive = 0;
    connect(&window.batchRun(), &BatchRun::rowChanged, this,
            [&] { mostActive = qMax(mostActive, window.batchRun().queue().activeCount()); });
    child<QPushButton>(window, "startButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!window.batchRun().busy(), 30000);
    QCOMPARE(mostActive, 1);
    QCOMPARE(cell(window, 0, 2), QStringLiteral("Wrong user name or password"));
    for (int row : {1, 2}) {
        QCOMPARE(cell(window, row, 2), QStringLiteral("Not started"));
        QVERIFY(!window.batchRun().queue().rows().at(row).started.isValid());
    }
    QCOMPARE(summaryOf(window),
             QStringLiteral("The first camera did not come back: no others were started"));
}

// A VGA package for HD cameras, or a user name that the uploader would read as its help: the
// window names the field, keeps "Start" off, and a start all the same sends nothing.
void BatchWindowTest::refusedBeforeAnyByte_data() {
    QTest::addColumn<series::Id>("camerasSeries");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("packageName");
    QTest::addColumn<QString>("reason");
    QTest::newRow("VGA package for HD cameras")
        << series::Id::Hd << "admin"
        << "site-webui.bin"
        << "The field \"Firmware package (.pkg)\": the package \"site-webui.bin\" is no package "
           "for a camera of the HD series, which takes .pkg files";
    QTest::newRow("user -hans") << series::Id::Vga << "-hans"
                                << "webui.bin"
                                << "The field \"Admin\" begins with \"-\", which the uploader "
                                   "reads as an option";
}

void BatchWindowTest::refusedBeforeAnyByte() {
    QFETCH(series::Id, camerasSeries);
    QFETCH(QString, user);
    QFETCH(QString, packageName);
    QFETCH(QString, reason);
    const QString refusedPackage = work.filePath(packageName);
    QVERIFY(writeFile(refusedPackage, QByteArray(4096, 'w')));
    SimulatedCameras sims(work.path());
    QVERIFY(sims.start({"secret", "secret"}));
    QList<BatchCamera> cameras = vgaCameras(2, 2);
    for (BatchCamera& camera : cameras) {
        camera.series = camerasSeries;
    }
    DebugCapture debug;
    BatchWindow window(cameras, {}, QStringLiteral(UPLOADER_PROGRAM), {});
    window.show();
    fill(window, sims.port, "secret", refusedPackage, camerasSeries);
    child<QLineEdit>(window, "userEdit")->setText(user);
    child<QCheckBox>(window, "oneFirstBox")->setChecked(false);
    auto* start = child<QPushButton>(window, "startButton");
    QVERIFY(!start->isEnabled());
    QCOMPARE(start->accessibleDescription(), reason);
    QCOMPARE(summaryOf(window), QStringLiteral("2 cameras to update\n") + reason);

    // As a program would start it, past the disabled button.
    BatchSettings settings;
    settings.port = QString::number(sims.port);
    settings.user = user;
    settings.password = QStringLiteral("secret");
    settings.packageFile = refusedPackage;
    settings.atOnce = 2;
    settings.oneFirst = false;
    window.batchRun().start(settings);
    // Refused as each camera's turn comes, once the package is hashed.
    QTRY_VERIFY_WITH_TIMEOUT(!window.batchRun().busy(), 10000);
    const QString item =
        QStringLiteral("ERROR: ") + reason + QStringLiteral("; nothing was started");
    for (int row = 0; row < 2; ++row) {
        QCOMPARE(cell(window, row, 2), QStringLiteral("Refused before sending"));
        const QStringList output = window.batchRun().output(row);
        QCOMPARE(output.size(), 2);
        QVERIFY2(output.at(0).startsWith(QStringLiteral("Attempt 1 at ")),
                 qPrintable(output.at(0)));
        QCOMPARE(output.at(1), item);
        QCOMPARE(window.batchRun().reportRows().at(row).outcome, QStringLiteral("job-refused"));
    }
    QCOMPARE(child<QListWidget>(window, "outputList")->item(1)->text(), item);
    QCOMPARE(summaryOf(window), QStringLiteral("0 of 2 back, 2 refused\n") + reason);
    QCOMPARE(runningProcesses(window), 0);
    QVERIFY(window.findChildren<QProcess*>().isEmpty());
    for (const QString& line : debug.lines()) {
        QVERIFY2(!line.contains(QStringLiteral("-i ")), qPrintable(line));
    }
    // Measured at the cameras: not even the port check reached them.
    QVERIFY(!sims.anyConnection());
}

// Once the first camera is back, the label beside "At once" suggests a value from its upload
// and restart times, with the times as its reason.
void BatchWindowTest::suggestedAtOnce() {
    Listeners listeners;
    QVERIFY(listeners.listen(1));
    HelperFifo fifo;
    QVERIFY(fifo.made());
    BatchWindow window(vgaCameras(2, 1), {}, QStringLiteral(RUNHELPER_WATCH), {});
    fill(window, listeners.port, "secret", package);
    auto* label = child<QLabel>(window, "suggestedAtOnceLabel");
    QVERIFY(label);
    QVERIFY(label->isHidden());

    QDateTime now(QDate(2027, 1, 2), QTime(5, 0));
    window.batchRun().setClock([&now] { return now; });
    // The queue marks the start of sending before the row is drawn: the upload takes 2 s.
    bool sending = false;
    connect(&window.batchRun(), &BatchRun::rowChanged, this, [&](int row) {
        if (!sending && window.batchRun().queue().rows().at(row).phase == BatchPhase::Sending) {
            sending = true;
            now = now.addSecs(2);
        }
    });
    child<QPushButton>(window, "startButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(window.batchRun().queue().rows().at(0).phase == BatchPhase::Restarting,
                             20000);
    QVERIFY(sending);
    QVERIFY(label->isHidden());
    now = now.addSecs(14);
    QVERIFY(fifo.tell("back"));
    QTRY_VERIFY_WITH_TIMEOUT(!window.batchRun().busy(), 20000);

    QCOMPARE(cell(window, 0, 2), QStringLiteral("Back after 7 s"));
    QVERIFY(!label->isHidden());
    QCOMPARE(label->text(), QStringLiteral("Suggested: 8"));
    QCOMPARE(label->accessibleName(), QStringLiteral("Suggested: 8"));
    QCOMPARE(label->accessibleDescription(),
             QStringLiteral("the first camera took 2 s to upload and 14 s to restart"));
    // A package twice as large takes twice as long over the same link.
    const QString larger = work.filePath(QStringLiteral("larger.bin"));
    QVERIFY(writeFile(larger, QByteArray(2 * 65536, 'p')));
    child<QLineEdit>(window, "webuiPackageEdit")->setText(larger);
    QCOMPARE(label->text(), QStringLiteral("Suggested: 5"));
}

void BatchWindowTest::startCheckBeforeEveryStart() {
    Listeners listeners;
    QVERIFY(listeners.listen(3));
    int asked = 0;
    QStringList programs;
    const auto check = [&asked, &programs](const QString& program) -> QString {
        ++asked;
        programs << program;
        return asked == 2 ? QStringLiteral("the copy was changed") : QString();
    };
    BatchWindow window(vgaCameras(2, 3), {}, QStringLiteral(RUNHELPER_PROGRESS), check);
    fill(window, listeners.port, "secret", package);
    child<QCheckBox>(window, "oneFirstBox")->setChecked(false);
    child<QPushButton>(window, "startButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!window.batchRun().busy(), 20000);
    QCOMPARE(asked, 3);
    QCOMPARE(programs, QStringList(3, QStringLiteral(RUNHELPER_PROGRESS)));
    const QList<BatchRow>& rows = window.batchRun().queue().rows();
    QCOMPARE(cell(window, 1, 2), QStringLiteral("The uploader could not be started"));
    QVERIFY(!rows.at(1).exitStatus.has_value());
    // A clean end without the camera seen coming back is no success.
    QCOMPARE(cell(window, 0, 2), QStringLiteral("The camera did not come back"));
    QCOMPARE(rows.at(0).exitStatus, std::optional<int>(0));
}

// A package path with a line feed and ESC: the batch's command line in the log shows them as
// "\xNN", so the path can neither start a forged line nor colour the terminal.
void BatchWindowTest::commandLineEscaped() {
    const QString odd = work.filePath(QStringLiteral("web\n[Tarnwick] forged\x1b[31m.bin"));
    QVERIFY(writeFile(odd, QByteArray(1024, 'w')));
    Listeners listeners;
    QVERIFY(listeners.listen(1));
    DebugCapture debug;
    BatchWindow window(vgaCameras(2, 1), {}, QStringLiteral(RUNHELPER_PROGRESS), {});
    fill(window, listeners.port, "secret", odd);
    child<QPushButton>(window, "startButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!window.batchRun().busy(), 20000);
    bool commandSeen = false;
    for (const QString& line : debug.lines()) {
        QVERIFY2(!line.contains(QLatin1Char('\x1b')), qPrintable(line));
        QVERIFY2(!line.contains(QLatin1Char('\n')), qPrintable(line));
        commandSeen =
            commandSeen || line.contains(QStringLiteral("web\\x0A[Tarnwick] forged\\x1B[31m.bin"));
    }
    QVERIFY2(commandSeen, qPrintable(debug.lines().join(QLatin1Char('\n'))));
}

void BatchWindowTest::stopThenClose() {
    Listeners listeners;
    QVERIFY(listeners.listen(4));
    BatchWindow window(vgaCameras(2, 4), {}, QStringLiteral(RUNHELPER_HANG), {});
    window.show();
    fill(window, listeners.port, "secret", package);
    child<QSpinBox>(window, "atOnceBox")->setValue(2);
    child<QCheckBox>(window, "oneFirstBox")->setChecked(false);
    child<QPushButton>(window, "startButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(runningProcesses(window), 2, 10000);
    QCOMPARE(summaryOf(window), QStringLiteral("Updating: 2 running, 2 queued"));

    auto* stop = child<QPushButton>(window, "stopButton");
    QVERIFY(stop->isEnabled());
    stop->click();
    QCOMPARE(cell(window, 2, 2), QStringLiteral("Not started"));
    QCOMPARE(cell(window, 3, 2), QStringLiteral("Not started"));
    QCOMPARE(summaryOf(window), QStringLiteral("Stopped: 2 still running"));
    QVERIFY(!stop->isEnabled());
    // An uploader that Stop ended would be gone once the deferred deletions have run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(runningProcesses(window), 2);

    {
        BoxAnswer no(QMessageBox::No);
        QVERIFY(!window.close());
        QCOMPARE(no.text, QStringLiteral("2 cameras are being updated. Closing ends their "
                                         "uploads. Close anyway?"));
        QCOMPARE(no.defaultButton, QMessageBox::No);
    }
    QVERIFY(window.isVisible());
    QCOMPARE(runningProcesses(window), 2);
    {
        BoxAnswer yes(QMessageBox::Yes);
        QVERIFY(window.close());
        QVERIFY(!yes.text.isEmpty());
    }
    QCOMPARE(runningProcesses(window), 0);
    QVERIFY(!window.batchRun().queue().busy());
}

void BatchWindowTest::failureTexts_data() {
    QTest::addColumn<bool>("started");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("crashed");
    QTest::addColumn<bool>("back");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::newRow("back") << true << 0 << false << true << "Back after 8 s"
                          << "back";
    QTest::newRow("clean end, not seen back")
        << true << 0 << false << false << "The camera did not come back"
        << "not-back";
    QTest::newRow("wrong account") << true << 246 << false << false << "Wrong user name or password"
                                   << "wrong-password";
    QTest::newRow("refused") << true << 253 << false << false << "Refused by the camera"
                             << "refused-by-camera";
    QTest::newRow("not back") << true << 247 << false << false << "The camera did not come back"
                              << "not-back";
    QTest::newRow("never started")
        << false << 0 << false << false << "The uploader could not be started"
        << "start-failed";
    // SIGINT's number is also the usage status: only the exit status tells the crash.
    QTest::newRow("ended by SIGINT")
        << true << 2 << true << false << "The uploader ended unexpectedly"
        << "ended-unexpectedly";
    QTest::newRow("usage") << true << 2 << false << false << "Missing or wrong parameter"
                           << "usage";
    QTest::newRow("status no outcome has")
        << true << 9 << false << false << "The uploader ended unexpectedly"
        << "ended-unexpectedly";
}

// A run's end as its row holds it: the outcome (a value) and its seconds; the words are made
// from the outcome table.
void BatchWindowTest::failureTexts() {
    QFETCH(bool, started);
    QFETCH(int, exitCode);
    QFETCH(bool, crashed);
    QFETCH(bool, back);
    QFETCH(QString, text);
    QFETCH(QString, name);
    UploadOutcome run;
    run.started = started;
    run.exitCode = exitCode;
    run.exitStatus = crashed ? QProcess::CrashExit : QProcess::NormalExit;
    BatchQueue queue(vgaCameras(2, 1));
    queue.start(1, false);
    const QDateTime t0 = QDateTime::currentDateTime();
    queue.advance(t0);
    queue.checked(0, Reachability::Reachable, t0);
    if (back) {
        run.backSeconds = 8;
        queue.back(0, 8);
    }
    queue.ended(0, started ? std::optional<int>(exitCode) : std::nullopt, outcomeOf(run), t0);
    const BatchRow& row = queue.rows().at(0);
    QVERIFY(row.outcome);
    QCOMPARE(QString::fromLatin1(row.outcome->name.data(), qsizetype(row.outcome->name.size())),
             name);
    QCOMPARE(stateText(row), text);
}

namespace {

discovery::FoundCamera found(int n, discovery::ExchangeKind kind, const QString& name = {}) {
    return {loopback(n), kind, QStringLiteral("lo"), name};
}

// The main window's fields the batch window takes.
void fillMain(QWidget& window, quint16 port) {
    child<QLineEdit>(window, "portEdit")->setText(QString::number(port));
    child<QLineEdit>(window, "userEdit")->setText(QStringLiteral("admin"));
    child<QLineEdit>(window, "passwordEdit")->setText(QStringLiteral("secret"));
}

} // namespace

// "Update selected ..." of the search reaches the main window, which opens one batch window
// with its own fields and then feeds it; the runs start the main window's copy; closing the
// main window asks the batch window's question first.
void BatchWindowTest::fromTheMainWindow() {
    using discovery::ExchangeKind;
    Listeners listeners;
    QVERIFY(listeners.listen(3));
    UploaderCopy copy;
    IPCamera main(&copy);
    QVERIFY(!copy.path().isEmpty());
    main.show();
    fillMain(main, listeners.port);
    emit main.batchRequests()->batchRequested(
        {found(2, ExchangeKind::Broadcast, QStringLiteral("camera-1")),
         found(3, ExchangeKind::Broadcast)});
    QPointer<BatchWindow> batch = main.findChild<BatchWindow*>(QStringLiteral("batchWindow"));
    QVERIFY(batch);
    QVERIFY(batch->isVisible());
    QCOMPARE(child<QLineEdit>(*batch, "portEdit")->text(), QString::number(listeners.port));
    QCOMPARE(child<QLineEdit>(*batch, "userEdit")->text(), QStringLiteral("admin"));
    QCOMPARE(child<QLineEdit>(*batch, "passwordEdit")->text(), QStringLiteral("secret"));
    auto* table = child<QTableWidget>(*batch, "camerasTable");
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(cell(*batch, 0, 0), QStringLiteral("127.0.0.2 (camera-1)"));

    // Again: a camera it lists and a new one; the status line says so.
    emit main.batchRequests()->batchRequested(
        {found(3, ExchangeKind::Broadcast), found(4, ExchangeKind::Broadcast)});
    QCOMPARE(main.findChildren<BatchWindow*>().size(), 1);
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(cell(*batch, 2, 0), QStringLiteral("127.0.0.4"));
    QVERIFY2(summaryOf(*batch)
                 .split(QLatin1Char('\n'))
                 .contains(QStringLiteral("1 added, 1 listed already")),
             qPrintable(summaryOf(*batch)));

    // The listeners take the check and never answer: the uploaders keep running.
    DebugCapture debug;
    child<QLineEdit>(*batch, "webuiPackageEdit")->setText(package);
    child<QSpinBox>(*batch, "atOnceBox")->setValue(3);
    child<QCheckBox>(*batch, "oneFirstBox")->setChecked(false);
    child<QPushButton>(*batch, "startButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(runningProcesses(*batch), 3, 10000);
    int fromCopy = 0;
    for (const QString& line : debug.lines()) {
        fromCopy += line.contains(copy.path()) && line.contains(QStringLiteral("-i ")) ? 1 : 0;
    }
    QCOMPARE(fromCopy, 3);

    {
        BoxAnswer no(QMessageBox::No);
        QVERIFY(!main.close());
        QCOMPARE(no.text, BatchWindow::closeQuestion(3));
        QCOMPARE(no.defaultButton, QMessageBox::No);
    }
    QVERIFY(main.isVisible());
    QVERIFY(batch && batch->isVisible());
    QCOMPARE(runningProcesses(*batch), 3);
    {
        BoxAnswer yes(QMessageBox::Yes);
        QVERIFY(main.close());
        QVERIFY(!yes.text.isEmpty());
    }
    QVERIFY(!main.isVisible());
    QTRY_VERIFY(batch.isNull());
}

// The copy goes (the application quits, an end signal came): every run of the batch ends
// first, without a question, and the batch tells nothing more.
void BatchWindowTest::copyRemovedMidBatch() {
    Listeners listeners;
    QVERIFY(listeners.listen(2));
    UploaderCopy copy;
    copy.extract();
    QVERIFY(!copy.path().isEmpty());
    BatchWindow window(vgaCameras(2, 2), {}, &copy);
    window.show();
    fill(window, listeners.port, "secret", package);
    child<QSpinBox>(window, "atOnceBox")->setValue(2);
    child<QCheckBox>(window, "oneFirstBox")->setChecked(false);
    child<QPushButton>(window, "startButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(runningProcesses(window), 2, 10000);
    const QString path = copy.path();
    ModalCloser boxes;
    copy.remove();
    QCOMPARE(runningProcesses(window), 0);
    QVERIFY(!window.batchRun().queue().busy());
    QVERIFY(!QFile::exists(path));
    QVERIFY(boxes.texts.isEmpty());
    // Nothing is started from a copy that is gone; the ended runs are results all the same.
    BoxAnswer close(QMessageBox::Discard);
    QVERIFY(window.close());
    QCOMPARE(close.text, BatchWindow::unsavedQuestion(2));
}

void BatchWindowTest::fieldsComplete_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("packageType");
    QTest::addColumn<QString>("refusal");
    const auto row = [](const char* name, const char* port, const char* user, const char* package,
                        const char* type, const char* refusal) {
        QTest::newRow(name) << QString(port) << QString(user) << QString(package) << QString(type)
                            << QString::fromUtf8(refusal);
    };
    row("all there", "80", "admin", "a.bin", "bin", "");
    row("port with blanks", " 8080 ", "admin", "a.bin", "bin", "");
    row("highest port", "65535", "admin", "a.bin", "bin", "");
    row("HD firmware", "80", "admin", "a.PKG", "pkg", "");
    row("port 0", "0", "admin", "a.bin", "bin", "The field \"Port\" holds no port from 1 to 65535");
    row("port too high", "65536", "admin", "a.bin", "bin",
        "The field \"Port\" holds no port from 1 to 65535");
    row("port not a number", "http", "admin", "a.bin", "bin",
        "The field \"Port\" holds no port from 1 to 65535");
    row("no user", "80", "  ", "a.bin", "bin", "The field \"Admin\" is empty");
    row("user -hans", "80", "-hans", "a.bin", "bin",
        "The field \"Admin\" begins with \"-\", which the uploader reads as an option");
    row("no package", "80", "admin", "", "bin",
        "The field \"Web interface package (.bin)\" is empty");
    row("no firmware for HD cameras", "80", "admin", "", "pkg",
        "The field \"Firmware package (.pkg)\" is empty");
    row("VGA package for HD cameras", "80", "admin", "/p/site-webui.bin", "pkg",
        "The field \"Firmware package (.pkg)\": the package \"site-webui.bin\" is no package "
        "for a camera of the HD series, which takes .pkg files");
}

void BatchWindowTest::fieldsComplete() {
    QFETCH(QString, port);
    QFETCH(QString, user);
    QFETCH(QString, package);
    QFETCH(QString, packageType);
    QFETCH(QString, refusal);
    const series::CameraSeries* camera = series::byPackageType(packageType.toStdString());
    QVERIFY(camera);
    BatchQueue queue({BatchCamera{loopback(2), camera->id, {}, {}}});
    BatchSettings settings;
    settings.port = port;
    settings.user = user;
    settings.seriesPackages = {{packageType, package}};
    QCOMPARE(verdictText(checkFields(settings, queue.rows())), refusal);
}

void BatchWindowTest::closeQuestion_data() {
    QTest::addColumn<int>("running");
    QTest::addColumn<QString>("question");
    // With nothing running there is nothing to ask, so the text is empty. One camera needs its own
    // wording: "is" and "its upload" instead of "are" and "their uploads".
    QTest::newRow("none") << 0 << "";
    QTest::newRow("one") << 1
                         << "1 camera is being updated. Closing ends its upload. Close anyway?";
    QTest::newRow("four") << 4
                          << "4 cameras are being updated. Closing ends their uploads. Close "
                             "anyway?";
}

void BatchWindowTest::closeQuestion() {
    QFETCH(int, running);
    QFETCH(QString, question);
    QCOMPARE(BatchWindow::closeQuestion(running), question);
}

void BatchWindowTest::keyboardAndReader() {
    QList<BatchCamera> cameras = vgaCameras(2, 3);
    cameras[0].hostName = QStringLiteral("camera-1");
    BatchWindow window(cameras, {"80", "admin", ""}, QStringLiteral(RUNHELPER_HANG), {});
    window.show();
    window.activateWindow();
    QCOMPARE(window.windowTitle(), QStringLiteral("Update several cameras"));
    auto* table = child<QTableWidget>(window, "camerasTable");
    QVERIFY(!table->tabKeyNavigation());
    QCOMPARE(table->currentRow(), 0);
    QCOMPARE(table->accessibleName(), QStringLiteral("Cameras to update"));
    QCOMPARE(cell(window, 0, 0), QStringLiteral("127.0.0.2 (camera-1)"));
    QCOMPARE(cell(window, 0, 1), QStringLiteral("VGA"));
    for (int column = 0; column < 4; ++column) {
        QCOMPARE(table->item(0, column)->data(Qt::AccessibleTextRole).toString(),
                 QStringLiteral("127.0.0.2, camera-1, VGA"));
    }
    QCOMPARE(summaryOf(window), QStringLiteral("3 cameras to update\nThe field \"Web interface "
                                               "package (.bin)\" is empty"));
    QCOMPARE(child<QPushButton>(window, "startButton")->accessibleDescription(),
             QStringLiteral("The field \"Web interface package (.bin)\" is empty"));
    // What a screen reader is told of a cell is the whole row.
    QAccessibleInterface* tableAccess = QAccessible::queryAccessibleInterface(table);
    QVERIFY(tableAccess && tableAccess->tableInterface());
    QAccessibleInterface* stateCell = tableAccess->tableInterface()->cellAt(0, 2);
    QVERIFY(stateCell);
    QCOMPARE(stateCell->text(QAccessible::Name), QStringLiteral("127.0.0.2, camera-1, VGA"));

    // Every field is named by its label, which leads to it.
    const struct {
        const char* label;
        const char* field;
    } labelled[] = {{"Cameras to update", "camerasTable"},
                    {"Port", "portEdit"},
                    {"Admin", "userEdit"},
                    {"Password", "passwordEdit"},
                    {"Web interface package (.bin)", "webuiPackageEdit"},
                    {"Firmware package (.pkg)", "firmwarePackageEdit"},
                    {"At once", "atOnceBox"},
                    {"Wait for the restart", "watchBox"}};
    for (const auto& pair : labelled) {
        QLabel* label = nullptr;
        for (QLabel* candidate : window.findChildren<QLabel*>()) {
            if (candidate->text() == QLatin1String(pair.label)) {
                label = candidate;
            }
        }
        QVERIFY2(label, pair.label);
        QCOMPARE(label->buddy(), child<QWidget>(window, pair.field));
        QCOMPARE(child<QWidget>(window, pair.field)->accessibleName(), QLatin1String(pair.label));
    }
    QCOMPARE(child<QSpinBox>(window, "atOnceBox")->minimum(), 1);
    QCOMPARE(child<QSpinBox>(window, "atOnceBox")->maximum(), 16);
    QCOMPARE(child<QSpinBox>(window, "watchBox")->minimum(), 10);
    QCOMPARE(child<QSpinBox>(window, "watchBox")->maximum(), 3600);
    QCOMPARE(child<QSpinBox>(window, "watchBox")->value(), 600);
    QCOMPARE(child<QPushButton>(window, "reportButton")->accessibleName(),
             QStringLiteral("Save report"));

    if (!QTest::qWaitForWindowActive(&window)) {
        QSKIP("the window never became active, so keys cannot reach it");
    }
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Down);
    QCOMPARE(table->currentRow(), 1);
    QVERIFY(table->hasFocus());
    // Tab leaves the table at once and walks the fields in reading order.
    const char* const order[] = {"outputList",
                                 "portEdit",
                                 "userEdit",
                                 "passwordEdit",
                                 "webuiPackageEdit",
                                 "chooseWebuiButton",
                                 "firmwarePackageEdit",
                                 "chooseFirmwareButton",
                                 "atOnceBox",
                                 "watchBox",
                                 "oneFirstBox",
                                 "forceBox",
                                 "closeButton"};
    for (const char* name : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QLatin1String(name));
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), table);
}

namespace {

QList<BatchCamera> camerasAt(const QList<int>& hosts, series::Id id = series::Id::Vga) {
    QList<BatchCamera> cameras;
    for (int n : hosts) {
        cameras << BatchCamera{loopback(n), id, QStringLiteral("lo"), QString()};
    }
    return cameras;
}

QStringList cameraColumn(QWidget& window) {
    QStringList cells;
    for (int row = 0; row < child<QTableWidget>(window, "camerasTable")->rowCount(); ++row) {
        cells << cell(window, row, 0);
    }
    return cells;
}

} // namespace

// Two VGA and two HD cameras in one batch: first with the web interface only, so that the HD
// rows are not started and say why, then "Retry failed" with the firmware; each camera stores
// its series' package byte for byte, and one report holds them all.
void BatchWindowTest::bothSeriesInOneBatch() {
    SimulatedCameras sims(work.path());
    sims.storing = true;
    QVERIFY(sims.start({"secret", "secret", "secret", "secret"}));
    const QString firmware = work.filePath(QStringLiteral("firmware.pkg"));
    QByteArray firmwareBytes(40000, Qt::Uninitialized);
    for (int i = 0; i < firmwareBytes.size(); ++i) {
        firmwareBytes[i] = char(i * 13 + 1);
    }
    QVERIFY(writeFile(firmware, firmwareBytes));
    QList<BatchCamera> cameras = camerasAt({2, 3});
    cameras.insert(1, camerasAt({4}, series::Id::Hd).first());
    cameras << camerasAt({5}, series::Id::Hd);
    BatchWindow window(cameras, {}, QStringLiteral(UPLOADER_PROGRAM), {});
    window.show();
    fill(window, sims.port, "secret", package);
    child<QSpinBox>(window, "atOnceBox")->setValue(4);
    child<QCheckBox>(window, "oneFirstBox")->setChecked(false);
    // One series' package is enough for Start.
    auto* start = child<QPushButton>(window, "startButton");
    QVERIFY(start->isEnabled());
    // A web interface package in the firmware field is refused, and the line names that field.
    child<QLineEdit>(window, "firmwarePackageEdit")->setText(package);
    QVERIFY(!start->isEnabled());
    QCOMPARE(start->accessibleDescription(),
             QStringLiteral("The field \"Firmware package (.pkg)\": the package \"webui.bin\" is "
                            "no package for a camera of the HD series, which takes .pkg files"));
    child<QLineEdit>(window, "firmwarePackageEdit")->clear();
    start->click();
    for (int row : {1, 3}) {
        QCOMPARE(cell(window, row, 2), QStringLiteral("Not started: no package for this series"));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!window.batchRun().busy(), 60000);
    QCOMPARE(summaryOf(window), QStringLiteral("2 of 4 back, 2 not started"));

    child<QLineEdit>(window, "firmwarePackageEdit")->setText(firmware);
    auto* retry = child<QPushButton>(window, "retryButton");
    QVERIFY(retry->isEnabled());
    retry->click();
    QTRY_VERIFY_WITH_TIMEOUT(!window.batchRun().busy(), 60000);
    QStringList states;
    for (int row = 0; row < 4; ++row) {
        states << cell(window, row, 2);
    }
    QVERIFY2(summaryOf(window) == QStringLiteral("4 of 4 back"), qPrintable(states.join(" | ")));
    // The cameras back suggest how many may run at once.
    QVERIFY(child<QLabel>(window, "suggestedAtOnceLabel")->text().startsWith("Suggested: "));
    // Cameras 127.0.0.2 and .3 are VGA, .4 and .5 HD; each took its own series' package once.
    const QByteArray webuiBytes = readFile(package);
    QCOMPARE(sims.stored(0), QList<QByteArray>{webuiBytes});
    QCOMPARE(sims.stored(1), QList<QByteArray>{webuiBytes});
    QCOMPARE(sims.stored(2), QList<QByteArray>{firmwareBytes});
    QCOMPARE(sims.stored(3), QList<QByteArray>{firmwareBytes});
    const QList<ReportRow> report = window.batchRun().reportRows();
    QCOMPARE(report.size(), 4);
    QCOMPARE(report.at(0).package.fileName, QStringLiteral("webui.bin"));
    QCOMPARE(report.at(1).series, QStringLiteral("HD"));
    QCOMPARE(report.at(1).package.fileName, QStringLiteral("firmware.pkg"));
}

// "Update selected ..." while the batch runs: the new cameras are queued, the listed ones are
// not listed twice, and the status line says so.
void BatchWindowTest::addedToARunningBatch() {
    Listeners listeners;
    QVERIFY(listeners.listen(4));
    BatchWindow window(camerasAt({2}), {}, QStringLiteral(RUNHELPER_HANG), {});
    fill(window, listeners.port, "secret", package);
    child<QCheckBox>(window, "oneFirstBox")->setChecked(false);
    child<QPushButton>(window, "startButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(runningProcesses(window), 1, 10000);
    window.addCameras(camerasAt({2, 3, 4}));
    QCOMPARE(cameraColumn(window), (QStringList{loopback(2), loopback(3), loopback(4)}));
    QCOMPARE(cell(window, 1, 2), QStringLiteral("Queued"));
    QCOMPARE(cell(window, 2, 2), QStringLiteral("Queued"));
    QCOMPARE(summaryOf(window),
             QStringLiteral("Updating: 1 running, 2 queued\n2 added, 1 listed already"));
    child<QSpinBox>(window, "atOnceBox")->setValue(3);
    BoxAnswer yes(QMessageBox::Yes);
    QVERIFY(window.close());
    QCOMPARE(runningProcesses(window), 0);
}

// A click on a header sorts the rows (the addresses as numbers); the table's order is the
// order of starts, and "Try one camera first" takes its first row.
void BatchWindowTest::sortedOrderIsStartOrder() {
    Listeners listeners;
    QVERIFY(listeners.listen(9));
    BatchWindow window(camerasAt({10, 2, 9}), {}, QStringLiteral(RUNHELPER_HANG), {});
    window.show();
    fill(window, listeners.port, "secret", package);
    auto* header = child<QTableWidget>(window, "camerasTable")->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(0) + 5, header->height() / 2));
    QCOMPARE(cameraColumn(window), (QStringList{loopback(2), loopback(9), loopback(10)}));
    QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
    // The current camera went with its row.
    QCOMPARE(child<QTableWidget>(window, "camerasTable")->currentRow(), 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(0) + 5, header->height() / 2));
    QCOMPARE(cameraColumn(window), (QStringList{loopback(10), loopback(9), loopback(2)}));
    // The rows' texts and their output went with them.
    QCOMPARE(window.batchRun().queue().rows().at(0).camera.address, loopback(10));
    child<QSpinBox>(window, "atOnceBox")->setValue(3);
    QVERIFY(child<QCheckBox>(window, "oneFirstBox")->isChecked());
    child<QPushButton>(window, "startButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(runningProcesses(window), 1, 10000);
    const QList<BatchRow>& rows = window.batchRun().queue().rows();
    QVERIFY(isActive(rows.at(0).phase));
    QCOMPARE(rows.at(1).phase, BatchPhase::Queued);
    QCOMPARE(rows.at(2).phase, BatchPhase::Queued);
    BoxAnswer yes(QMessageBox::Yes);
    QVERIFY(window.close());
}

// Delete and the row's menu take a camera out of the batch, but never one that runs; the menu
// also copies the address and opens the camera's page.
void BatchWindowTest::removeFromTheBatch() {
    Listeners listeners;
    QVERIFY(listeners.listen(3));
    BatchWindow window(camerasAt({2, 3, 4}), {}, QStringLiteral(RUNHELPER_HANG), {});
    window.show();
    window.activateWindow();
    fill(window, listeners.port, "secret", package);
    auto* table = child<QTableWidget>(window, "camerasTable");
    table->setCurrentCell(1, 0);
    table->setFocus();
    if (!QTest::qWaitForWindowActive(&window)) {
        QSKIP("the window never became active, so keys cannot reach it");
    }
    QTest::keyClick(table, Qt::Key_Delete);
    QCOMPARE(cameraColumn(window), (QStringList{loopback(2), loopback(4)}));
    QCOMPARE(summaryOf(window).section(QLatin1Char('\n'), 0, 0),
             QStringLiteral("2 cameras to update"));

    child<QSpinBox>(window, "atOnceBox")->setValue(1);
    child<QCheckBox>(window, "oneFirstBox")->setChecked(false);
    child<QPushButton>(window, "startButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(runningProcesses(window), 1, 10000);
    table->setCurrentCell(0, 0);
    QTest::keyClick(table, Qt::Key_Delete);
    QCOMPARE(cameraColumn(window), (QStringList{loopback(2), loopback(4)}));

    // The Menu key opens the menu of the current row.
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(1, 1));
    QApplication::sendEvent(table, &menuKey);
    auto* menu = window.findChild<QMenu*>(QStringLiteral("batchRowMenu"));
    QVERIFY(menu);
    QStringList actions;
    QAction* remove = nullptr;
    QAction* copy = nullptr;
    for (QAction* action : menu->actions()) {
        actions << action->text();
        remove = action->text() == QLatin1String("Remove from the batch") ? action : remove;
        copy = action->text() == QLatin1String("Copy address") ? action : copy;
    }
    QCOMPARE(actions,
             (QStringList{"Remove from the batch", "Open camera page", "Copy address", "",
                          "Sort by camera", "Sort by series", "Sort by state", "Sort by time"}));
    QVERIFY(!remove->isEnabled());
    copy->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), loopback(2));
    // The keyboard sorts from the menu: the queued camera before the running one by state,
    // then by the camera, twice for the other way.
    menu->actions().at(6)->trigger();
    QCOMPARE(cameraColumn(window), (QStringList{loopback(4), loopback(2)}));
    menu->actions().at(4)->trigger();
    QCOMPARE(cameraColumn(window), (QStringList{loopback(2), loopback(4)}));
    menu->actions().at(4)->trigger();
    QCOMPARE(cameraColumn(window), (QStringList{loopback(4), loopback(2)}));
    menu->close();

    // The queued one may go, while the first still runs.
    table->setCurrentCell(0, 0);
    QTest::keyClick(table, Qt::Key_Delete);
    QCOMPARE(cameraColumn(window), QStringList{loopback(2)});
    QVERIFY(isActive(window.batchRun().queue().rows().at(0).phase));
    BoxAnswer yes(QMessageBox::Yes);
    QVERIFY(window.close());
}

// "Wait for the restart" reaches every run as the uploader's watch bound, and is remembered.
void BatchWindowTest::watchField() {
    Listeners listeners;
    QVERIFY(listeners.listen(2));
    // The tests' own variable would win over the field.
    VariableOverride noTestBound("IPCAMERA_WATCH_SECONDS", QByteArray());
    const QString remembered = work.filePath(QStringLiteral("watch.conf"));
    {
        BatchWindow window(camerasAt({2, 3}), {}, QStringLiteral(RUNHELPER_ENVIRONMENT), {});
        window.setRememberedFile(remembered);
        auto* watch = child<QSpinBox>(window, "watchBox");
        QCOMPARE(watch->value(), 600);
        fill(window, listeners.port, "secret", package);
        child<QSpinBox>(window, "atOnceBox")->setValue(2);
        child<QCheckBox>(window, "oneFirstBox")->setChecked(false);
        watch->setValue(5);
        QCOMPARE(watch->value(), 10);
        watch->setValue(4000);
        QCOMPARE(watch->value(), 3600);
        watch->setValue(120);
        child<QPushButton>(window, "startButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window.batchRun().busy(), 20000);
        for (int row = 0; row < 2; ++row) {
            QVERIFY2(window.batchRun().output(row).contains(QStringLiteral("[120]")),
                     qPrintable(window.batchRun().output(row).join(QLatin1Char('|'))));
        }
        QVERIFY(window.saveReportTo(work.filePath(QStringLiteral("watch.csv"))).ok());
    }
    BatchWindow again(camerasAt({2}), {}, QStringLiteral(RUNHELPER_ENVIRONMENT), {});
    QCOMPARE(child<QSpinBox>(again, "watchBox")->value(), 600);
    again.setRememberedFile(remembered);
    QCOMPARE(child<QSpinBox>(again, "watchBox")->value(), 120);
}

// Closing with results that no saved report holds asks first; after a save it does not, until
// the next result.
void BatchWindowTest::unsavedResultsQuestion() {
    // Nothing listens on these: both end as not reachable at once.
    Listeners closed;
    QVERIFY(closed.listen(1));
    const quint16 port = closed.port;
    closed = Listeners();
    BatchWindow window(camerasAt({2, 3}), {}, QStringLiteral(RUNHELPER_HANG), {});
    window.show();
    fill(window, port, "secret", package);
    child<QCheckBox>(window, "oneFirstBox")->setChecked(false);
    child<QSpinBox>(window, "atOnceBox")->setValue(2);
    QVERIFY(window.close());
    window.show();
    child<QPushButton>(window, "startButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!window.batchRun().busy(), 20000);
    {
        BoxAnswer cancel(QMessageBox::Cancel);
        QVERIFY(!window.close());
        QCOMPARE(cancel.text, QStringLiteral("The results of 2 cameras are not in a saved "
                                             "report. Close anyway?"));
        QCOMPARE(cancel.defaultButton, QMessageBox::Save);
    }
    QVERIFY(window.isVisible());
    QVERIFY(window.saveReportTo(work.filePath(QStringLiteral("unsaved.csv"))).ok());
    QVERIFY(window.close());
    window.show();
    child<QPushButton>(window, "retryButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!window.batchRun().busy(), 20000);
    {
        BoxAnswer close(QMessageBox::Discard);
        QVERIFY(window.close());
        QCOMPARE(close.text, BatchWindow::unsavedQuestion(2));
    }
}

// The State cell of a sending camera carries its percent for the bar; its words stay the
// tooltip's and, without the number, the reader's.
void BatchWindowTest::progressInTheRow() {
    Listeners listeners;
    QVERIFY(listeners.listen(1));
    BatchWindow window(camerasAt({2}), {}, QStringLiteral(RUNHELPER_HANG), {});
    window.show();
    fill(window, listeners.port, "secret", package);
    child<QPushButton>(window, "startButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(cell(window, 0, 2), QStringLiteral("Sending 0 %"), 10000);
    QTableWidgetItem* state = child<QTableWidget>(window, "camerasTable")->item(0, 2);
    QCOMPARE(state->data(Qt::UserRole + 1), QVariant(0));
    QCOMPARE(state->toolTip(), QStringLiteral("Sending 0 %"));
    QCOMPARE(state->data(Qt::AccessibleTextRole).toString(),
             QStringLiteral("127.0.0.2, VGA, Sending"));
    // Painted through the bar, without complaint.
    QVERIFY(!window.grab().isNull());
    BoxAnswer yes(QMessageBox::Yes);
    QVERIFY(window.close());
}

// Widgets need a QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(BatchWindowTest)
#include "batchwindow_test.moc"
