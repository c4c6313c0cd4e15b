// The batch queue's decisions: what starts next, the first camera alone, Stop, Retry failed,
// the states' texts and the summary line.
#include "atonce.h"
#include "batchqueue.h"

#include <QTimeZone>

#include <QTest>

namespace {

// One letter per row: i idle, q queued, c checking, s sending, w waiting, r restarting,
// b back, f failed, n not reachable, x not started.
QList<BatchRow> rowsFrom(const QString& letters) {
    // The switch has no default, so a letter outside the list above adds a default-built row
    // instead of failing. Rows keep the order of the letters, which makes a letter's place in the
    // string its row index in the expected lists.
    QList<BatchRow> rows;
    for (const QChar letter : letters) {
        BatchRow row;
        switch (letter.toLatin1()) {
        case 'i':
            row.phase = BatchPhase::Idle;
            break;
        case 'q':
            row.phase = BatchPhase::Queued;
            break;
        case 'c':
            row.phase = BatchPhase::Checking;
            break;
        case 's':
            row.phase = BatchPhase::Sending;
            break;
        case 'w':
            row.phase = BatchPhase::WaitingRestart;
            break;
        case 'r':
            row.phase = BatchPhase::Restarting;
            break;
        case 'b':
            // A finished row needs all three fields: the phase alone does not say how it ended.
            // The outcome points at the shared constant and is not a copy, and the tests below
            // compare outcomes by address.
            row.phase = BatchPhase::Done;
            row.result = BatchResult::Back;
            row.outcome = &outcome::kBack;
            break;
        case 'f':
            row.phase = BatchPhase::Done;
            row.result = BatchResult::Failed;
            row.outcome = &outcome::kNotBack;
            break;
        case 'n':
            row.phase = BatchPhase::Done;
            row.result = BatchResult::NotReachable;
            row.outcome = &outcome::kNotReachable;
            break;
        case 'x':
            row.phase = BatchPhase::Done;
            row.result = BatchResult::NotStarted;
            row.outcome = &outcome::kBatchNotStarted;
            break;
        }
        rows << row;
    }
    return rows;
}

// Row i gets the address ending in i + 1, so row 0 is 198.18.1.1. The addresses differ, which
// matters because the queue drops a camera it already has. The port stays at its default, and all
// are of the VGA series.
QList<BatchCamera> cameras(int n) {
    QList<BatchCamera> list;
    for (int i = 0; i < n; ++i) {
        list << BatchCamera{QStringLiteral("198.18.1.%1").arg(i + 1), series::Id::Vga,
                            QStringLiteral("eth0"), QString()};
    }
    return list;
}

// Times in the tests are counted from this fixed moment and handed to the queue, so no result
// depends on the clock of the machine. UTC keeps the added seconds free of daylight saving
// changes.
const QDateTime t0 = QDateTime(QDate(2026, 5, 1), QTime(10, 0, 0), Qt::UTC);

// Runs a row from its check to a clean end with "back N".
void bringBack(BatchQueue& queue, int row, quint64 seconds) {
    // The row must have been handed out by advance() first, as the queue ignores events for rows
    // that are not running. back() supplies the number shown in "Back after N s" and ended()
    // closes the run. The end is put at t0 plus the same seconds, so bringBack(queue, 0, 8) ends
    // at 10:00:08.
    queue.checked(row, Reachability::Reachable, t0);
    queue.back(row, seconds);
    queue.ended(row, 0, outcome::kBack, t0.addSecs(qint64(seconds)));
}

// Like bringBack, this needs a row that advance() has started. The outcome is looked up from the
// exit status and dereferenced unchecked, so pass only a status the table knows, such as 246, 247,
// 254 or 255. The end is fixed at t0 plus 3 s whenever the attempt began, and some tests compare
// against that time.
void fail(BatchQueue& queue, int row, int status) {
    queue.checked(row, Reachability::Reachable, t0);
    queue.ended(row, status, *outcome::byExitStatus(status), t0.addSecs(3));
}

} // namespace

// Qt Test calls the private slots one by one, and a slot ending in _data fills the table for the
// slot of the same name. A new test must be declared here to be run. Each test builds its own
// queue or rows, so none depends on what another left behind.
class BatchQueueTest : public QObject {
    Q_OBJECT

private slots:
    void nextToStartRule_data();
    void nextToStartRule();
    void oneFirstBack();
    void oneFirstNotBack_data();
    void oneFirstNotBack();
    void capThroughout_data();
    void capThroughout();
    void stopLeavesRunningOnes();
    void retryFailedQueuesAllButBack();
    void retryWithOneFirstPilotsAgain();
    void retryKeepsEarlierAttempts();
    void stopBeforeRetryKeepsLastAttempt();
    void alreadyUpdatedIsSentNothing();
    void cleanExitWithoutBackIsNoSuccess();
    void texts_data();
    void texts();
    void summary_data();
    void summary();
    void addKeepsEachAddressOnce();
    void seriesWithoutPackage();
    void addedWhileRunning();
    void removeNotRunning();
    void sortOrder_data();
    void sortOrder();
    void sortKeepsTheFirstCamera();
    void unsavedResultsCount();
    void suggestion_data();
    void suggestion();
    void endNoticeWords_data();
    void endNoticeWords();
    void notReachableSaysWhy_data();
    void notReachableSaysWhy();
    void refusedIsSentNothing();
    void eventsOutOfPlaceChangeNothing();
    void stopWhileCheckingSendsNothing();
};

