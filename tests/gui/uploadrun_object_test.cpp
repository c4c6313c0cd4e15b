// The upload run on its own: small helper programs stand in for the uploader, and the run's
// signals tell what it saw.
#include "guitestsupport.h"
#include "uploadercopy.h"
#include "uploadrun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <signal.h>
#include <unistd.h>

// Lets an UploadJob be held in a QVariant, which the "job" column of arguments_data() and its
// QFETCH need.
Q_DECLARE_METATYPE(UploadJob)

namespace {

// The port 80 and the model VGA are fixed here, so every expected argument line carries [-p][80]
// and [-m][VGA].
UploadJob job(const QString& ip, const QString& file, const QString& user,
              const QString& password) {
    return UploadJob{QStringLiteral("80"), ip, QStringLiteral("VGA"), file, user, password};
}

// The empty password matters: with it, the arguments test expects no -S.
const UploadJob plainJob = job("127.0.0.1", "/p/a.bin", "admin", "");

// Every signal of a run as one text each, in the order they came.
class Recorder : public QObject {
public:
    explicit Recorder(UploadRun& run) {
        connect(&run, &UploadRun::running, this, [this] { events << "running"; });
        connect(&run, &UploadRun::lines, this, [this](const QStringList& items) {
            for (const QString& item : items) {
                // One signal may carry several lines. Each becomes its own event, so the tests
                // don't depend on how the run groups them.
                events << "line " + item;
            }
        });
        connect(&run, &UploadRun::errorText, this, [this](const QByteArray& bytes) {
            // Latin-1 turns each byte into exactly one character, so a piece cut anywhere still
            // joins up without loss.
            events << "error " + QString::fromLatin1(bytes);
        });
        connect(&run, &UploadRun::progress, this,
                [this](int percent) { events << QStringLiteral("progress %1").arg(percent); });
        connect(&run, &UploadRun::waiting, this, [this] { events << "waiting"; });
        connect(&run, &UploadRun::watching, this, [this] { events << "watching"; });
        connect(&run, &UploadRun::restarting, this, [this] { events << "restarting"; });
        connect(&run, &UploadRun::back, this,
                [this](quint64 seconds) { events << QStringLiteral("back %1").arg(seconds); });
        connect(&run, &UploadRun::startFailed, this,
                [this](const QString& reason) { events << "start failed " + reason; });
        connect(&run, &UploadRun::ended, this, [this](const UploadOutcome& outcome) {
            // Counted apart from the event list, so a test can clear `events` and go on counting:
            // killedRunEnds() waits for 2 after its second run.
            ++endings;
            last = outcome;
            // The flag prints as 1 or 0: "ended 1 3" is a run that started and exited with 3,
            // "ended 0 0" one that never started.
            events << QStringLiteral("ended %1 %2").arg(outcome.started).arg(outcome.exitCode);
        });
    }

    // The events that start with `prefix`, in order.
    QStringList only(const QString& prefix) const {
        // Matches by prefix, so the trailing blank in "line " or "error " keeps the match to that
        // one kind of event.
        QStringList picked;
        for (const QString& event : events) {
            if (event.startsWith(prefix)) {
                picked << event;
            }
        }
        return picked;
    }

    // The error output as one text, however it was cut.
    QString errorOutput() const {
        QString joined;
        for (const QString& event : only(QStringLiteral("error "))) {
            // Drops the six characters of "error ", so the events "error ab" and "error c" give
            // "abc".
            joined += event.mid(6);
        }
        return joined;
    }

    QStringList events;
    int endings = 0;
    UploadOutcome last;
};

// Already in the recorder's form, with the "line " prefix. progressLines() expects exactly these
// three, watch() expects two more after them.
const QStringList successLines = {
    QStringLiteral("line Starting update ..."),
    QStringLiteral("line File transfer successfully, please wait until the camera is restarting!"),
    QStringLiteral("line This may take several minutes ..."),
};

// Starts the helper that hangs after its first line; true once that line came, within 10 s.
bool startHanging(UploadRun& run, const Recorder& recorder) {
    // The wait runs the event loop, without which no output would be read. Once the line is there,
    // the helper is surely running and its process id can be used. A refused start returns false
    // without waiting.
    return run.start(QStringLiteral(RUNHELPER_HANG), plainJob) &&
           QTest::qWaitFor(
               [&] {
                   return recorder.only(QStringLiteral("line ")) == QStringList{"line started"};
               },
               10000);
}

} // namespace

