// The record of an unfinished batch: its bytes and their reading back, a torn or foreign file,
// the folder's and the file's privacy, the password never in it, the question at the next
// start and the rows shown again.
#include "batchqueue.h"
#include "batchrecord.h"
#include "batchrun.h"
#include "outcome.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// Checks how an unfinished batch is stored on disk and offered again at the next start. One sample
// record feeds the tests of the bytes (recordBytes, parseRecord), of the folder (writeRecord,
// readRecord, removeRecord) and of the question's wording. A real BatchRun then shows when the
// recorder writes and deletes its file, and rows that went through resumedRows are put into a
// BatchQueue to show what a new start picks up. The tests share no state: those that touch the
// disk make a temporary folder of their own. The metatype declarations let phases, results and
// lists of rows travel through QtTest's data tables.
Q_DECLARE_METATYPE(BatchPhase)
Q_DECLARE_METATYPE(BatchResult)
Q_DECLARE_METATYPE(BatchRow)

namespace {

// The outcome is kept as a pointer, so it has to outlive the row; the callers pass addresses of
// the outcome constants. Without an outcome it stays null, which fits a row that is not done yet.
BatchRow row(const QString& address, BatchPhase phase, BatchResult result = BatchResult::None,
             const outcome::Outcome* how = nullptr) {
    BatchRow r;
    r.camera = {address, series::Id::Vga, QStringLiteral("lo"), QStringLiteral("cam-") + address};
    r.phase = phase;
    r.result = result;
    r.outcome = how;
    r.port = 80;
    return r;
}

// A finished row with every optional field set, so that the round trip has something to lose in
// each of them. The 11 seconds and attempt 2 come back in the text "Back after 11 s (attempt 2)".
BatchRow back(const QString& address) {
    BatchRow r = row(address, BatchPhase::Done, BatchResult::Back, &outcome::kBack);
    r.backSeconds = 11;
    r.mac = QStringLiteral("00:11:22:33:44:55");
    r.attempt = 2;
    // Times are fixed and in UTC, so the rows are the same whenever and wherever the test runs.
    r.started = QDateTime(QDate(2027, 1, 2), QTime(14, 3, 5), Qt::UTC);
    r.ended = r.started.addSecs(40);
    return r;
}

BatchRow failed(const QString& address) {
    return row(address, BatchPhase::Done, BatchResult::Failed, &outcome::kUnauthorized);
}

// Three rows back, one failed, one idle and one queued. The question must read this as "3 back, 1
// failed, 2 not started", because idle and queued both count as not started. The replacements in
// parse_data() look for text that these values produce, so a change here can leave them without a
// match.
BatchRecord sixCameras() {
    BatchRecord record;
    // Local time, because the question prints 14:03 as a wall clock would show it. With UTC here
    // the expected text would depend on the time zone of the machine.
    record.began = QDateTime(QDate(2027, 1, 2), QTime(14, 3), Qt::LocalTime);
    record.port = QStringLiteral("80");
    record.user = QStringLiteral("admin");
    record.atOnce = 2;
    record.oneFirst = false;
    // The hash is a short marker, not a real SHA-256; the record only has to carry the text
    // through unchanged.
    record.packages << RecordedPackage{series::Id::Vga, QStringLiteral("/p/web.bin"),
                                       QStringLiteral("ab12")};
    record.rows << back(QStringLiteral("10.0.0.1")) << back(QStringLiteral("10.0.0.2"))
                << back(QStringLiteral("10.0.0.3")) << failed(QStringLiteral("10.0.0.4"))
                << row(QStringLiteral("10.0.0.5"), BatchPhase::Idle)
                << row(QStringLiteral("10.0.0.6"), BatchPhase::Queued);
    // Sent nothing: the journal knew it had this package.
    record.rows[2].outcome = &outcome::kAlreadyUpdated;
    // No restart was waited for, so there are no seconds until back, while alreadySince is set
    // instead. The result stays Back, which is why this row still counts among the three that are
    // back.
    record.rows[2].backSeconds.reset();
    record.rows[2].alreadySince = QDateTime(QDate(2026, 12, 30), QTime(9, 0), Qt::UTC);
    return record;
}

QByteArray validBytes() {
    return recordBytes(sixCameras());
}

// Swaps text inside otherwise valid bytes, so a row of the table differs from a good record in one
// respect. QByteArray::replace changes every occurrence, and none if the text is not found: the
// bytes then stay valid and the test fails with Found instead of Foreign. The search text must
// therefore match the writer's spacing, such as the blank after a colon.
QByteArray replaced(const char* from, const char* to) {
    QByteArray bytes = validBytes();
    return bytes.replace(from, to);
}

} // namespace

