// The suggested "At once" from the first camera's upload and restart times, and those times
// taken from the batch's rows.
#include "atonce.h"

#include <QTest>
#include <limits>

// Checks three steps that build on each other: firstCameraTimes picks the upload and restart times
// out of a batch's rows, suggestedAtOnce turns them into a number, and suggestionText and
// suggestionReason put the number and the times into words. Qt Test fills a table from a function
// ending in _data, then runs the function of the same name once per row, where QFETCH finds the
// columns by name and exact type. The times are mostly given by hand, so a failure points at one
// step.
class AtOnceTest : public QObject {
    Q_OBJECT

private slots:
    void suggestion_data();
    void suggestion();
    void noCameraBackYet();
    void reason_data();
    void reason();
    void text();
    void firstBack();
    void timesFromRows_data();
    void timesFromRows();
};

// With both times positive, the expected numbers fit (upload + restart) / upload, rounded to the
// nearest and capped: 2 s and 14 s give 16 / 2 = 8, 2 s and 3 s give 2.5 and so 3, 3 s and 4 s
// give 2.33 and so 2.
void AtOnceTest::suggestion_data() {
    QTest::addColumn<qint64>("uploadMs");
    QTest::addColumn<qint64>("restartMs");
    QTest::addColumn<qint64>("firstBytes"); // 0: unknown
    QTest::addColumn<qint64>("nextBytes");  // 0: unknown
    QTest::addColumn<int>("atOnce");
    QTest::newRow("2 s up, 14 s restart") << 2000LL << 14000LL << 0LL << 0LL << 8;
    QTest::newRow("rounded half up") << 2000LL << 3000LL << 0LL << 0LL << 3;
    QTest::newRow("rounded down") << 3000LL << 4000LL << 0LL << 0LL << 2;
    QTest::newRow("the link is all: 1") << 10000LL << 1000LL << 0LL << 0LL << 1;
    QTest::newRow("no restart time") << 5000LL << 0LL << 0LL << 0LL << 1;
    QTest::newRow("clamped at the cap") << 1000LL << 30000LL << 0LL << 0LL << kMaxAtOnce;
    // A plain sum of these two times would overflow qint64; the answer must still be the cap.
    QTest::newRow("huge restart") << 1LL << std::numeric_limits<qint64>::max() << 0LL << 0LL
                                  << kMaxAtOnce;
    // With no upload time there is nothing to divide by: the cap is expected if the restart took
    // time, 1 if it did not.
    QTest::newRow("zero upload time") << 0LL << 14000LL << 0LL << 0LL << kMaxAtOnce;
    QTest::newRow("nothing took time") << 0LL << 0LL << 0LL << 0LL << 1;
    // Plain division would give -1000 / -500 = 2; 1 is expected, so negative times must not enter
    // the sum.
    QTest::newRow("a clock gone back") << -500LL << -500LL << 0LL << 0LL << 1;
    // The upload time is scaled by the sizes: 2 s * 2000 / 1000 = 4 s, and (4 + 14) / 4 = 4.5
    // becomes 5. At half the size it is 1 s, and 15 / 1 = 15, which needs a cap of at least 15.
    QTest::newRow("a package twice as large at the same speed")
        << 2000LL << 14000LL << 1000LL << 2000LL << 5;
    QTest::newRow("a package half as large") << 2000LL << 14000LL << 1000LL << 500LL << 15;
    // Scaling needs both sizes; with either one missing the measured 2 s stands, and the result is
    // 8 again.
    QTest::newRow("next size unknown: its own time") << 2000LL << 14000LL << 1000LL << 0LL << 8;
    QTest::newRow("first size unknown: its own time") << 2000LL << 14000LL << 0LL << 2000LL << 8;
}

void AtOnceTest::suggestion() {
    QFETCH(qint64, uploadMs);
    QFETCH(qint64, restartMs);
    QFETCH(qint64, firstBytes);
    QFETCH(qint64, nextBytes);
    QFETCH(int, atOnce);
    // Turns the tables' 0 into the nullopt that stands for an unknown size.
    const auto known = [](qint64 bytes) {
        return bytes > 0 ? std::optional<qint64>(bytes) : std::nullopt;
    };
    const FirstCameraTimes times{uploadMs, restartMs, known(firstBytes)};
    QCOMPARE(suggestedAtOnce(times, known(nextBytes)), std::optional<int>(atOnce));
}