// Each slot ending in _data fills the table for the test of the same name, which then runs once
// per row. The RUNHELPER_ macros are string literals that name the helper programs.
class UploadRunObjectTest : public QObject {
    Q_OBJECT

private slots:
    void arguments_data();
    void arguments();
    void standardInput_data();
    void standardInput();
    void bothChannels();
    void progressLines();
    void progressLineInTwoArrivals();
    void watch_data();
    void watch();
    void secondStartWhileRunning();
    void killedRunEnds();
    void destroyedRunEndsTheUploader();
    void startCheck_data();
    void startCheck();
    void cannotStart_data();
    void cannotStart();
    void syncOutOfTurn();
    void environment_data();
    void environment();
    void environmentOfTheRun();
    void guardedByTheCopy();
};

void UploadRunObjectTest::arguments_data() {
    QTest::addColumn<UploadJob>("job");
    QTest::addColumn<QString>("line");

    // The helper prints each argument in its own brackets, so a value split at a blank would show
    // as two pairs. The file loses its outer blanks and keeps the inner one, and the address stays
    // one value although it starts with a dash. The password "pw" shows up nowhere; only -S tells
    // that there is one.
    QTest::newRow("quotes, blanks and dashes stay inside their value")
        << job("-x \"y\"", " /a b.bin ", "ad min", "pw")
        << "line [-p][80][-i][-x \"y\"][-m][VGA][-f][/a b.bin][-u][ad min][-S][-G][-W]";
    QTest::newRow("no password, no -S")
        << plainJob << "line [-p][80][-i][127.0.0.1][-m][VGA][-f][/p/a.bin][-u][admin][-G][-W]";
}

void UploadRunObjectTest::arguments() {
    QFETCH(UploadJob, job);
    QFETCH(QString, line);

    UploadRun run;
    Recorder recorder(run);
    QVERIFY(run.start(QStringLiteral(RUNHELPER_ARGUMENTS), job));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.endings, 1, 10000);
    // Compares the whole list, so an error, a progress step or a second line would fail the test
    // too.
    QCOMPARE(recorder.events, (QStringList{"running", line, "ended 1 0"}));
}

void UploadRunObjectTest::standardInput_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("line");

    // Only the outer blanks go; the two between the words stay. The expected "\\n" is a backslash
    // and an n, the way the helper prints the line feed.
    QTest::newRow("password trimmed, with a line feed") << "  two words  "
                                                        << "line stdin [two words\\n]";
    // The ü must reach the helper as the two bytes C3 BC. The expected text holds them as two
    // Latin-1 characters, because the run's lines come back with one character per byte.
    QTest::newRow("in UTF-8") << QStringLiteral("grün")
                              << QString::fromLatin1("line stdin [gr\xc3\xbcn\\n]");
    QTest::newRow("no password: closed empty") << ""
                                               << "line stdin []";
    // Trimming leaves nothing, so this counts as no password: not even a line feed is written.
    QTest::newRow("blanks only: closed empty") << " \t "
                                               << "line stdin []";
}

void UploadRunObjectTest::standardInput() {
    QFETCH(QString, password);
    QFETCH(QString, line);

    UploadRun run;
    Recorder recorder(run);
    QVERIFY(run.start(QStringLiteral(RUNHELPER_STDIN), job("h", "f", "u", password)));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.endings, 1, 10000);
    QCOMPARE(recorder.only(QStringLiteral("line ")), QStringList{line});
}

void UploadRunObjectTest::bothChannels() {
    UploadRun run;
    Recorder recorder(run);
    QVERIFY(run.start(QStringLiteral(RUNHELPER_OUTPUT), plainJob));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.endings, 1, 10000);

    // Empty pieces skipped, the carriage return kept, the piece without line feed at the end.
    QCOMPARE(recorder.only(QStringLiteral("line ")), (QStringList{"line first\r", "line last"}));
    // Error output keeps its line feeds and isn't cut into lines, unlike standard output. It is
    // compared joined, because the number of pieces depends on how the bytes arrive.
    QCOMPARE(recorder.errorOutput(), QStringLiteral("bad \"x\"\nmore"));
    QCOMPARE(recorder.events.first(), QStringLiteral("running"));
    // Only the first and the last event are pinned. The two channels are separate pipes, so the
    // order between lines and error text isn't fixed.
    QCOMPARE(recorder.events.last(), QStringLiteral("ended 1 3"));
    QVERIFY(recorder.last.started);
    // An exit code other than 0 still counts as started; the two are told separately.
    QCOMPARE(recorder.last.exitCode, 3);
}