void BatchQueueTest::nextToStartRule_data() {
    QTest::addColumn<QString>("rows");
    QTest::addColumn<int>("atOnce");
    // The index of the row that has to come back before the others may start; -1 means there is no
    // such row.
    QTest::addColumn<int>("pilot");
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<QList<int>>("expected");

    QTest::newRow("one at once, nothing runs") << "qqq" << 1 << -1 << false << QList<int>{0};
    QTest::newRow("one at once, one runs") << "sqq" << 1 << -1 << false << QList<int>{};
    QTest::newRow("restarting counts as running") << "rqq" << 1 << -1 << false << QList<int>{};
    // A check takes up one of the two places although nothing is being sent yet, so only row 1 can
    // start.
    QTest::newRow("checking counts as running") << "cqq" << 2 << -1 << false << QList<int>{1};
    QTest::newRow("two at once fill up") << "qqqq" << 2 << -1 << false << QList<int>{0, 1};
    // Finished rows take up no place: four are free here but only rows 1 and 3 are queued, so just
    // those two are returned, in row order.
    QTest::newRow("four at once, fewer queued") << "bqfq" << 4 << -1 << false << QList<int>{1, 3};
    QTest::newRow("next after an end") << "bsqq" << 2 << -1 << false << QList<int>{2};
    QTest::newRow("idle rows never start") << "iqi" << 4 << -1 << false << QList<int>{1};
    QTest::newRow("done rows never start") << "bfnx" << 4 << -1 << false << QList<int>{};
    QTest::newRow("at once up to 16")
        << QString(18, QLatin1Char('q')) << 16 << -1 << false
        << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    // The limit is clamped inside the rule and not left to the caller: 99 gives the same 16 rows
    // as 16, and in the next case 0 still starts one.
    QTest::newRow("at once above 16 is 16")
        << QString(18, QLatin1Char('q')) << 99 << -1 << false
        << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    QTest::newRow("at once below 1 is 1") << "qq" << 0 << -1 << false << QList<int>{0};
    QTest::newRow("stopped starts nothing") << "qqq" << 4 << -1 << true << QList<int>{};
    QTest::newRow("pilot queued starts alone") << "qqq" << 4 << 1 << false << QList<int>{1};
    // Three places are free, but the first camera has to run alone, so it waits until the run
    // already under way has ended.
    QTest::newRow("pilot waits for a run to end") << "sqq" << 4 << 1 << false << QList<int>{};
    QTest::newRow("pilot running holds the rest") << "qwq" << 4 << 1 << false << QList<int>{};
    // Once the first camera is back it no longer counts as running, so both places go to the next
    // queued rows, 0 and 2, and row 3 waits for a free one.
    QTest::newRow("pilot back frees the rest") << "qbqq" << 2 << 1 << false << QList<int>{0, 2};
    QTest::newRow("pilot failed holds the rest") << "qfq" << 4 << 1 << false << QList<int>{};
    QTest::newRow("pilot not reachable holds the rest") << "qnq" << 4 << 1 << false << QList<int>{};
}

void BatchQueueTest::nextToStartRule() {
    QFETCH(QString, rows);
    QFETCH(int, atOnce);
    QFETCH(int, pilot);
    QFETCH(bool, stopped);
    QFETCH(QList<int>, expected);
    // The rule is called directly on hand-made rows, without a queue, which allows mixtures of
    // states that would take many events to reach through BatchQueue.
    QCOMPARE(nextToStart(rowsFrom(rows), StartPlan{atOnce, pilot, stopped}), expected);
}

void BatchQueueTest::oneFirstBack() {
    BatchQueue queue(cameras(4));
    // The limit of two has no effect until the first camera is back: the flag holds the other
    // three rows.
    queue.start(2, true);
    QCOMPARE(queue.advance(t0), QList<int>{0});
    // advance() also marks the rows it returns as running, so a second call does not hand out row
    // 0 again. A caller must therefore start every row it is given.
    QCOMPARE(queue.advance(t0), QList<int>{});
    queue.checked(0, Reachability::Reachable, t0);
    queue.progress(0, 50);
    QCOMPARE(queue.advance(t0), QList<int>{});
    queue.back(0, 8);
    queue.ended(0, 0, outcome::kBack, t0.addSecs(9));
    // Two places and three queued rows: 1 and 2 start and 3 stays queued, which gives the counts
    // in the summary. The extra parentheses are needed because the macro would otherwise split its
    // arguments at the comma inside the braces.
    QCOMPARE(queue.advance(t0), (QList<int>{1, 2}));
    QCOMPARE(queue.summary(), QStringLiteral("Updating: 2 running, 1 queued"));
}

void BatchQueueTest::oneFirstNotBack_data() {
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QString>("summary");
    QTest::newRow("did not come back")
        << true << "The first camera did not come back: no others were started";
    QTest::newRow("not reachable")
        << false << "The first camera was not reachable: no others were started";
}

void BatchQueueTest::oneFirstNotBack() {
    QFETCH(bool, reachable);
    QFETCH(QString, summary);
    BatchQueue queue(cameras(3));
    queue.start(4, true);
    QCOMPARE(queue.advance(t0), QList<int>{0});
    // A check without an answer ends the row by itself, so only the reachable case goes on to
    // restarting() and ended().
    queue.checked(0, reachable ? Reachability::Reachable : Reachability::NoAnswer, t0);
    if (reachable) {
        queue.restarting(0);
        queue.ended(0, 247, outcome::kNotBack, t0.addSecs(600));
    }
    QCOMPARE(queue.advance(t0), QList<int>{});
    // The held rows are finished as not started and do not stay queued. That is why the queue is
    // no longer busy and can offer a retry.
    for (int row : {1, 2}) {
        QCOMPARE(queue.rows().at(row).result, BatchResult::NotStarted);
        QCOMPARE(stateText(queue.rows().at(row)), QStringLiteral("Not started"));
    }
    QCOMPARE(queue.summary(), summary);
    QVERIFY(!queue.busy());
    QVERIFY(queue.canRetry());
}