// QtTest runs the private slots as tests in the order declared here. A slot ending in _data fills
// the table for the slot of the same name without that ending, so the two must be renamed
// together.
class BatchRecordTest : public QObject {
    Q_OBJECT

private slots:
    void roundTrip();
    void parse_data();
    void parse();
    void writeAndRead();
    void passedOver_data();
    void passedOver();
    void recorderLife_data();
    void recorderLife();
    void question_data();
    void question();
    void resumedRows_data();
    void resumedRows();
    void startQueuesInterrupted();
    void packageCheck_data();
    void packageCheck();
};

// Works on bytes in memory only, with no file involved. A field added to BatchRow needs a
// comparison of its own here, since rows are compared field by field and not as a whole.
void BatchRecordTest::roundTrip() {
    const BatchRecord written = sixCameras();
    const RecordRead read = parseRecord(recordBytes(written));
    QCOMPARE(int(read.status), int(RecordRead::Status::Found));
    const BatchRecord& got = read.record;
    // QDateTime compares moments, not spellings, so a local time that was written in UTC still
    // counts as equal.
    QCOMPARE(got.began, written.began);
    QCOMPARE(got.port, written.port);
    QCOMPARE(got.user, written.user);
    QCOMPARE(got.atOnce, 2);
    QCOMPARE(got.oneFirst, false);
    QCOMPARE(got.packages.size(), 1);
    QCOMPARE(got.packages.at(0).path, QStringLiteral("/p/web.bin"));
    QCOMPARE(got.packages.at(0).sha256, QStringLiteral("ab12"));
    // Checked before the loop, which runs over the rows that were read: a row lost at the end
    // would otherwise go unnoticed.
    QCOMPARE(got.rows.size(), written.rows.size());
    for (int i = 0; i < got.rows.size(); ++i) {
        const BatchRow& a = written.rows.at(i);
        const BatchRow& b = got.rows.at(i);
        QCOMPARE(b.camera.address, a.camera.address);
        QCOMPARE(b.camera.hostName, a.camera.hostName);
        QCOMPARE(b.camera.interfaceName, a.camera.interfaceName);
        QCOMPARE(int(b.camera.series), int(a.camera.series));
        QCOMPARE(b.port, a.port);
        QCOMPARE(int(b.phase), int(a.phase));
        QCOMPARE(int(b.result), int(a.result));
        // Compares pointers. Reading has to find the same outcome constant again by its name; a
        // copy with equal contents would fail.
        QCOMPARE(b.outcome, a.outcome);
        QCOMPARE(b.backSeconds, a.backSeconds);
        QCOMPARE(b.started, a.started);
        QCOMPARE(b.ended, a.ended);
        QCOMPARE(b.mac, a.mac);
        QCOMPARE(b.attempt, a.attempt);
        QCOMPARE(b.alreadySince, a.alreadySince);
    }
}