void UploadRunObjectTest::progressLines() {
    UploadRun run;
    Recorder recorder(run);
    QVERIFY(run.start(QStringLiteral(RUNHELPER_PROGRESS), plainJob));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.endings, 1, 10000);

    QStringList channel = recorder.only(QStringLiteral("progress "));
    channel << recorder.only(QStringLiteral("waiting"));
    QCOMPARE(channel, (QStringList{"progress 0", "progress 50", "progress 100", "waiting"}));
    // The list above was put together from two searches, so it can't show that "waiting" came
    // after the last progress step. The positions in the full event list do.
    const int waitingAt = recorder.events.indexOf(QStringLiteral("waiting"));
    QVERIFY(recorder.events.indexOf(QStringLiteral("progress 100")) < waitingAt);
    // Progress arrives on the error channel, so this makes sure that lines understood as progress
    // aren't passed on as error text as well.
    QCOMPARE(recorder.only(QStringLiteral("error ")), QStringList());
    QCOMPARE(recorder.only(QStringLiteral("line ")), successLines);
    QCOMPARE(recorder.events.last(), QStringLiteral("ended 1 0"));
}

void UploadRunObjectTest::progressLineInTwoArrivals() {
    HelperFifo fifo;
    QVERIFY(fifo.made());
    UploadRun run;
    Recorder recorder(run);
    QList<QStringList> eventsAtArrival;
    bool told = false;
    // Connected after the run's own reader: each entry shows what an arrival left.
    connect(run.process(), &QProcess::readyReadStandardError, this, [&] {
        eventsAtArrival << recorder.events;
        // The helper gets its word only after the first piece has been read, which keeps the two
        // halves from arriving together. The flag sends it once, though more arrivals follow.
        if (!told) {
            told = true;
            QVERIFY(fifo.tell("go"));
        }
    });
    QVERIFY(run.start(QStringLiteral(RUNHELPER_SPLIT), plainJob));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.endings, 1, 30000);

    // The first half alone is held back: no progress, nothing for the debug channel.
    QVERIFY(!eventsAtArrival.isEmpty());
    QCOMPARE(eventsAtArrival.first(), QStringList{"running"});
    // One step, and with the full number: the half line gave no early or shortened value.
    QCOMPARE(recorder.only(QStringLiteral("progress ")), QStringList{"progress 40"});
    // Other bytes pass at once; the piece never finished goes to the channel at the end, whole.
    const QStringList errors = recorder.only(QStringLiteral("error "));
    // At least two, because "note two" and the unfinished piece must come separately, while the
    // bytes before may be cut further.
    QVERIFY(errors.size() >= 2);
    QCOMPARE(errors.last(), QStringLiteral("error progress 7"));
    QCOMPARE(recorder.errorOutput(), QStringLiteral("note two\nprogress 7"));
    // The held-back rest is handed over just before the end is told, so a listener has all the
    // text when `ended` comes.
    QCOMPARE(recorder.events.at(recorder.events.size() - 2), errors.last());
    QCOMPARE(recorder.events.last(), QStringLiteral("ended 1 0"));
}

void UploadRunObjectTest::watch_data() {
    QTest::addColumn<QByteArray>("camera");
    QTest::addColumn<QStringList>("channel");
    QTest::addColumn<QString>("lastLine");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("back") << QByteArray("back")
                          << QStringList{"progress 100", "waiting", "watching", "restarting",
                                         "back 7"}
                          << "line The camera is back after 7 s." << 0;
    // The same steps without a "back" event. The ERROR text comes as an ordinary line, and the
    // exit code is passed on as it is.
    QTest::newRow("never back") << QByteArray("never")
                                << QStringList{"progress 100", "waiting", "watching", "restarting"}
                                << "line ERROR: The camera did not come back" << 247;
}