void BatchQueueTest::capThroughout_data() {
    QTest::addColumn<int>("atOnce");
    QTest::newRow("1") << 1;
    QTest::newRow("2") << 2;
    QTest::newRow("3") << 3;
    QTest::newRow("4") << 4;
}

void BatchQueueTest::capThroughout() {
    QFETCH(int, atOnce);
    BatchQueue queue(cameras(10));
    // Without a first camera, the failure of row 0 holds nobody back; with the flag set the loop
    // would end after one camera.
    queue.start(atOnce, false);
    QList<int> running = queue.advance(t0);
    int ends = 0;
    // The count of 100 only stops the loop should the queue keep handing out rows; ten cameras end
    // it after ten rounds.
    while (!running.isEmpty() && ends < 100) {
        // Checked after each refill: the places are full as long as enough cameras are left. With
        // four at once and seven ended, three remain, so min(4, 3) = 3 must be running.
        QCOMPARE(queue.activeCount(), qMin(atOnce, 10 - ends));
        const int row = running.takeFirst();
        // Every third camera fails, so the rule holds for failures as for successes.
        row % 3 == 0 ? fail(queue, row, 255) : bringBack(queue, row, 5);
        ++ends;
        // The row has to end before advance() is called, as its end is what frees the place for
        // the next one.
        running << queue.advance(t0);
    }
    QCOMPARE(ends, 10);
    // Rows 0, 3, 6 and 9 are the multiples of three, hence four failures and six back.
    QCOMPARE(queue.summary(), QStringLiteral("6 of 10 back, 4 failed"));
}

void BatchQueueTest::stopLeavesRunningOnes() {
    BatchQueue queue(cameras(4));
    queue.start(1, false);
    QCOMPARE(queue.advance(t0), QList<int>{0});
    queue.checked(0, Reachability::Reachable, t0);
    queue.progress(0, 42);
    // Stop does not break off a transfer: row 0 stays in Sending, while the three queued rows are
    // finished at once, without another advance().
    queue.stop();
    QCOMPARE(queue.rows().at(0).phase, BatchPhase::Sending);
    for (int row : {1, 2, 3}) {
        QCOMPARE(queue.rows().at(row).result, BatchResult::NotStarted);
    }
    QCOMPARE(queue.summary(), QStringLiteral("Stopped: 1 still running"));
    queue.back(0, 6);
    queue.ended(0, 0, outcome::kBack, t0.addSecs(7));
    QCOMPARE(queue.advance(t0), QList<int>{});
    // The "Stopped" wording lasts only while something still runs. After the last end the summary
    // counts results as it does for any finished batch.
    QCOMPARE(queue.summary(), QStringLiteral("1 of 4 back, 3 not started"));
}

void BatchQueueTest::retryFailedQueuesAllButBack() {
    BatchQueue queue(cameras(4));
    queue.start(4, false);
    QCOMPARE(queue.advance(t0), (QList<int>{0, 1, 2, 3}));
    bringBack(queue, 0, 8);
    fail(queue, 1, 246);
    // This row ends at its check and never gets an exit status. The summary counts it as not
    // reachable, apart from the two that failed.
    queue.checked(2, Reachability::NoAnswer, t0);
    fail(queue, 3, 254);
    QCOMPARE(queue.summary(), QStringLiteral("1 of 4 back, 2 failed, 1 not reachable"));
    // With every row finished there is nothing left for Start; the three that are not back are
    // queued again only by retryFailed().
    QVERIFY(!queue.canStart());
    queue.retryFailed(4, false);
    QCOMPARE(queue.rows().at(0).result, BatchResult::Back);
    QCOMPARE(resultText(queue.rows().at(0)), QStringLiteral("Back after 8 s"));
    // A row queued again must carry nothing over from its last attempt, or it would show an old
    // exit status or count its time from the old start.
    for (int row : {1, 2, 3}) {
        QCOMPARE(queue.rows().at(row).phase, BatchPhase::Queued);
        QVERIFY(!queue.rows().at(row).exitStatus.has_value());
        QVERIFY(!queue.rows().at(row).started.isValid());
    }
    QCOMPARE(queue.advance(t0), (QList<int>{1, 2, 3}));
}

void BatchQueueTest::retryKeepsEarlierAttempts() {
    BatchQueue queue(cameras(2));
    queue.start(2, false);
    queue.advance(t0);
    queue.identified(0, QStringLiteral("02:00:c6:12:00:05"));
    fail(queue, 0, 247);
    fail(queue, 1, 246);
    // Output may still arrive after the run has ended, and it is kept with the row.
    queue.addOutput(0, {QStringLiteral("first attempt's line")});
    QCOMPARE(queue.rows().at(0).attempt, 1);
    QCOMPARE(stateText(queue.rows().at(1)), QStringLiteral("Wrong user name or password"));

    queue.retryFailed(2, false);
    // On a retry the finished attempt moves into the list of earlier ones, while the output and
    // the hardware address stay on the row, since they belong to the camera and not to one
    // attempt.
    const BatchRow& queued = queue.rows().at(0);
    QCOMPARE(queued.phase, BatchPhase::Queued);
    QCOMPARE(int(queued.earlier.size()), 1);
    QCOMPARE(queued.earlier.front().outcome, &outcome::kNotBack);
    QCOMPARE(queued.output, QStringList{"first attempt's line"});
    QCOMPARE(queued.mac, QStringLiteral("02:00:c6:12:00:05"));
    QCOMPARE(queue.advance(t0.addSecs(60)), (QList<int>{0, 1}));
    QCOMPARE(queue.rows().at(0).attempt, 2);
    // A refused connection ends the second attempt in a different way from the first. "Failed
    // twice" counts attempts, not equal failures, and the words after it name the latest one.
    queue.checked(0, Reachability::Refused, t0.addSecs(61));
    fail(queue, 1, 246);
    QCOMPARE(stateText(queue.rows().at(0)), QStringLiteral("Failed twice: Not reachable"));
    QCOMPARE(stateText(queue.rows().at(1)),
             QStringLiteral("Failed twice: Wrong user name or password"));
    // The first attempt is kept as it ended, the second is the row.
    QCOMPARE(queue.rows().at(0).earlier.front().ended, t0.addSecs(3));
    QCOMPARE(queue.rows().at(0).started, t0.addSecs(60));

    queue.retryFailed(2, false);
    queue.advance(t0.addSecs(120));
    // The third attempt succeeds, so the text gives the attempt number in place of the count of
    // failures. The two failed attempts remain in the earlier list, which keeps its size at the
    // attempt number less one.
    bringBack(queue, 1, 9);
    QCOMPARE(stateText(queue.rows().at(1)), QStringLiteral("Back after 9 s (attempt 3)"));
    QCOMPARE(int(queue.rows().at(1).earlier.size()), 2);
}