void AtOnceTest::noCameraBackYet() {
    QCOMPARE(suggestedAtOnce(std::nullopt, 1000), std::nullopt);
    // An empty batch gives no times, and no times give no suggestion, which is not the same as
    // suggesting 1.
    QCOMPARE(suggestedAtOnce(firstCameraTimes({})), std::nullopt);
}

void AtOnceTest::text() {
    QCOMPARE(suggestionText(8), QStringLiteral("Suggested: 8"));
}

// Below ten seconds the words carry tenths, without a zero tenth: 9940 ms reads 9.9, 1960 ms
// rounds to 2.0 and reads 2. From ten on they carry whole seconds, so 10400 ms reads 10.
void AtOnceTest::reason_data() {
    QTest::addColumn<qint64>("uploadMs");
    QTest::addColumn<qint64>("restartMs");
    QTest::addColumn<QString>("words");
    QTest::newRow("whole seconds")
        << 2000LL << 14000LL << "the first camera took 2 s to upload and 14 s to restart";
    QTest::newRow("tenths below ten seconds")
        << 400LL << 9940LL << "the first camera took 0.4 s to upload and 9.9 s to restart";
    QTest::newRow("rounded to the second from ten on")
        << 1960LL << 10400LL << "the first camera took 2 s to upload and 10 s to restart";
    QTest::newRow("too short to tell")
        << 20LL << 0LL << "the first camera took 0 s to upload and 0 s to restart";
}

void AtOnceTest::reason() {
    QFETCH(qint64, uploadMs);
    QFETCH(qint64, restartMs);
    QFETCH(QString, words);
    QCOMPARE(suggestionReason({uploadMs, restartMs, std::nullopt}), words);
}

namespace {

const QDateTime t0(QDate(2027, 1, 2), QTime(5, 0));

QDateTime at(qint64 ms) {
    return t0.addMSecs(ms);
}

} // namespace

// A row back, sent from `sending`, its package out at `out`, ended at `ended` (ms after t0).
static BatchRow backRow(int n, qint64 sending, qint64 out, qint64 ended) {
    BatchRow row;
    row.camera.address = QStringLiteral("10.0.0.%1").arg(n);
    row.phase = BatchPhase::Done;
    row.result = BatchResult::Back;
    row.sendingSince = at(sending);
    row.packageOut = at(out);
    row.ended = at(ended);
    // The size depends on the row number, so that a test can tell whose package was measured.
    row.package.size = 4096 * n;
    return row;
}

void AtOnceTest::firstBack() {
    // Side by side, the second row comes back first and is the one measured.
    QList<BatchRow> rows{backRow(1, 0, 3000, 17000), backRow(2, 100, 2100, 16100)};
    rows[1].camera.series = series::Id::Hd;
    const std::optional<FirstCameraTimes> times = firstCameraTimes(rows);
    QVERIFY(times);
    // 2100 - 100 = 2000 and 16100 - 2100 = 14000. The first row also restarted in 14000 ms, so it
    // is the upload time, the size and the series that show which row was taken.
    QCOMPARE(times->uploadMs, 2000);
    QCOMPARE(times->restartMs, 14000);
    QCOMPARE(times->packageBytes, std::optional<qint64>(8192));
    QCOMPARE(times->series, series::Id::Hd);
}

void AtOnceTest::timesFromRows_data() {
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("sending");
    QTest::addColumn<bool>("out");
    QTest::addColumn<bool>("measured");
    // The result travels as an int, so that the table needs no metatype for the enum.
    QTest::newRow("back") << int(BatchResult::Back) << true << true << true;
    QTest::newRow("failed: nothing") << int(BatchResult::Failed) << true << true << false;
    QTest::newRow("back without a start of sending")
        << int(BatchResult::Back) << false << true << false;
    QTest::newRow("back without the package out")
        << int(BatchResult::Back) << true << false << false;
}

void AtOnceTest::timesFromRows() {
    QFETCH(int, result);
    QFETCH(bool, sending);
    QFETCH(bool, out);
    QFETCH(bool, measured);
    // Starts from a row that can be measured and spoils one thing at a time, so that each refusal
    // has a single cause.
    BatchRow row = backRow(1, 0, 2000, 16000);
    row.result = BatchResult(result);
    if (!sending) {
        row.sendingSince = QDateTime();
    }
    if (!out) {
        row.packageOut = QDateTime();
    }
    QCOMPARE(firstCameraTimes({row}).has_value(), measured);
}

QTEST_GUILESS_MAIN(AtOnceTest)
#include "atonce_test.moc"