// Torn means the bytes are no complete JSON, as after a write that was cut off. Foreign means the
// JSON parses but is not a record this program accepts. One bad value makes the whole record
// foreign; there is no partial reading with the bad row left out.
void BatchRecordTest::parse_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");
    const int found = int(RecordRead::Status::Found);
    const int torn = int(RecordRead::Status::Torn);
    const int foreign = int(RecordRead::Status::Foreign);
    const QByteArray valid = validBytes();
    QTest::newRow("whole") << valid << found;
    QTest::newRow("cut in half") << valid.left(valid.size() / 2) << torn;
    // Two bytes go, so the closing brace is lost even where the text ends in a line feed. Without
    // the line feed alone it would still be complete JSON.
    QTest::newRow("last byte missing") << valid.chopped(2) << torn;
    QTest::newRow("empty") << QByteArray() << torn;
    QTest::newRow("zeros of a power cut") << QByteArray(64, '\0') << torn;
    QTest::newRow("other JSON") << QByteArray(R"({"a": 1})") << foreign;
    QTest::newRow("an array") << QByteArray("[1, 2]") << foreign;
    QTest::newRow("other format") << replaced("ipcamera-unfinished-batch", "journal") << foreign;
    QTest::newRow("other version") << replaced("\"version\": 1", "\"version\": 2") << foreign;
    QTest::newRow("unknown phase") << replaced("\"queued\"", "\"flying\"") << foreign;
    QTest::newRow("unknown outcome") << replaced("\"wrong-password\"", "\"nope\"") << foreign;
    // Series names are matched with their case, so "vga" is not accepted for "VGA".
    QTest::newRow("unknown series") << replaced("\"VGA\"", "\"vga\"") << foreign;
    // 70000 is above 65535, the highest TCP port, so it must be refused and not cut down to 16
    // bits, which would give 4464.
    QTest::newRow("port out of range") << replaced("\"port\": 80", "\"port\": 70000") << foreign;
    QTest::newRow("at once out of range") << replaced("\"atOnce\": 2", "\"atOnce\": 99") << foreign;
    QTest::newRow("no time") << replaced("\"began\"", "\"begun\"") << foreign;
    // Takes the outcome from the two rows whose outcome is "back". They still say they are done,
    // and a done row without an outcome is refused.
    QTest::newRow("done without outcome") << replaced("\"outcome\": \"back\",", "") << foreign;
    // Format, version, time and count are all in order here, so only the empty list of cameras can
    // be the reason for the refusal.
    QTest::newRow("no cameras") << QByteArray(R"({"format": "ipcamera-unfinished-batch",
        "version": 1, "began": "2027-01-02T14:03:00.000Z", "atOnce": 1, "cameras": []})")
                                << foreign;
}

void BatchRecordTest::parse() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    QCOMPARE(int(parseRecord(bytes).status), status);
}

void BatchRecordTest::writeAndRead() {
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // Two levels missing: both are made, owner only.
    const QString folder = home.filePath(QStringLiteral("state/ipcamera"));
    QCOMPARE(int(writeRecord(folder, sixCameras())), int(RecordWrite::Written));
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
    // The mask drops the file type bits and keeps the permissions together with the setuid, setgid
    // and sticky bits, so none of those may be set either.
    QCOMPARE(info.st_mode & 07777, mode_t(0700));
    QCOMPARE(::stat(QFile::encodeName(batchRecordPath(folder)).constData(), &info), 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0600));
    // No temporary file is left beside it.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1);

    RecordRead read = readRecord(folder);
    QCOMPARE(int(read.status), int(RecordRead::Status::Found));
    QCOMPARE(read.record.rows.size(), 6);

    // A second write with five rows instead of six shows that the record is replaced as a whole:
    // rows of the earlier one must not survive.
    BatchRecord next = sixCameras();
    next.rows.removeLast();
    QCOMPARE(int(writeRecord(folder, next)), int(RecordWrite::Written));
    QCOMPARE(readRecord(folder).record.rows.size(), 5);

    QVERIFY(removeRecord(folder));
    QCOMPARE(int(readRecord(folder).status), int(RecordRead::Status::Missing));
    // Removing a record that is already gone succeeds too, so callers need not check for the file
    // first.
    QVERIFY(removeRecord(folder));

    // A folder others may write is refused, for writing and reading.
    QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x7777)));
    QCOMPARE(int(writeRecord(folder, sixCameras())), int(RecordWrite::FolderNotPrivate));
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner));
}

void BatchRecordTest::passedOver_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("status");
    QTest::newRow("torn") << "torn" << int(RecordRead::Status::Torn);
    QTest::newRow("foreign") << "foreign" << int(RecordRead::Status::Foreign);
    QTest::newRow("link") << "link" << int(RecordRead::Status::NotPrivate);
    QTest::newRow("writable by others") << "open" << int(RecordRead::Status::NotPrivate);
    QTest::newRow("a folder") << "folder" << int(RecordRead::Status::NotPrivate);
}