void BatchQueueTest::stopBeforeRetryKeepsLastAttempt() {
    BatchQueue queue(cameras(2));
    queue.start(1, false);
    queue.advance(t0);
    fail(queue, 0, 246);
    queue.advance(t0);
    fail(queue, 1, 255);
    // With one at once, row 0 starts again and row 1 stays queued with its first attempt already
    // put away. This is the state that stop() has to undo.
    queue.retryFailed(1, false);
    QCOMPARE(queue.advance(t0.addSecs(60)), QList<int>{0});
    queue.stop();
    // The camera that was queued again but never started is what its last attempt was.
    const BatchRow& kept = queue.rows().at(1);
    QCOMPARE(kept.phase, BatchPhase::Done);
    QCOMPARE(kept.outcome, &outcome::kConnectFailed);
    QCOMPARE(kept.attempt, 1);
    // The earlier attempt is moved back into the row and not copied. If it stayed in the list as
    // well, the same failure would count twice.
    QVERIFY(kept.earlier.empty());
    QCOMPARE(kept.ended, t0.addSecs(3));
}

void BatchQueueTest::alreadyUpdatedIsSentNothing() {
    BatchQueue queue(cameras(3));
    queue.start(3, false);
    queue.advance(t0);
    const QDateTime since(QDate(2026, 4, 30), QTime(9, 0));
    queue.checked(0, Reachability::Reachable, t0);
    // The camera answered its check and turned out to have the update, so the run ends here with
    // nothing sent and therefore no exit status.
    queue.alreadyUpdated(0, since, t0.addSecs(1));
    bringBack(queue, 1, 8);
    fail(queue, 2, 246);
    const BatchRow& had = queue.rows().at(0);
    QCOMPARE(had.result, BatchResult::Back);
    QCOMPARE(had.outcome, &outcome::kAlreadyUpdated);
    QCOMPARE(stateText(had), QStringLiteral("Already updated on 2026-04-30"));
    QVERIFY(!had.exitStatus.has_value());
    // Row 0 has the result Back but is counted apart by its outcome, so the "1 of 3 back" is row 1
    // alone.
    QCOMPARE(queue.summary(), QStringLiteral("1 of 3 back, 1 already updated, 1 failed"));
    // Neither is tried again.
    queue.retryFailed(3, false);
    QCOMPARE(queue.advance(t0), QList<int>{2});
    // Only a running camera can be found to have it.
    queue.alreadyUpdated(1, since, t0);
    QCOMPARE(queue.rows().at(1).outcome, &outcome::kBack);
}

void BatchQueueTest::retryWithOneFirstPilotsAgain() {
    BatchQueue queue(cameras(3));
    queue.start(4, false);
    queue.advance(t0);
    bringBack(queue, 0, 8);
    fail(queue, 1, 246);
    fail(queue, 2, 246);
    // The choice of one camera first belongs to each start or retry. The first round ran without
    // it; now the first queued row takes the part, which is row 1 because row 0 is already back.
    queue.retryFailed(4, true);
    QCOMPARE(queue.advance(t0), QList<int>{1});
    bringBack(queue, 1, 4);
    QCOMPARE(queue.advance(t0), QList<int>{2});
}

void BatchQueueTest::cleanExitWithoutBackIsNoSuccess() {
    BatchQueue queue(cameras(1));
    queue.start(1, false);
    queue.advance(t0);
    queue.checked(0, Reachability::Reachable, t0);
    // Exit status 0 alone is no success: no back() came before it and the outcome says the camera
    // did not return. The row is Failed yet keeps the 0, so the status must not be used to tell
    // success from failure.
    queue.ended(0, 0, outcome::kNotBack, t0);
    QCOMPARE(queue.rows().at(0).result, BatchResult::Failed);
    QCOMPARE(queue.rows().at(0).exitStatus, std::optional<int>(0));
}

void BatchQueueTest::texts_data() {
    // The step says how far the test drives the one camera. Steps 1 to 6 follow a good run, while
    // 7 and 8 branch off to a failure during sending and a failed check.
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("spoken");
    QTest::addColumn<QString>("time");
    QTest::newRow("queued") << 0 << "Queued"
                            << "Queued"
                            << "";
    QTest::newRow("checking") << 1 << "Checking ..."
                              << "Checking ..."
                              << "2 s";
    // The spoken text leaves out the percentage; in this table it is the only state where it
    // differs from the visible one.
    QTest::newRow("sending") << 2 << "Sending 42 %"
                             << "Sending"
                             << "2 s";
    QTest::newRow("waiting") << 3 << "Waiting for the answer"
                             << "Waiting for the answer"
                             << "2 s";
    QTest::newRow("watching") << 4 << "Waiting for the restart"
                              << "Waiting for the restart"
                              << "2 s";
    QTest::newRow("restarting") << 5 << "Restarting ..."
                                << "Restarting ..."
                                << "2 s";
    // The two numbers have different sources: 8 s is what back() reported, 9 s is the time from
    // start to end.
    QTest::newRow("back") << 6 << "Back after 8 s"
                          << "Back after 8 s"
                          << "9 s";
    QTest::newRow("failed") << 7 << "Wrong user name or password"
                            << "Wrong user name or password"
                            << "1 s";
    QTest::newRow("not reachable") << 8 << "Not reachable"
                                   << "Not reachable"
                                   << "3 s";
}