void UploadRunObjectTest::watch() {
    QFETCH(QByteArray, camera);
    QFETCH(QStringList, channel);
    QFETCH(QString, lastLine);
    QFETCH(int, exitCode);

    HelperFifo fifo;
    QVERIFY(fifo.made());
    UploadRun run;
    Recorder recorder(run);
    // The camera's answer is sent only once the run has told "restarting", so "back" can't
    // overtake it.
    connect(&run, &UploadRun::restarting, this, [&] { QVERIFY(fifo.tell(camera)); });
    QVERIFY(run.start(QStringLiteral(RUNHELPER_WATCH), plainJob));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.endings, 1, 30000);

    QStringList seen;
    for (const QString& event : recorder.events) {
        // Lines and steps may mix in varying order, so the steps are compared here without the
        // lines, and the lines on their own below.
        if (!event.startsWith(QLatin1String("line ")) &&
            !event.startsWith(QLatin1String("ended ")) && event != QLatin1String("running")) {
            seen << event;
        }
    }
    QCOMPARE(seen, channel);
    QCOMPARE(recorder.only(QStringLiteral("line ")),
             successLines + QStringList({"line The camera is restarting ...", lastLine}));
    QVERIFY(recorder.last.started);
    QCOMPARE(recorder.last.exitCode, exitCode);
}

void UploadRunObjectTest::secondStartWhileRunning() {
    UploadRun run;
    Recorder recorder(run);
    QVERIFY(startHanging(run, recorder));
    const qint64 pid = run.process()->processId();
    // The refusal is the return value alone. The same process id and the unchanged events show
    // that the first run isn't disturbed, and that no failed start or ending is told for the
    // second.
    QVERIFY(!run.start(QStringLiteral(RUNHELPER_ARGUMENTS), plainJob));
    QCOMPARE(run.process()->processId(), pid);
    QCOMPARE(recorder.events, (QStringList{"running", "line started"}));
    // The helper wouldn't end by itself; the run is finished here and its end awaited.
    run.process()->kill();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.endings, 1, 10000);
}

void UploadRunObjectTest::killedRunEnds() {
    UploadRun run;
    Recorder recorder(run);
    QVERIFY(startHanging(run, recorder));
    ::kill(pid_t(run.process()->processId()), SIGTERM);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.endings, 1, 10000);
    // The exit code isn't compared, since QProcess gives no valid one for a process ended by a
    // signal.
    QVERIFY(recorder.last.started);
    // The next run starts afresh, with nothing left over from the last.
    recorder.events.clear();
    // The same object is used again on purpose. The total of endings goes to 2, while the cleared
    // events hold only the second run.
    QVERIFY(run.start(QStringLiteral(RUNHELPER_OUTPUT), plainJob));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.endings, 2, 10000);
    QCOMPARE(recorder.only(QStringLiteral("line ")), (QStringList{"line first\r", "line last"}));
    QCOMPARE(recorder.last.exitCode, 3);
}

void UploadRunObjectTest::destroyedRunEndsTheUploader() {
    // Held by pointer so that the run can be destroyed in mid-test while the recorder lives on.
    auto run = std::make_unique<UploadRun>();
    Recorder recorder(*run);
    QVERIFY(startHanging(*run, recorder));
    const qint64 pid = run->process()->processId();
    // Needed before the check below: kill() with 0 addresses the caller's own process group and
    // would succeed.
    QVERIFY(pid > 0);
    run.reset();
    // Signal 0 sends nothing and only asks whether the process exists. A child that has ended but
    // hasn't been waited for still exists, so -1 means the destructor both ended it and collected
    // it.
    QCOMPARE(::kill(pid_t(pid), 0), -1);
    // Destruction is silent: no `ended` comes from a run that is going away.
    QCOMPARE(recorder.endings, 0);
}

void UploadRunObjectTest::startCheck_data() {
    QTest::addColumn<QString>("refusal");
    QTest::newRow("allowed") << "";
    QTest::newRow("refused") << "the copy changed";
}