// Puts one bad thing where the record belongs and reads it through the folder, as a start would.
// The status must tell the cases apart, and the log line must name the path so that the user can
// find the file.
void BatchRecordTest::passedOver() {
    QFETCH(QString, kind);
    QFETCH(int, status);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("ipcamera"));
    QVERIFY(QDir().mkdir(folder));
    // mkdir follows the umask, which may leave the folder writable for a group. Setting owner only
    // makes sure that NotPrivate comes from the file under test and not from its folder.
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner));
    const QString path = batchRecordPath(folder);
    // The file is closed when the lambda returns, so its bytes are on disk before readRecord opens
    // it.
    const auto put = [](const QString& file, const QByteArray& bytes) {
        QFile out(file);
        return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
    };
    if (kind == QLatin1String("torn")) {
        QVERIFY(put(path, validBytes().left(100)));
    } else if (kind == QLatin1String("foreign")) {
        QVERIFY(put(path, "{\"format\": \"something else\"}"));
    } else if (kind == QLatin1String("link")) {
        // The link leads to a complete, valid record, so the refusal can only come from the link
        // itself.
        QVERIFY(put(dir.filePath(QStringLiteral("elsewhere.json")), validBytes()));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere.json")), path));
    } else if (kind == QLatin1String("open")) {
        QVERIFY(put(path, validBytes()));
        // 0x6666 is read and write for everybody, mode 0666. The bytes are valid, so it is the
        // permissions that decide.
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions(0x6666)));
    } else {
        QVERIFY(QDir().mkdir(path));
    }
    const RecordRead read = readRecord(folder);
    QCOMPARE(int(read.status), status);
    const QString line = passedOverText(read.status, path);
    QVERIFY2(line.startsWith(QLatin1String("[Tarnwick] batch record passed over")),
             qPrintable(line));
    QVERIFY(line.contains(path));
}

void BatchRecordTest::recorderLife_data() {
    QTest::addColumn<QString>("then");
    QTest::addColumn<bool>("kept");
    QTest::newRow("runs to its end") << "end" << false;
    QTest::newRow("the window ends") << "freeze" << true;
    QTest::newRow("discarded") << "discard" << false;
}

// Runs a real batch of one camera under the recorder. The file must exist as soon as start()
// returns; afterwards it goes when the batch ends or is discarded, and stays if the recorder was
// frozen first.
void BatchRecordTest::recorderLife() {
    QFETCH(QString, then);
    QFETCH(bool, kept);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("ipcamera"));
    // A camera on a port nobody listens at: the batch ends without any upload.
    BatchRun run({BatchCamera{QStringLiteral("127.0.0.1"), series::Id::Vga, {}, {}}},
                 QStringLiteral("/nonexistent/uploader"), {});
    // Attached before start(), so that it sees the batch begin. Creating it alone records nothing.
    BatchRecorder recorder(&run, folder);
    QVERIFY(!recorder.recording());
    const QString password = QStringLiteral("Zq7-secret-never-written");
    run.start({QStringLiteral("1"), QStringLiteral("admin"), password,
               dir.filePath(QStringLiteral("web.bin")), 1, false});
    QVERIFY(recorder.recording());
    QFile file(batchRecordPath(folder));
    // Read before the event loop turns again, so the file shows the batch as it was at its start,
    // with the camera still queued.
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    // The user name must be there: it proves that the file has its contents, without which the two
    // checks for the password would pass on an empty file as well.
    QVERIFY(bytes.contains("\"admin\""));
    QVERIFY(!bytes.contains(password.toUtf8()));
    // Base64 is checked too, since an encoded password would slip past a search for the plain
    // text.
    QVERIFY(!bytes.contains(password.toUtf8().toBase64()));
    QCOMPARE(int(parseRecord(bytes).record.rows.at(0).phase), int(BatchPhase::Queued));
    if (then == QLatin1String("freeze")) {
        // The run itself goes on after this. Its later changes must no longer reach the file,
        // neither as new phases nor as a removal at the end.
        recorder.freeze();
    } else if (then == QLatin1String("discard")) {
        recorder.discard();
        QVERIFY(!QFile::exists(batchRecordPath(folder)));
    }
    // The wait turns the event loop, which lets the run make progress; a plain loop on busy()
    // would block it.
    QTRY_VERIFY_WITH_TIMEOUT(!run.busy(), 10000);
    if (kept) {
        // As the window left it: the camera was still queued.
        QCOMPARE(int(readRecord(folder).record.rows.at(0).phase), int(BatchPhase::Queued));
    } else {
        // The run may stop being busy a little before the file is deleted, so the deletion gets a
        // wait of its own.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(batchRecordPath(folder)), 5000);
    }
    QCOMPARE(QFile::exists(batchRecordPath(folder)), kept);
}

