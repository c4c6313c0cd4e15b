// The suggested "At once" from the first camera's upload and restart times, and the timer that
// takes them from a run's phases.
#include "atonce.h"

#include <QTest>
#include <limits>

using Event = FirstCameraTimer::Event;

class AtOnceTest : public QObject {
    Q_OBJECT

private slots:
    void suggestion_data();
    void suggestion();
    void noCameraBackYet();
    void reason_data();
    void reason();
    void text();
    void firstBackIsKept();
    void phasesTimed_data();
    void phasesTimed();
};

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
    QTest::newRow("huge restart") << 1LL << std::numeric_limits<qint64>::max() << 0LL << 0LL
                                  << kMaxAtOnce;
    QTest::newRow("zero upload time") << 0LL << 14000LL << 0LL << 0LL << kMaxAtOnce;
    QTest::newRow("nothing took time") << 0LL << 0LL << 0LL << 0LL << 1;
    QTest::newRow("a clock gone back") << -500LL << -500LL << 0LL << 0LL << 1;
    QTest::newRow("a package twice as large at the same speed")
        << 2000LL << 14000LL << 1000LL << 2000LL << 5;
    QTest::newRow("a package half as large") << 2000LL << 14000LL << 1000LL << 500LL << 15;
    QTest::newRow("next size unknown: its own time") << 2000LL << 14000LL << 1000LL << 0LL << 8;
    QTest::newRow("first size unknown: its own time") << 2000LL << 14000LL << 0LL << 2000LL << 8;
}

void AtOnceTest::suggestion() {
    QFETCH(qint64, uploadMs);
    QFETCH(qint64, restartMs);
    QFETCH(qint64, firstBytes);
    QFETCH(qint64, nextBytes);
    QFETCH(int, atOnce);
    const auto known = [](qint64 bytes) {
        return bytes > 0 ? std::optional<qint64>(bytes) : std::nullopt;
    };
    const FirstCameraTimes times{uploadMs, restartMs, known(firstBytes)};
    QCOMPARE(suggestedAtOnce(times, known(nextBytes)), std::optional<int>(atOnce));
}

void AtOnceTest::noCameraBackYet() {
    QCOMPARE(suggestedAtOnce(std::nullopt, 1000), std::nullopt);
    QCOMPARE(suggestedAtOnce(FirstCameraTimer().first()), std::nullopt);
}

void AtOnceTest::text() {
    QCOMPARE(suggestionText(8), QStringLiteral("Suggested: 8"));
}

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

CameraKey camera(int n) {
    return {QStringLiteral("10.0.0.%1").arg(n), series::Id::Vga};
}

} // namespace

void AtOnceTest::firstBackIsKept() {
    FirstCameraTimer timer;
    // Two cameras side by side; the second comes back first and is the one measured.
    QVERIFY(!timer.saw(camera(1), Event::Started, at(0)));
    QVERIFY(!timer.saw(camera(2), Event::Started, at(100)));
    QVERIFY(!timer.saw(camera(1), Event::PackageOut, at(3000)));
    QVERIFY(!timer.saw(camera(2), Event::PackageOut, at(2100)));
    QVERIFY(!timer.saw(camera(2), Event::Restart, at(2100)));
    QVERIFY(!timer.saw(camera(1), Event::Restart, at(3000)));
    QVERIFY(timer.saw(camera(2), Event::Back, at(16100), 4096));
    QVERIFY(!timer.saw(camera(1), Event::Back, at(17000), 4096));
    QVERIFY(timer.first());
    QCOMPARE(timer.first()->uploadMs, 2000);
    QCOMPARE(timer.first()->restartMs, 14000);
    QCOMPARE(timer.first()->packageBytes, std::optional<qint64>(4096));
    // Later runs change nothing.
    QVERIFY(!timer.saw(camera(3), Event::Started, at(20000)));
    QVERIFY(!timer.saw(camera(3), Event::Restart, at(20001)));
    QVERIFY(!timer.saw(camera(3), Event::Back, at(20002)));
    QCOMPARE(timer.first()->restartMs, 14000);
}

void AtOnceTest::phasesTimed_data() {
    // Events of one camera as (event, ms); -1 in the result: nothing measured.
    QTest::addColumn<QList<int>>("events");
    QTest::addColumn<QList<int>>("times");
    QTest::addColumn<int>("uploadMs");
    QTest::addColumn<int>("restartMs");
    const int started = int(Event::Started);
    const int out = int(Event::PackageOut);
    const int restart = int(Event::Restart);
    const int back = int(Event::Back);
    QTest::newRow("waiting, watching, restarting, back")
        << QList<int>{started, out, restart, restart, back}
        << QList<int>{0, 2000, 2500, 4000, 16500} << 2000 << 14000;
    QTest::newRow("watching alone ends the upload")
        << QList<int>{started, restart, back} << QList<int>{0, 3000, 9000} << 3000 << 6000;
    QTest::newRow("back without a watch: nothing")
        << QList<int>{started, out, back} << QList<int>{0, 1000, 5000} << -1 << -1;
    QTest::newRow("phases without a start: nothing")
        << QList<int>{out, restart, back} << QList<int>{0, 1000, 5000} << -1 << -1;
    QTest::newRow("a second start begins afresh")
        << QList<int>{started, out, started, out, restart, back}
        << QList<int>{0, 1000, 5000, 7000, 7000, 8000} << 2000 << 1000;
}

void AtOnceTest::phasesTimed() {
    QFETCH(QList<int>, events);
    QFETCH(QList<int>, times);
    QFETCH(int, uploadMs);
    QFETCH(int, restartMs);
    FirstCameraTimer timer;
    for (int i = 0; i < events.size(); ++i) {
        timer.saw(camera(1), Event(events[i]), at(times[i]));
    }
    if (uploadMs < 0) {
        QCOMPARE(timer.first(), std::nullopt);
        return;
    }
    QVERIFY(timer.first());
    QCOMPARE(timer.first()->uploadMs, uploadMs);
    QCOMPARE(timer.first()->restartMs, restartMs);
}

QTEST_GUILESS_MAIN(AtOnceTest)
#include "atonce_test.moc"
