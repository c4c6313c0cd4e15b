// The outcome in sight: the output list follows new lines and wraps long ones, and when a job
// ends the bar's place shows its result in words, for the eye and for a screen reader. Small
// helper programs stand in for the uploader.
#include "application.h"
#include "guitestsupport.h"
#include "ipcamera.h"
#include "uploadresult.h"
#include "uploadrun.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

// Checks the wording of results with outcomes made by hand, then the window that shows them, with
// small programs in the uploader's place. Every test function and data row gets a new window and
// temporary folder from init(), so no list or result carries over. Tests of the output list emit
// UploadRun's signal themselves and need no process; tests of the result go through runJob(),
// which fills the fields, presses "Start" and waits for the run to conclude. The port field
// doubles as the order to the status helper, which ends as that text says.
UploadOutcome ran(int exitCode, QProcess::ExitStatus status = QProcess::NormalExit,
                  std::optional<quint64> back = std::nullopt) {
    // The leading true marks a run that did start; the plain UploadOutcome{} of the first data row
    // stands for one that did not.
    return UploadOutcome{true, exitCode, status, back};
}

QStringList numberedLines(int from, int count) {
    QStringList lines;
    for (int i = from; i < from + count; ++i) {
        lines << QStringLiteral("line %1").arg(i);
    }
    return lines;
}

} // namespace

class ResultLineTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void outcomeOfRun_data();
    void outcomeOfRun();
    void listFollowsNewLines();
    void longLinesWrap();
    void resultAfterJob_data();
    void resultAfterJob();
    void resultUntilNextStartOrCamera();
    void everyResultFits();
    void focusFrame();

private:
    // Ends the test program when the name or type does not match, so callers may use the pointer
    // without a check.
    template <typename T> T* find(const char* name) const {
        T* widget = window->findChild<T*>(QLatin1String(name));
        if (!widget) {
            qFatal("no widget %s", name);
        }
        return widget;
    }
    // Fills the fields with `port` and presses "Start"; true once the run has concluded.
    bool runJob(const QString& port);

    // init() makes these from top to bottom and cleanup() drops them from bottom to top, as the
    // window depends on the ones above it.
    std::unique_ptr<HelperFifo> fifo;
    std::unique_ptr<QTemporaryDir> temp;
    // Points the temporary-files location at temp, so the window puts its copy where placeHelper()
    // can exchange it.
    std::unique_ptr<TempLocationOverride> location;
    std::unique_ptr<DebugCapture> debug;
    std::unique_ptr<IPCamera> window;
};

void ResultLineTest::initTestCase() {
    prepareApplication();
}