void BatchQueueTest::texts() {
    QFETCH(int, step);
    QFETCH(QString, state);
    QFETCH(QString, spoken);
    QFETCH(QString, time);
    BatchQueue queue(cameras(1));
    queue.start(1, false);
    if (step > 0) {
        queue.advance(t0);
    }
    if (step == 8) {
        queue.checked(0, Reachability::Refused, t0.addSecs(3));
    } else if (step >= 2) {
        queue.checked(0, Reachability::Reachable, t0);
        queue.progress(0, 42);
    }
    // Steps 3 to 6 build on each other, so a later one passes through the states before it. Step 7
    // skips them and ends straight from Sending.
    if (step >= 3 && step <= 6) {
        queue.waiting(0);
    }
    if (step >= 4 && step <= 6) {
        queue.watching(0);
    }
    if (step >= 5 && step <= 6) {
        queue.restarting(0);
    }
    if (step == 6) {
        queue.back(0, 8);
        queue.ended(0, 0, outcome::kBack, t0.addSecs(9));
    }
    if (step == 7) {
        queue.ended(0, 246, outcome::kUnauthorized, t0.addSecs(1));
    }
    const BatchRow& row = queue.rows().at(0);
    QCOMPARE(stateText(row), state);
    QCOMPARE(spokenStateText(row), spoken);
    // The time is asked for at t0 plus 2 s. Running rows show those 2 s, finished rows show their
    // own length whatever the time is now, and a queued row has no start and shows nothing.
    QCOMPARE(timeText(row, t0.addSecs(2)), time);
}

void BatchQueueTest::summary_data() {
    QTest::addColumn<QString>("rows");
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<bool>("pilotFailed");
    QTest::addColumn<QString>("summary");
    QTest::newRow("before start") << "iiiiii" << false << false << "6 cameras to update";
    QTest::newRow("one camera") << "i" << false << false << "1 camera to update";
    // While something runs, only running and queued rows are counted: s and c make two, the three
    // q make three, and the finished b is left out.
    QTest::newRow("running") << "sqqcqb" << false << false << "Updating: 2 running, 3 queued";
    QTest::newRow("stopped, running") << "srxx" << true << false << "Stopped: 2 still running";
    QTest::newRow("all back") << "bbb" << false << false << "3 of 3 back";
    QTest::newRow("mixed") << "bbbbfn" << false << false
                           << "4 of 6 back, 1 failed, 1 not reachable";
    QTest::newRow("not started") << "bxx" << true << false << "1 of 3 back, 2 not started";
    QTest::newRow("none back") << "fnx" << false << false
                               << "0 of 3 back, 1 failed, 1 not reachable, 1 not started";
    QTest::newRow("first not back")
        << "fxx" << false << true << "The first camera did not come back: no others were started";
    QTest::newRow("first not reachable")
        << "nxx" << false << true << "The first camera was not reachable: no others were started";
    // An idle row counts in the total but is given no words of its own, so the numbers in a
    // summary need not add up.
    QTest::newRow("idle beside done") << "bi" << false << false << "1 of 2 back";
}

void BatchQueueTest::summary() {
    QFETCH(QString, rows);
    QFETCH(bool, stopped);
    QFETCH(bool, pilotFailed);
    QFETCH(QString, summary);
    // The first row is the first camera.
    const QList<BatchRow> list = rowsFrom(rows);
    // BatchResult::None means that no first camera held up the others. Otherwise the result of the
    // first row picks between "did not come back" and "was not reachable".
    QCOMPARE(batchSummary(list, stopped, pilotFailed ? list.first().result : BatchResult::None),
             summary);
}

void BatchQueueTest::addKeepsEachAddressOnce() {
    QList<BatchCamera> list = cameras(2);
    list << list.first();
    BatchQueue queue(list);
    // The constructor drops repeats as add() does: three cameras were given, the third equal to
    // the first.
    QCOMPARE(queue.rows().size(), 2);
    QVERIFY(!queue.add(cameras(1).first()));
    QVERIFY(queue.add(BatchCamera{QStringLiteral("198.18.1.9"), series::Id::Vga, {}, {}}));
    QCOMPARE(queue.rows().size(), 3);
    // A camera is its address and its series: the HD camera at a VGA camera's address is another.
    const BatchCamera hd{QStringLiteral("198.18.1.9"), series::Id::Hd, {}, {}};
    QCOMPARE(queue.indexOf(hd), -1);
    QVERIFY(queue.add(hd));
    QCOMPARE(queue.indexOf(hd), 3);
    QCOMPARE(queue.indexOf(cameras(1).first()), 0);
    // One address behind a router, two forwarded ports: two cameras.
    BatchCamera forwarded = cameras(1).first();
    // The port is part of what makes a camera the same one, so this differs from row 0 although
    // address and series match.
    forwarded.port = QStringLiteral("8081");
    QVERIFY(queue.add(forwarded));
    QVERIFY(!queue.add(forwarded));
    QCOMPARE(queue.indexOf(forwarded), 4);
}