// The counts follow a fixed order and those that are zero are left out. The rows may share one
// address, because the question counts rows and not different cameras.
void BatchRecordTest::question_data() {
    QTest::addColumn<QList<BatchRow>>("rows");
    QTest::addColumn<QString>("text");
    const QString a = QStringLiteral("10.0.0.1");
    QTest::newRow("the six cameras")
        << sixCameras().rows
        << "An update of 6 cameras did not finish (2027-01-02 14:03): 3 back, 1 failed, 2 not "
           "started. Resume it?";
    QTest::newRow("one camera sending")
        << QList<BatchRow>{row(a, BatchPhase::Sending)}
        << "An update of 1 camera did not finish (2027-01-02 14:03): 1 interrupted. Resume it?";
    // Four phases in which work was under way give "4 interrupted", and the fifth row is back.
    // Sending has its own case above.
    QTest::newRow("every active phase interrupted")
        << QList<BatchRow>{row(a, BatchPhase::Checking), row(a, BatchPhase::WaitingAnswer),
                           row(a, BatchPhase::WaitingRestart), row(a, BatchPhase::Restarting),
                           back(a)}
        << "An update of 5 cameras did not finish (2027-01-02 14:03): 1 back, 4 interrupted. "
           "Resume it?";
    // Refused is counted as failed. A row that ended as not started and one still queued add up to
    // "2 not started".
    QTest::newRow("not reachable, refused, stopped")
        << QList<BatchRow>{row(a, BatchPhase::Done, BatchResult::NotReachable,
                               &outcome::kNotReachable),
                           row(a, BatchPhase::Done, BatchResult::Refused, &outcome::kJobRefused),
                           row(a, BatchPhase::Done, BatchResult::NotStarted,
                               &outcome::kBatchNotStarted),
                           row(a, BatchPhase::Queued)}
        << "An update of 4 cameras did not finish (2027-01-02 14:03): 1 failed, 1 not reachable, "
           "2 not started. Resume it?";
}

// Only the rows are exchanged; the sample's start time stays, which is why every expected text has
// 2027-01-02 14:03 in it.
void BatchRecordTest::question() {
    QFETCH(QList<BatchRow>, rows);
    QFETCH(QString, text);
    BatchRecord record = sixCameras();
    record.rows = rows;
    QCOMPARE(resumeQuestion(record), text);
}

// Nothing runs after a restart, so no row may come back in an active phase. Queued falls back to
// idle, the five active phases become done with the result Interrupted, and finished rows keep
// their result.
void BatchRecordTest::resumedRows_data() {
    QTest::addColumn<BatchPhase>("before");
    QTest::addColumn<BatchResult>("resultBefore");
    QTest::addColumn<BatchPhase>("after");
    QTest::addColumn<BatchResult>("resultAfter");
    QTest::addColumn<QString>("state");
    const QString interrupted =
        QStringLiteral("Interrupted: the window ended during this camera's update");
    QTest::newRow("idle") << BatchPhase::Idle << BatchResult::None << BatchPhase::Idle
                          << BatchResult::None << QString();
    QTest::newRow("queued") << BatchPhase::Queued << BatchResult::None << BatchPhase::Idle
                            << BatchResult::None << QString();
    for (BatchPhase active : {BatchPhase::Checking, BatchPhase::Sending, BatchPhase::WaitingAnswer,
                              BatchPhase::WaitingRestart, BatchPhase::Restarting}) {
        // The number of the phase goes into the name, so that a failure tells which of the five it
        // was.
        QTest::addRow("active %d", int(active)) << active << BatchResult::None << BatchPhase::Done
                                                << BatchResult::Interrupted << interrupted;
    }
    QTest::newRow("back") << BatchPhase::Done << BatchResult::Back << BatchPhase::Done
                          << BatchResult::Back << QStringLiteral("Back after 11 s (attempt 2)");
}