void ResultLineTest::init() {
    // Made before the temporary-files location moves, so that it lies beside the window's folder.
    fifo = std::make_unique<HelperFifo>();
    QVERIFY(fifo->made());
    temp = std::make_unique<QTemporaryDir>();
    QVERIFY(temp->isValid());
    location = std::make_unique<TempLocationOverride>(temp->path());
    // Before the window, so that the lines of its constructor are caught too.
    debug = std::make_unique<DebugCapture>();
    window = std::make_unique<IPCamera>();
    window->show();
    // The tests measure geometry and visibility, which hold good once the window is really shown
    // and laid out.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

// The window goes first, while its temporary folder and the debug capture still exist. Resetting
// the pointers here also ends one row's window before init() builds the next.
void ResultLineTest::cleanup() {
    window.reset();
    debug.reset();
    location.reset();
    temp.reset();
    fifo.reset();
}

bool ResultLineTest::runJob(const QString& port) {
    auto* run = find<UploadRun>("uploadRun");
    QSignalSpy concluded(run, &UploadRun::concluded);
    // fillFields() hands back an empty string on success, else a text that is printed as a
    // warning. QVERIFY cannot be used in this function, as it returns without a value.
    const QString filled = fillFields(*window, {{"fileTypeEdit", QStringLiteral("bin")},
                                                {"portEdit", port},
                                                {"ipAddressEdit", QStringLiteral("127.0.0.1")},
                                                {"userEdit", QStringLiteral("admin")},
                                                {"packageFileEdit", QStringLiteral("/a.bin")}});
    if (!filled.isEmpty()) {
        qWarning("%s", qPrintable(filled));
        return false;
    }
    find<QPushButton>("startButton")->click();
    // wait() misses a signal that came during click(), for example from a start that failed at
    // once; the count covers that case.
    return concluded.wait(20000) || concluded.count() == 1;
}

void ResultLineTest::outcomeOfRun_data() {
    QTest::addColumn<UploadOutcome>("run");
    QTest::addColumn<QString>("line");

    QTest::newRow("not started") << UploadOutcome{} << "Failed: the uploader could not be started";
    QTest::newRow("uploaded") << ran(0) << "Package uploaded";
    QTest::newRow("back") << ran(0, QProcess::NormalExit, 11) << "The camera is back after 11 s";
    QTest::newRow("wrong password") << ran(246) << "Failed: wrong user name or password";
    QTest::newRow("no connection") << ran(255) << "Failed: not reachable or connection lost";
    QTest::newRow("not back") << ran(247) << "Failed: the camera did not come back";
    QTest::newRow("not restarted") << ran(248) << "Failed: the camera did not restart";
    QTest::newRow("failed check") << ran(2) << "Failed: missing or wrong parameter";
    // A crash tells its signal in place of a status: never read as the outcome of that number.
    QTest::newRow("crash with a status's number")
        << ran(2, QProcess::CrashExit) << "Failed: the uploader ended unexpectedly";
    // Status 0 and a time for the camera's return would read as success, but the crash outweighs
    // both.
    QTest::newRow("crash after the package was back")
        << ran(0, QProcess::CrashExit, 3) << "Failed: the uploader ended unexpectedly";
    // A normal exit whose number is missing from the table of outcomes gets the same words as a
    // crash.
    QTest::newRow("status no outcome has") << ran(1) << "Failed: the uploader ended unexpectedly";
}

void ResultLineTest::outcomeOfRun() {
    QFETCH(UploadOutcome, run);
    QFETCH(QString, line);
    QCOMPARE(resultLine(run), line);
}

void ResultLineTest::listFollowsNewLines() {
    auto* run = find<UploadRun>("uploadRun");
    auto* list = find<QListWidget>("outputList");
    QScrollBar* bar = list->verticalScrollBar();
    // True if the last item lies in the viewport with its full height; a line cut off at the edge
    // does not count.
    const auto lastLineInView = [list] {
        const QRect last = list->visualItemRect(list->item(list->count() - 1));
        return list->viewport()->rect().contains(last);
    };

    // Emitted on the run itself, so the window takes the lines as if a process had written them.
    emit run->lines(numberedLines(0, 30));
    // The 30 lines must overflow the list. Otherwise the maximum is 0 and the comparisons of the
    // bar's value would hold without any scrolling.
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(lastLineInView());

    // Scrolled up to read an older line: new lines do not pull the list away from it.
    bar->setValue(0);
    emit run->lines(numberedLines(30, 5));
    QCOMPARE(bar->value(), 0);
    QVERIFY(!lastLineInView());

    // Back at the end: followed again.
    bar->setValue(bar->maximum());
    emit run->lines(numberedLines(35, 5));
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(lastLineInView());
    // 30, 5 and 5 lines counted from 0 end at 39, so the lines added while the list was scrolled
    // up are there as well.
    QCOMPARE(list->item(list->count() - 1)->text(), QStringLiteral("line 39"));
}

void ResultLineTest::longLinesWrap() {
    auto* run = find<UploadRun>("uploadRun");
    auto* list = find<QListWidget>("outputList");
    // 7 characters and 12 times 19 make 235, far wider than the list. The text ends in a space, so
    // the comparisons below also show that nothing is trimmed.
    const QString longLine =
        QStringLiteral("ERROR: ") + QStringLiteral("a rather long word ").repeated(12);
    emit run->lines({QStringLiteral("short"), longLine});

    // The list of a new window is empty, so the long line is item 1 after "short".
    QListWidgetItem* item = list->item(1);
    QCOMPARE(item->text(), longLine);
    const QRect shown = list->visualItemRect(item);
    QVERIFY2(
        shown.width() <= list->viewport()->width(),
        qPrintable(
            QStringLiteral("%1 wide in %2").arg(shown.width()).arg(list->viewport()->width())));
    // Two line heights or more prove that the text was wrapped and not cut short to fit the width.
    QVERIFY(shown.height() >= 2 * list->fontMetrics().lineSpacing());
    QVERIFY(!list->horizontalScrollBar()->isVisible());
    // The whole line on hover and for a screen reader as well.
    QCOMPARE(item->toolTip(), longLine);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(list);
    QVERIFY(accessible);
    QAccessibleInterface* row = accessible->child(1);
    QVERIFY(row);
    QCOMPARE(row->text(QAccessible::Name), longLine);
}

void ResultLineTest::resultAfterJob_data() {
    QTest::addColumn<QString>("helper");
    // For the status helper this is the exit status or the name of a signal; the watch helper does
    // not read it.
    QTest::addColumn<QString>("port");
    QTest::addColumn<QByteArray>("camera"); // what the watch helper is told once the camera is away
    QTest::addColumn<QString>("line");

    QTest::newRow("camera back") << RUNHELPER_WATCH << "80" << QByteArray("back")
                                 << "The camera is back after 7 s";
    QTest::newRow("camera never back")
        << RUNHELPER_WATCH << "80" << QByteArray("never") << "Failed: the camera did not come back";
    QTest::newRow("wrong password")
        << RUNHELPER_STATUS << "246" << QByteArray() << "Failed: wrong user name or password";
    QTest::newRow("failed check, exit status 2")
        << RUNHELPER_STATUS << "2" << QByteArray() << "Failed: missing or wrong parameter";
    QTest::newRow("crash") << RUNHELPER_STATUS << "kill" << QByteArray()
                           << "Failed: the uploader ended unexpectedly";
    QTest::newRow("ended by signal 2, not exit status 2")
        << RUNHELPER_STATUS << "interrupt" << QByteArray()
        << "Failed: the uploader ended unexpectedly";
}

void ResultLineTest::resultAfterJob() {
    QFETCH(QString, helper);
    QFETCH(QString, port);
    QFETCH(QByteArray, camera);
    QFETCH(QString, line);

    // The window has already made its copy by now, so the helper takes that copy's place before
    // the job starts.
    QVERIFY(placeHelper(temp->path(), helper));
    auto* run = find<UploadRun>("uploadRun");
    auto* label = find<QLabel>("resultLabel");
    auto* bar = find<QProgressBar>("progressBar");
    auto* list = find<QListWidget>("outputList");
    if (!camera.isEmpty()) {
        // The watch helper blocks on the FIFO after it has written "restarting", so answering on
        // this signal makes the camera return only after the window has seen it go. A QVERIFY that
        // fails in here leaves just the lambda, but still marks the test as failed.
        connect(run, &UploadRun::restarting, this, [&] { QVERIFY(fifo->tell(camera)); });
    }
    // Not while the job runs: the bar's place is the bar's.
    bool labelWhileRunning = true;
    connect(run, &UploadRun::running, this, [&] { labelWhileRunning = !label->isHidden(); });
    QVERIFY(runJob(port));

    QVERIFY(!labelWhileRunning);
    QVERIFY(bar->isHidden());
    QVERIFY(!label->isHidden());
    QCOMPARE(label->text(), line);
    // The label takes exactly the bar's rectangle, so nothing in the window moves when one
    // replaces the other.
    QCOMPARE(label->geometry(), bar->geometry());
    // The whole text fits its place.
    QVERIFY(label->fontMetrics().horizontalAdvance(line) <= label->contentsRect().width());
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(label);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), line);
    QCOMPARE(accessible->text(QAccessible::Description),
             QStringLiteral("Result of the last upload"));
    QVERIFY(!accessible->state().invisible);
    // The list shows the newest line, and the debug channel never hears the result.
    QVERIFY(list->viewport()->rect().contains(list->visualItemRect(list->item(list->count() - 1))));
    for (const QString& debugLine : debug->lines()) {
        QVERIFY2(!debugLine.contains(line), qPrintable(debugLine));
    }
}