void BatchQueueTest::stopWhileCheckingSendsNothing() {
    BatchQueue queue(cameras(3));
    queue.start(2, false);
    QCOMPARE(queue.advance(t0), (QList<int>{0, 1}));
    queue.stop();
    QVERIFY(!queue.pilotFailed());
    // The checks were under way when Stop came and are allowed to finish, but a reachable camera
    // is not sent anything. The refused one is also recorded as not started, because the stop
    // outweighs what the check found.
    queue.checked(0, Reachability::Reachable, t0);
    queue.checked(1, Reachability::Refused, t0);
    for (int row : {0, 1, 2}) {
        QCOMPARE(queue.rows().at(row).result, BatchResult::NotStarted);
        QCOMPARE(queue.rows().at(row).outcome, &outcome::kBatchNotStarted);
    }
    QVERIFY(!queue.busy());
    QCOMPARE(queue.summary(), QStringLiteral("0 of 3 back, 3 not started"));
}

namespace {

BatchCamera camera(const char* address, series::Id id = series::Id::Vga) {
    return {QString::fromLatin1(address), id, {}, {}};
}

QStringList addresses(const BatchQueue& queue) {
    QStringList list;
    for (const BatchRow& row : queue.rows()) {
        // The suffix keeps two entries at one address apart, since the list may hold a VGA and an
        // HD camera there.
        list << row.camera.address + (row.camera.series == series::Id::Hd ? "/HD" : "");
    }
    return list;
}

} // namespace

// Both series listed, a package for one: the other's rows are Not started and say why, and the
// first camera is one that runs.
void BatchQueueTest::seriesWithoutPackage() {
    BatchQueue queue({camera("198.18.1.1", series::Id::Hd), camera("198.18.1.2"),
                      camera("198.18.1.3", series::Id::Hd), camera("198.18.1.4")});
    // The first flag stands for VGA and the second for HD, so rows 0 and 2 are finished at the
    // start. Row 1 then goes first: a row that cannot run would otherwise hold up the rest for
    // good.
    queue.start(4, true, PackagedSeries{true, false});
    for (int row : {0, 2}) {
        QCOMPARE(queue.rows().at(row).result, BatchResult::NotStarted);
        QCOMPARE(stateText(queue.rows().at(row)),
                 QStringLiteral("Not started: no package for this series"));
    }
    QCOMPARE(queue.advance(t0), QList<int>{1});
    bringBack(queue, 1, 5);
    QCOMPARE(queue.advance(t0), QList<int>{3});
    bringBack(queue, 3, 5);
    QCOMPARE(queue.summary(), QStringLiteral("2 of 4 back, 2 not started"));
    // With the firmware given, "Retry failed" takes the HD rows alone.
    queue.retryFailed(4, false, PackagedSeries{true, true});
    // Rows 1 and 3 are back and stay as they are. Starting clears the mark for a lacking package,
    // so the old reason is not shown again.
    QCOMPARE(queue.advance(t0), (QList<int>{0, 2}));
    QVERIFY(!queue.rows().at(0).noPackage);
}

void BatchQueueTest::addedWhileRunning() {
    BatchQueue queue(cameras(2));
    // Not running: a new camera waits for Start.
    QVERIFY(queue.add(camera("198.18.1.7")));
    QCOMPARE(queue.rows().last().phase, BatchPhase::Idle);
    queue.start(1, false, PackagedSeries{true, false});
    QCOMPARE(queue.advance(t0), QList<int>{0});
    // While a batch runs, a new camera joins it as queued and needs no second start.
    QVERIFY(queue.add(camera("198.18.1.8")));
    QCOMPARE(queue.rows().last().phase, BatchPhase::Queued);
    // Of a series the start has no package for: it waits for a start that has one.
    QVERIFY(queue.add(camera("198.18.1.9", series::Id::Hd)));
    QCOMPARE(queue.rows().last().phase, BatchPhase::Idle);
    // Row 1 and the two VGA cameras added make three queued. The HD camera is idle and is not
    // counted.
    QCOMPARE(queue.summary(), QStringLiteral("Updating: 1 running, 3 queued"));
    queue.stop();
    // Row 0 is still running, but after Stop a new camera must not join the batch, so it stays
    // idle.
    QVERIFY(queue.add(camera("198.18.1.10")));
    QCOMPARE(queue.rows().last().phase, BatchPhase::Idle);
}

void BatchQueueTest::removeNotRunning() {
    BatchQueue queue(cameras(4));
    queue.start(1, true);
    QCOMPARE(queue.advance(t0), QList<int>{0});
    QVERIFY(!queue.remove(0));
    QVERIFY(queue.remove(2));
    QCOMPARE(addresses(queue), (QStringList{"198.18.1.1", "198.18.1.2", "198.18.1.4"}));
    QVERIFY(!queue.remove(3));
    bringBack(queue, 0, 5);
    // The first camera keeps its place after a row before it went.
    QVERIFY(queue.remove(0));
    QCOMPARE(queue.advance(t0), QList<int>{0});
}

void BatchQueueTest::sortOrder_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("descending");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("camera: address as numbers, then series")
        << int(BatchSort::Camera) << false
        << QStringList{"198.18.1.2", "198.18.1.9", "198.18.1.10", "198.18.1.10/HD", "camera.lan"};
    QTest::newRow("camera, the other way")
        << int(BatchSort::Camera) << true
        << QStringList{"camera.lan", "198.18.1.10/HD", "198.18.1.10", "198.18.1.9", "198.18.1.2"};
    QTest::newRow("series, then camera")
        << int(BatchSort::Series) << false
        << QStringList{"198.18.1.2", "198.18.1.9", "198.18.1.10", "camera.lan", "198.18.1.10/HD"};
    // The order is idle, sending, back, failed, not started: the phase decides first, and the
    // result only orders the three finished rows.
    QTest::newRow("state: where it is, then its result")
        << int(BatchSort::State) << false
        << QStringList{"198.18.1.10", "198.18.1.9", "camera.lan", "198.18.1.2", "198.18.1.10/HD"};
    // The two rows without a start come first, then 3 s, 5 s and 30 s. The sending row has no end,
    // so its length depends on the time passed to the comparison.
    QTest::newRow("time: not started first, a running one by its seconds so far")
        << int(BatchSort::Time) << false
        << QStringList{"198.18.1.10", "198.18.1.10/HD", "198.18.1.2", "camera.lan", "198.18.1.9"};
}

