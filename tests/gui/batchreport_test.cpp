// The batch report: RFC 4180 quoting and line ends, the columns, the times with their offset,
// the package's size and SHA-256, and the write through a temporary file.
#include "batchreport.h"
#include "guitestsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

namespace {

const QByteArray header =
    "camera address,host name,series,package file name,package size in "
    "bytes,package SHA-256,started,ended,result,outcome,exit status,seconds until "
    "back,attempt,mac\r\n";

} // namespace

class BatchReportTest : public QObject {
    Q_OBJECT

private slots:
    void field_data();
    void field();
    void isoTime_data();
    void isoTime();
    void rows();
    void packageFactsOfFile();
    void saveWritesWholeFile();
    void saveFailsInMissingFolder();
};

void BatchReportTest::field_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");
    QTest::newRow("plain") << "198.18.1.1"
                           << "198.18.1.1";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("blank inside stays bare") << "Back after 8 s"
                                             << "Back after 8 s";
    QTest::newRow("comma") << "a,b"
                           << "\"a,b\"";
    QTest::newRow("quote doubled") << "say \"hi\""
                                   << "\"say \"\"hi\"\"\"";
    QTest::newRow("line feed") << "a\nb"
                               << "\"a\nb\"";
    QTest::newRow("carriage return") << "a\rb"
                                     << "\"a\rb\"";
    QTest::newRow("non-ASCII stays") << "Kamera-Büro"
                                     << "Kamera-Büro";
}

void BatchReportTest::field() {
    QFETCH(QString, text);
    QFETCH(QString, field);
    QCOMPARE(csvField(text), field);
}

void BatchReportTest::isoTime_data() {
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("text");
    const QDate day(2026, 5, 1);
    const QTime at(10, 2, 3);
    QTest::newRow("UTC") << QDateTime(day, at, Qt::UTC) << "2026-05-01T10:02:03+00:00";
    QTest::newRow("east") << QDateTime(day, at, Qt::OffsetFromUTC, 5400)
                          << "2026-05-01T10:02:03+01:30";
    QTest::newRow("west") << QDateTime(day, at, Qt::OffsetFromUTC, -18000)
                          << "2026-05-01T10:02:03-05:00";
    QTest::newRow("invalid") << QDateTime() << "";
}

void BatchReportTest::isoTime() {
    QFETCH(QDateTime, time);
    QFETCH(QString, text);
    QCOMPARE(isoTimeWithOffset(time), text);
}

void BatchReportTest::rows() {
    const QDateTime start(QDate(2026, 5, 1), QTime(10, 0, 0), Qt::UTC);
    ReportRow back{QStringLiteral("198.18.1.1"),
                   QStringLiteral("camera-1"),
                   QStringLiteral("VGA"),
                   {QStringLiteral("web,ui.bin"), 1234, QStringLiteral("ab12")},
                   start,
                   start.addSecs(9),
                   QStringLiteral("Back after 8 s"),
                   QStringLiteral("back"),
                   0,
                   8,
                   2,
                   QStringLiteral("02:00:c6:12:00:05")};
    ReportRow unreachable{QStringLiteral("198.18.1.2"),
                          QString(),
                          QStringLiteral("VGA"),
                          {QStringLiteral("web,ui.bin"), 1234, QStringLiteral("ab12")},
                          start,
                          start.addSecs(3),
                          QStringLiteral("Not reachable: no answer within 3 s"),
                          QStringLiteral("not-reachable"),
                          std::nullopt,
                          std::nullopt,
                          1};
    ReportRow notStarted{QStringLiteral("198.18.1.3"),
                         QString(),
                         QStringLiteral("VGA"),
                         {},
                         {},
                         {},
                         QStringLiteral("Not started"),
                         QStringLiteral("not-started"),
                         std::nullopt,
                         std::nullopt};
    const QByteArray csv = reportCsv({back, unreachable, notStarted});
    QCOMPARE(
        csv,
        header +
            "198.18.1.1,camera-1,VGA,\"web,ui.bin\",1234,ab12,2026-05-01T10:00:00+00:00,"
            "2026-05-01T10:00:09+00:00,Back after 8 s,back,0,8,2,02:00:c6:12:00:05\r\n"
            "198.18.1.2,,VGA,\"web,ui.bin\",1234,ab12,2026-05-01T10:00:00+00:00,"
            "2026-05-01T10:00:03+00:00,Not reachable: no answer within 3 s,not-reachable,,,1,\r\n"
            "198.18.1.3,,VGA,,,,,,Not started,not-started,,,,\r\n");
    QCOMPARE(reportCsv({}), header);
}

void BatchReportTest::packageFactsOfFile() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QByteArray bytes(300000, 'k');
    const QString path = folder.filePath(QStringLiteral("Firmware 60.pkg"));
    QVERIFY(writeFile(path, bytes));
    const PackageFacts facts = packageFacts(path);
    QCOMPARE(facts.fileName, QStringLiteral("Firmware 60.pkg"));
    QCOMPARE(facts.size, std::optional<qint64>(bytes.size()));
    QCOMPARE(
        facts.sha256,
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));

    const PackageFacts missing = packageFacts(folder.filePath(QStringLiteral("none.pkg")));
    QCOMPARE(missing.fileName, QStringLiteral("none.pkg"));
    QVERIFY(!missing.size.has_value());
    QVERIFY(missing.sha256.isEmpty());
    QVERIFY(!packageFacts(folder.path()).size.has_value());
}

void BatchReportTest::saveWritesWholeFile() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("report.csv"));
    QVERIFY(writeFile(path, "old report"));
    ReportRow row;
    row.address = QStringLiteral("198.18.1.1");
    row.result = QStringLiteral("Wrong user name or password");
    row.exitStatus = 246;
    QString error;
    QVERIFY2(saveReport(path, {row}, &error), qPrintable(error));
    QCOMPARE(readFile(path), reportCsv({row}));
    // Only the report is left in the folder: the temporary file was renamed into place.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("report.csv")});
}

void BatchReportTest::saveFailsInMissingFolder() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QString error;
    QVERIFY(!saveReport(folder.filePath(QStringLiteral("none/report.csv")), {}, &error));
    QVERIFY(!error.isEmpty());
}

QTEST_GUILESS_MAIN(BatchReportTest)
#include "batchreport_test.moc"