void UploadRunObjectTest::startCheck() {
    QFETCH(QString, refusal);

    UploadRun run;
    Recorder recorder(run);
    QStringList asked;
    // The check gets the program's path and returns the reason against it; an empty text allows
    // the start.
    run.setStartCheck([&](const QString& program) {
        asked << program;
        return refusal;
    });
    const bool started = run.start(QStringLiteral(RUNHELPER_OUTPUT), plainJob);
    // Compared before the event loop runs again, so the check was asked exactly once and within
    // start().
    QCOMPARE(asked, QStringList{QStringLiteral(RUNHELPER_OUTPUT)});
    QCOMPARE(started, refusal.isEmpty());
    if (!started) {
        // Told at once, as a start the system refused, and nothing ran.
        QCOMPARE(recorder.events, (QStringList{QStringLiteral("start failed ") + refusal,
                                               QStringLiteral("ended 0 0")}));
        QCOMPARE(run.process()->state(), QProcess::NotRunning);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(recorder.endings, 1, 10000);
    QCOMPARE(recorder.last.exitCode, 3);
}

void UploadRunObjectTest::cannotStart_data() {
    QTest::addColumn<QString>("program");
    QTest::newRow("no such file") << QDir::temp().filePath(QStringLiteral("no-such-uploader-x"));
    QTest::newRow("empty path") << "";
}

void UploadRunObjectTest::cannotStart() {
    QFETCH(QString, program);

    UploadRun run;
    QSignalSpy running(&run, &UploadRun::running);
    QSignalSpy lines(&run, &UploadRun::lines);
    QSignalSpy failed(&run, &UploadRun::startFailed);
    QSignalSpy ended(&run, &UploadRun::ended);
    // Guards the test's own premise: if the file did exist, the failure below would mean nothing.
    QVERIFY(!QFile::exists(program));
    // The return value is left aside; what counts here is what the signals tell.
    run.start(program, plainJob);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 10000);
    QVERIFY(!ended.first().first().value<UploadOutcome>().started);
    // The system's reason, told once.
    QCOMPARE(failed.count(), 1);
    QVERIFY(!run.process()->errorString().isEmpty());
    // The reason passed with the signal must be the process's own text, not a wording of the
    // run's.
    QCOMPARE(failed.first().first().toString(), run.process()->errorString());
    QCOMPARE(running.count(), 0);
    QCOMPARE(lines.count(), 0);
}

// A sync while the uploader runs, whatever the caller believes, neither ends the run nor tells it
// again; the end is told once, from the process's own state.
void UploadRunObjectTest::syncOutOfTurn() {
    UploadRun run;
    Recorder recorder(run);
    QVERIFY(startHanging(run, recorder));
    // No event loop runs between these calls and the checks, so whatever changed would come from
    // sync() itself.
    run.sync();
    run.sync();
    QCOMPARE(recorder.endings, 0);
    QCOMPARE(recorder.only("running").size(), 1);
    QCOMPARE(run.process()->state(), QProcess::Running);
    run.stop();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.endings, 1, 10000);
    // The end has already been told; another sync must not count it twice.
    run.sync();
    QCOMPARE(recorder.endings, 1);
}

void UploadRunObjectTest::environment_data() {
    // The first two columns are what the window's environment holds, as
    // KV_WEBUI_TOOL_WATCH_SECONDS and IPCAMERA_WATCH_SECONDS. The third is what the uploader
    // should get under the first of these names, empty when it should get none.
    QTest::addColumn<QString>("uploaderBound");
    QTest::addColumn<QString>("windowBound");
    QTest::addColumn<QString>("passed");
    QTest::addColumn<int>("field"); // the batch's "Wait for the restart"; 0 for none

    QTest::newRow("neither: the uploader's default") << ""
                                                     << ""
                                                     << "" << 0;
    QTest::newRow("the uploader's own never passes") << "7200"
                                                     << ""
                                                     << "" << 0;
    QTest::newRow("a valid one of its own") << ""
                                            << "30"
                                            << "30" << 0;
    QTest::newRow("its own over the uploader's") << "7200"
                                                 << "1"
                                                 << "1" << 0;
    QTest::newRow("the upper end") << ""
                                   << "3600"
                                   << "3600" << 0;
    // One past the limit is dropped altogether, not cut down to 3600.
    QTest::newRow("too long") << ""
                              << "3601"
                              << "" << 0;
    QTest::newRow("zero") << ""
                          << "0"
                          << "" << 0;
    // Could be read as 5, as could the blank and 5 of the next row, but neither is accepted.
    QTest::newRow("a sign") << ""
                            << "+5"
                            << "" << 0;
    QTest::newRow("blanks") << ""
                            << " 5"
                            << "" << 0;
    QTest::newRow("no number") << ""
                               << "soon"
                               << "" << 0;
    QTest::newRow("the field's watch") << ""
                                       << ""
                                       << "120" << 120;
    QTest::newRow("the field past the uploader's own") << "7200"
                                                       << ""
                                                       << "600" << 600;
    // Order of precedence: the window's variable 6 wins over the field's 600, which in turn wins
    // over the uploader's inherited bound.
    QTest::newRow("the test's variable over the field") << ""
                                                        << "6"
                                                        << "6" << 600;
    // The field has the same limit as the variable: 3601 passes nothing.
    QTest::newRow("a field past the longest watch") << ""
                                                    << ""
                                                    << "" << 3601;
}