void BatchQueueTest::sortOrder() {
    QFETCH(int, column);
    QFETCH(bool, descending);
    QFETCH(QStringList, order);
    // Idle; back after 5 s; sending for 30 s; failed after 3 s; not started.
    QList<BatchRow> rows = rowsFrom(QStringLiteral("ibsfx"));
    const char* const names[] = {"198.18.1.10", "camera.lan", "198.18.1.9", "198.18.1.2",
                                 "198.18.1.10"};
    for (int i = 0; i < rows.size(); ++i) {
        rows[i].camera = camera(names[i], i == 4 ? series::Id::Hd : series::Id::Vga);
    }
    for (int i : {1, 2, 3}) {
        rows[i].started = t0;
    }
    rows[1].ended = t0.addSecs(5);
    rows[3].ended = t0.addSecs(3);
    std::stable_sort(rows.begin(), rows.end(), [&](const BatchRow& a, const BatchRow& b) {
        // Descending order swaps the arguments and does not negate the answer. A negated
        // comparison would be true both ways for equal rows, which std::stable_sort does not
        // allow.
        return descending ? sortsBefore(b, a, BatchSort(column), t0.addSecs(30))
                          : sortsBefore(a, b, BatchSort(column), t0.addSecs(30));
    });
    QStringList found;
    for (const BatchRow& row : rows) {
        found << row.camera.address + (row.camera.series == series::Id::Hd ? "/HD" : "");
    }
    QCOMPARE(found, order);
}

// "Try one camera first" takes the first row at Start; a sort while it runs keeps it the one.
void BatchQueueTest::sortKeepsTheFirstCamera() {
    BatchQueue queue({camera("198.18.1.10"), camera("198.18.1.9"), camera("198.18.1.2")});
    queue.sort(BatchSort::Camera, false, t0);
    queue.start(4, true);
    QCOMPARE(queue.advance(t0), QList<int>{0});
    QCOMPARE(queue.rows().at(0).camera.address, QStringLiteral("198.18.1.2"));
    queue.sort(BatchSort::Camera, true, t0);
    QCOMPARE(queue.rows().at(2).camera.address, QStringLiteral("198.18.1.2"));
    // The queue follows the camera and not the row number: it now sits in row 2 and still holds
    // the other two. Events go by the current index, so the check below is reported for row 2.
    QCOMPARE(queue.advance(t0), QList<int>{});
    queue.checked(2, Reachability::NoAnswer, t0);
    QCOMPARE(queue.advance(t0), QList<int>{});
    QCOMPARE(queue.summary(),
             QStringLiteral("The first camera was not reachable: no others were started"));
}

void BatchQueueTest::unsavedResultsCount() {
    BatchQueue queue(cameras(3));
    QCOMPARE(unsavedResults(queue.rows(), {}), 0);
    queue.start(3, false);
    queue.advance(t0);
    bringBack(queue, 0, 5);
    fail(queue, 1, 246);
    QCOMPARE(unsavedResults(queue.rows(), {}), 2);
    // The marks are a snapshot of the results so far. Results that come later are not in it and
    // count as unsaved.
    const QList<ResultMark> saved = resultMarks(queue.rows());
    QCOMPARE(unsavedResults(queue.rows(), saved), 0);
    bringBack(queue, 2, 6);
    QCOMPARE(unsavedResults(queue.rows(), saved), 1);
    // A retried camera's new result is another one.
    queue.retryFailed(1, false);
    queue.advance(t0.addSecs(60));
    // Row 1 is running again and has no result to save, so the one unsaved result is that of row
    // 2.
    QCOMPARE(unsavedResults(queue.rows(), saved), 1);
    // Status and end time are the same as in the saved attempt, yet it must count as new. A mark
    // therefore has to hold more than these two.
    fail(queue, 1, 246);
    QCOMPARE(unsavedResults(queue.rows(), saved), 2);
}

void BatchQueueTest::suggestion_data() {
    QTest::addColumn<QList<int>>("uploadSeconds"); // one per camera back
    QTest::addColumn<QList<int>>("restartSeconds");
    QTest::addColumn<int>("suggested"); // 0: none
    QTest::newRow("none back yet") << QList<int>{} << QList<int>{} << 0;
    // The numbers fit 1 + restart / upload, rounded down and held to 16. Here 1 + 20/60 gives 1,
    // 10 and 10 give 2, 4 and 40 give 11, and 1 and 100 give 101, cut to 16.
    QTest::newRow("the link is the bottleneck") << QList<int>{60} << QList<int>{20} << 1;
    QTest::newRow("restart as long as the upload") << QList<int>{10} << QList<int>{10} << 2;
    // The first camera back counts; the second, back later, does not.
    QTest::newRow("restarts take the time") << QList<int>{4, 6} << QList<int>{40, 40} << 11;
    QTest::newRow("never more than 16") << QList<int>{1} << QList<int>{100} << 16;
}