void BatchRecordTest::resumedRows() {
    QFETCH(BatchPhase, before);
    QFETCH(BatchResult, resultBefore);
    QFETCH(BatchPhase, after);
    QFETCH(BatchResult, resultAfter);
    QFETCH(QString, state);
    BatchRow old = resultBefore == BatchResult::Back ? back(QStringLiteral("10.0.0.9"))
                                                     : row(QStringLiteral("10.0.0.9"), before);
    // A percentage left from the old run must not show up in the state text compared below.
    old.percent = 42;
    // The leading colons reach the function under test; without them the name would mean this test
    // method.
    const QList<BatchRow> rows = ::resumedRows({old});
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.at(0).camera.address, QStringLiteral("10.0.0.9"));
    QCOMPARE(rows.at(0).camera.hostName, QStringLiteral("cam-10.0.0.9"));
    QCOMPARE(int(rows.at(0).phase), int(after));
    QCOMPARE(int(rows.at(0).result), int(resultAfter));
    QCOMPARE(stateText(rows.at(0)), state);
}

// Follows restored rows into the queue: one back, one cut off while sending, one queued and one
// failed. A start must take up the second and third and leave the first and last alone.
void BatchRecordTest::startQueuesInterrupted() {
    BatchQueue queue;
    queue.restore(::resumedRows(
        {back(QStringLiteral("10.0.0.1")), row(QStringLiteral("10.0.0.2"), BatchPhase::Sending),
         row(QStringLiteral("10.0.0.3"), BatchPhase::Queued), failed(QStringLiteral("10.0.0.4"))}));
    // The row that had been queued is idle again and has no part in the summary, so the three
    // counts add up to three of the four cameras.
    QCOMPARE(queue.summary(), QStringLiteral("1 of 4 back, 1 failed, 1 interrupted"));
    QVERIFY(queue.canStart());
    queue.start(2, false);
    QCOMPARE(int(queue.rows().at(0).result), int(BatchResult::Back));
    QCOMPARE(int(queue.rows().at(1).phase), int(BatchPhase::Queued));
    QCOMPARE(int(queue.rows().at(2).phase), int(BatchPhase::Queued));
    // "Retry failed" takes the failed one, "Start" does not.
    QCOMPARE(int(queue.rows().at(3).phase), int(BatchPhase::Done));
}

// The last column but one says whether the package could be read now. If it could not, the answer
// is Unreadable and not Changed, although the hashes differ as well.
void BatchRecordTest::packageCheck_data() {
    QTest::addColumn<QString>("recorded");
    QTest::addColumn<QString>("now");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<int>("check");
    QTest::newRow("same bytes") << "ab12"
                                << "ab12" << true << int(PackageCheck::Same);
    QTest::newRow("other bytes") << "ab12"
                                 << "cd34" << true << int(PackageCheck::Changed);
    QTest::newRow("never hashed") << ""
                                  << "" << true << int(PackageCheck::Changed);
    QTest::newRow("gone") << "ab12"
                          << "" << false << int(PackageCheck::Unreadable);
}

void BatchRecordTest::packageCheck() {
    QFETCH(QString, recorded);
    QFETCH(QString, now);
    QFETCH(bool, readable);
    QFETCH(int, check);
    const RecordedPackage package{series::Id::Vga, QStringLiteral("/p/web.bin"), recorded};
    const PackageCheck got = checkRecordedPackage(package, now, readable);
    QCOMPARE(int(got), check);
    const QString text = packageCheckText(got, package.path);
    // The text is empty exactly when the package is the same, so a caller can take an empty text
    // as nothing to report. Any other answer has to name the package's path.
    QCOMPARE(text.isEmpty(), got == PackageCheck::Same);
    QVERIFY(text.isEmpty() || text.contains(QLatin1String("/p/web.bin")));
}

// The tests need an event loop for the sockets and the waits but no window, so they also run
// without a display.
QTEST_GUILESS_MAIN(BatchRecordTest)
#include "batchrecord_test.moc"