void UploadRunObjectTest::environment() {
    QFETCH(QString, uploaderBound);
    QFETCH(QString, windowBound);
    QFETCH(QString, passed);
    QFETCH(int, field);

    // Starts empty, so the result doesn't depend on the environment the tests run in.
    QProcessEnvironment window;
    window.insert(QStringLiteral("HOME"), QStringLiteral("/home/a"));
    // An empty column leaves the variable out instead of setting it to an empty text.
    if (!uploaderBound.isEmpty()) {
        window.insert(QStringLiteral("KV_WEBUI_TOOL_WATCH_SECONDS"), uploaderBound);
    }
    if (!windowBound.isEmpty()) {
        window.insert(QStringLiteral("IPCAMERA_WATCH_SECONDS"), windowBound);
    }
    const QProcessEnvironment child =
        uploaderEnvironment(window, field > 0 ? std::optional<int>(field) : std::nullopt);
    // Both checks are needed: value() gives an empty text for a missing variable as well as for an
    // empty one.
    QCOMPARE(child.contains(QStringLiteral("KV_WEBUI_TOOL_WATCH_SECONDS")), !passed.isEmpty());
    QCOMPARE(child.value(QStringLiteral("KV_WEBUI_TOOL_WATCH_SECONDS")), passed);
    // Variables that have nothing to do with the watch pass through unchanged.
    QCOMPARE(child.value(QStringLiteral("HOME")), QStringLiteral("/home/a"));
}

// The uploader's own bound in the window's environment never reaches a real run.
void UploadRunObjectTest::environmentOfTheRun() {
    const QByteArray before = qgetenv("KV_WEBUI_TOOL_WATCH_SECONDS");
    qputenv("KV_WEBUI_TOOL_WATCH_SECONDS", "7200");
    UploadRun run;
    Recorder recorder(run);
    // Kept for later instead of checked at once: a failing QVERIFY leaves the function, and the
    // variable would stay at 7200 for the tests that follow.
    const bool started = run.start(QStringLiteral(RUNHELPER_ENVIRONMENT), plainJob);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.endings, started ? 1 : 0, 10000);
    // A null value means the variable wasn't set, which differs from set but empty; so it is
    // removed again, not set to "".
    if (before.isNull()) {
        qunsetenv("KV_WEBUI_TOOL_WATCH_SECONDS");
    } else {
        qputenv("KV_WEBUI_TOOL_WATCH_SECONDS", before);
    }
    QVERIFY(started);
    QCOMPARE(recorder.only("line"), QStringList{"line [unset]"});
}

// A run that a copy guards starts only that copy, and stops when the copy goes.
void UploadRunObjectTest::guardedByTheCopy() {
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    // Has to be in place before extract(), so that the copy lands in this test's own directory, as
    // checked below.
    TempLocationOverride location(temp.path());
    DebugCapture debug;
    UploaderCopy copy;
    copy.extract();
    QVERIFY(copy.path().startsWith(temp.path()));
    UploadRun run;
    Recorder recorder(run);
    // Gives the run a start check and ties it to the copy's removal. The helper isn't the copy, so
    // the start below is refused.
    copy.guard(&run);
    QVERIFY(!run.start(QStringLiteral(RUNHELPER_HANG), plainJob));
    QCOMPARE(recorder.only("start failed"),
             QStringList{"start failed the copy was replaced by another file"});

    // Without the check, so that the helper runs; the removal still stops it first.
    run.setStartCheck({});
    QVERIFY(startHanging(run, recorder));
    // The refused start has already told an ending, so the count doesn't begin at 0 here.
    const int endingsBefore = recorder.endings;
    copy.remove();
    // Checked with no event loop in between: remove() returns only after the process has stopped.
    // The `ended` signal may come later, hence the wait below.
    QCOMPARE(run.process()->state(), QProcess::NotRunning);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.endings, endingsBefore + 1, 10000);
    QVERIFY(!QFileInfo::exists(copy.path()));
    QCOMPARE(copy.startProblem(copy.path()), QStringLiteral("the copy is gone"));
    // Nothing may be left behind in the directory, neither the copy nor a folder made for it.
    QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// Builds a main() with a QCoreApplication, which gives the process signals their event loop
// without needing a display.
QTEST_GUILESS_MAIN(UploadRunObjectTest)
#include "uploadrun_object_test.moc"