void BatchQueueTest::suggestion() {
    QFETCH(QList<int>, uploadSeconds);
    QFETCH(QList<int>, restartSeconds);
    QFETCH(int, suggested);
    // A failed camera's times count for nothing.
    BatchQueue queue(cameras(int(uploadSeconds.size()) + 1));
    // With the highest limit, all of these cameras start together at t0, so the upload seconds can
    // be added straight to it.
    queue.start(kMaxAtOnce, false);
    queue.advance(t0);
    for (int row = 0; row < uploadSeconds.size(); ++row) {
        queue.checked(row, Reachability::Reachable, t0);
        // The time given here ends the upload and begins the restart; ended() then closes the
        // restart. The two lengths come from these calls, not from the 5 s passed to back().
        queue.watching(row, t0.addSecs(uploadSeconds.at(row)));
        queue.back(row, 5);
        queue.ended(row, 0, outcome::kBack,
                    t0.addSecs(uploadSeconds.at(row) + restartSeconds.at(row)));
    }
    const int last = int(uploadSeconds.size());
    queue.checked(last, Reachability::Reachable, t0);
    queue.watching(last, t0.addSecs(1));
    queue.ended(last, 247, outcome::kNotBack, t0.addSecs(600));
    const std::optional<int> found = suggestedAtOnce(firstCameraTimes(queue.rows()));
    QCOMPARE(found.value_or(0), suggested);
}

void BatchQueueTest::endNoticeWords_data() {
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("notice");
    // The count of cameras back is named even when it is 0, as the last case shows, while other
    // results with no cameras are left out.
    QTest::newRow("mixed") << "bbbbfn"
                           << "6 cameras: 4 back, 1 failed, 1 not reachable";
    QTest::newRow("one") << "b"
                         << "1 camera: 1 back";
    QTest::newRow("none back") << "fx"
                               << "2 cameras: 0 back, 1 failed, 1 not started";
}

void BatchQueueTest::endNoticeWords() {
    QFETCH(QString, rows);
    QFETCH(QString, notice);
    QCOMPARE(endNotice(rowsFrom(rows)), notice);
}

void BatchQueueTest::notReachableSaysWhy_data() {
    QTest::addColumn<Reachability>("result");
    QTest::addColumn<QString>("report");
    QTest::newRow("refused") << Reachability::Refused
                             << "Not reachable: port 8080 refused the connection";
    QTest::newRow("no answer") << Reachability::NoAnswer << "Not reachable: no answer within 3 s";
    QTest::newRow("no route") << Reachability::NoRoute << "Not reachable: no route to the camera";
}

void BatchQueueTest::notReachableSaysWhy() {
    QFETCH(Reachability, result);
    QFETCH(QString, report);
    BatchQueue queue(cameras(1));
    queue.start(1, false);
    queue.advance(t0);
    // The port is recorded before the check ends, because the report for a refused connection
    // names it.
    queue.startedWith(0, PackageFacts{}, 8080);
    queue.checked(0, result, t0.addSecs(3));
    const BatchRow& row = queue.rows().at(0);
    QCOMPARE(row.result, BatchResult::NotReachable);
    QCOMPARE(row.outcome, &outcome::kNotReachable);
    // All three causes share one result and one outcome, so this field alone lets the report tell
    // them apart.
    QCOMPARE(row.reachability, result);
    // The cell stays short; the report says why.
    QCOMPARE(stateText(row), QStringLiteral("Not reachable"));
    // The limit is passed in milliseconds and shown in seconds: 3000 becomes "3 s", and only the
    // report for no answer mentions it.
    QCOMPARE(reportResultText(row, 3000), report);
}

void BatchQueueTest::refusedIsSentNothing() {
    BatchQueue queue(cameras(2));
    queue.start(1, true);
    QCOMPARE(queue.advance(t0), QList<int>{0});
    const jobcheck::Refusal refusal{jobcheck::Reason::ReadAsOption, jobcheck::Field::User};
    // The refusal comes while the row is still checking, before any checked() call. It ends the
    // row with no run behind it, hence no exit status.
    queue.refused(0, refusal, t0);
    const BatchRow& row = queue.rows().at(0);
    QCOMPARE(row.result, BatchResult::Refused);
    QCOMPARE(row.outcome, &outcome::kJobRefused);
    QVERIFY(row.refusal == refusal);
    QVERIFY(!row.exitStatus.has_value());
    QCOMPARE(stateText(row), QStringLiteral("Refused before sending"));
    // The first camera did not come back: the others wait for a retry.
    QCOMPARE(queue.advance(t0), QList<int>{});
    QCOMPARE(queue.rows().at(1).result, BatchResult::NotStarted);
    QVERIFY(queue.canRetry());
}

void BatchQueueTest::eventsOutOfPlaceChangeNothing() {
    BatchQueue queue(cameras(2));
    // Neither camera has been started, so both events for row 0 are dropped. Row 5 does not exist
    // in a queue of two and must be ignored too, not looked up.
    queue.progress(0, 10);
    queue.ended(0, 0, outcome::kBack, t0);
    queue.checked(5, Reachability::Reachable, t0);
    QCOMPARE(queue.rows().at(0).phase, BatchPhase::Idle);
    queue.start(1, false);
    queue.advance(t0);
    bringBack(queue, 0, 3);
    // A late line of an ended run does not revive its row.
    queue.restarting(0);
    // Even a later end with a failing status does not replace the result, so the first end of an
    // attempt is the one that counts.
    queue.ended(0, 255, outcome::kConnectFailed, t0);
    QCOMPARE(resultText(queue.rows().at(0)), QStringLiteral("Back after 3 s"));
}

// This main creates a QCoreApplication only, so the tests run without a display. The include below
// brings in the meta-object code, which is needed here because the Q_OBJECT class is defined in a
// source file and not in a header.
QTEST_GUILESS_MAIN(BatchQueueTest)
#include "batchqueue_test.moc"