void ResultLineTest::resultUntilNextStartOrCamera() {
    QVERIFY(placeHelper(temp->path(), RUNHELPER_STATUS));
    auto* label = find<QLabel>("resultLabel");
    // A new window has no result to show yet.
    QVERIFY(label->isHidden());
    QVERIFY(runJob(QStringLiteral("246")));
    QVERIFY(!label->isHidden());

    // Another camera: the result was not its own.
    find<QLineEdit>("ipAddressEdit")->setText(QStringLiteral("127.0.0.2"));
    QVERIFY(label->isHidden());

    // Filling the fields also puts the first address back, and the new result must show again
    // after the change of camera had hidden the old one.
    QVERIFY(runJob(QStringLiteral("246")));
    QVERIFY(!label->isHidden());
    // The next "Start" takes the place back at once.
    auto* run = find<UploadRun>("uploadRun");
    QSignalSpy concluded(run, &UploadRun::concluded);
    find<QPushButton>("startButton")->click();
    // Looked at right after click(), before the event loop runs again: the old result has to go
    // within the click itself and not when the process reports that it runs.
    QVERIFY(label->isHidden());
    QVERIFY(concluded.wait(20000) || concluded.count() == 1);
    QCOMPARE(label->text(), QStringLiteral("Failed: wrong user name or password"));
}

// Every result of the table reads whole in the bar's place, the longest watch included.
void ResultLineTest::everyResultFits() {
    auto* label = find<QLabel>("resultLabel");
    for (const outcome::Outcome* o : outcome::kAll) {
        // 3600 seconds gives the longest number the line for a returned camera has to hold.
        const QString line = QString::fromStdString(outcome::resultLine(*o, 3600));
        QVERIFY2(label->fontMetrics().horizontalAdvance(line) <= label->contentsRect().width(),
                 qPrintable(line));
    }
}

void ResultLineTest::focusFrame() {
    window->activateWindow();
    // hasFocus() is true just in the active window, so the checks below would fail without this
    // wait.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    auto* list = find<QListWidget>("outputList");
    auto* address = find<QLineEdit>("ipAddressEdit");
    // Focus is given as by the Tab key, since a style may draw its frame for keyboard focus alone.
    address->setFocus(Qt::TabFocusReason);
    QVERIFY(address->hasFocus());
    const QImage without = list->grab().toImage();
    list->setFocus(Qt::TabFocusReason);
    QVERIFY(list->hasFocus());
    const QImage with = list->grab().toImage();
    QVERIFY2(with != without, "the list looks the same with and without the focus");
    address->setFocus(Qt::TabFocusReason);
    // Back to the very same picture once the focus has left: this shows that the difference came
    // from the focus and not from some other change between the two grabs.
    QCOMPARE(list->grab().toImage(), without);
}

QTEST_MAIN(ResultLineTest)
#include "resultline_test.moc"
