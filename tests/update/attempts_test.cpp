// The words of a camera tried more than once, and of one that has the package already.
#include "attempts.h"

#include <QTest>

// Checks how the number of attempts changes a result's words: a first attempt leaves them as they
// are, later failures get the count in front and later successes get the attempt number behind.
// The headings of attempts and the text for a camera already updated are compared with fixed
// times, so the date formats are pinned as well.
class AttemptsTest : public QObject {
    Q_OBJECT

private slots:
    void result_data();
    void result();
    void heading();
    void alreadyUpdated();
};

void AttemptsTest::result_data() {
    QTest::addColumn<QString>("result");
    QTest::addColumn<bool>("success");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<QString>("words");
    QTest::newRow("a first failure as it is")
        << "Wrong user name or password" << false << 1 << "Wrong user name or password";
    // Two failures read "twice"; digits start at three.
    QTest::newRow("failed twice") << "Wrong user name or password" << false << 2
                                  << "Failed twice: Wrong user name or password";
    QTest::newRow("failed three times")
        << "Not reachable" << false << 3 << "Failed 3 times: Not reachable";
    QTest::newRow("a first success as it is") << "Back after 8 s" << true << 1 << "Back after 8 s";
    QTest::newRow("back at the second attempt")
        << "Back after 8 s" << true << 2 << "Back after 8 s (attempt 2)";
    // Two attempts are counted here, but without a result there is nothing to put a count on.
    QTest::newRow("no result yet") << "" << false << 2 << "";
    QTest::newRow("not yet tried") << "" << false << 0 << "";
}

void AttemptsTest::result() {
    QFETCH(QString, result);
    QFETCH(bool, success);
    QFETCH(int, attempts);
    QFETCH(QString, words);
    QCOMPARE(resultWithAttempts(result, success, attempts), words);
}

void AttemptsTest::heading() {
    const QDateTime started(QDate(2027, 1, 2), QTime(14, 3, 12));
    QCOMPARE(attemptHeading(1, started), QStringLiteral("Attempt 1 at 2027-01-02 14:03:12"));
    QCOMPARE(attemptHeading(2, started), QStringLiteral("Attempt 2 at 2027-01-02 14:03:12"));
}

void AttemptsTest::alreadyUpdated() {
    // One second before midnight, so that a shift of the time would show as another date.
    const QDateTime back(QDate(2027, 1, 2), QTime(23, 59, 59));
    QCOMPARE(alreadyUpdatedText(back), QStringLiteral("Already updated on 2027-01-02"));
}

QTEST_GUILESS_MAIN(AttemptsTest)
#include "attempts_test.moc"
