// The journal: its lines read back, torn and foreign lines passed over, two writers at once,
// folders and files it must not write, the "already updated" query and the folder it lives in.
#include "camerakey.h"
#include "journal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The tests only compare these two as text; what matters is that they differ.
const QString kSha =
    QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
const QString kOtherSha =
    QStringLiteral("60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752");

// The offset is fixed at one hour ahead of UTC, so the times do not depend on the machine's zone.
// The minute has to stay within 0 to 59 for the time to be valid.
QDateTime at(int minute) {
    return QDateTime(QDate(2027, 1, 2), QTime(14, minute), Qt::OffsetFromUTC, 3600);
}

// An attempt of the camera with that key; ended with outcome unless outcome is empty.
JournalAttempt attempt(const QString& id, const QString& key, const QString& sha,
                       const QString& outcome = {}, int endMinute = 0) {
    JournalAttempt a;
    a.id = id;
    a.key = key;
    // Five colons mark the key as a MAC, which is then the attempt's MAC too. A key such as "k:80"
    // has one colon and leaves the MAC empty.
    a.mac = key.count(QLatin1Char(':')) == 5 ? key : QString();
    // The address is the same whatever the key says; the lookups by key further down rely on that.
    a.address = QStringLiteral("198.18.0.5");
    a.port = 80;
    a.series = QStringLiteral("VGA");
    a.hostName = QStringLiteral("cam-5.shop");
    a.package = {QStringLiteral("web.bin"), 4096, sha};
    a.started = at(1);
    if (!outcome.isEmpty()) {
        // An endMinute of 0 stands for minute 2, one minute after the start.
        a.ended = at(endMinute ? endMinute : 2);
        a.outcome = outcome;
        // Only a camera that came back has a time until it was back; for other outcomes the field
        // stays unset.
        if (outcome == QLatin1String("back")) {
            a.secondsBack = 11;
        }
    }
    return a;
}

QStringList idsOf(const QList<JournalAttempt>& attempts) {
    QStringList ids;
    for (const JournalAttempt& a : attempts) {
        ids.append(a.id);
    }
    return ids;
}

// A failing QVERIFY here marks the test as failed but returns only from this helper, so the caller
// runs on. The file is closed on return, which puts the bytes on disk before the journal opens it.
void writeFile(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode) {
    QFile file(path);
    QVERIFY(file.open(mode));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

// Lets an attempt, and with it a QList of attempts, be a column of a test table. It has to stand
// at global scope and before the first use as a column.
Q_DECLARE_METATYPE(JournalAttempt)

class JournalTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void lineReadBack_data();
    void lineReadBack();
    void parse_data();
    void parse();
    void appendAfterTornLine();
    void twoWritersAtOnce();
    void madeForTheUserAlone();
    void notWritten_data();
    void notWritten();
    void problemSaidOnce();
    void lockHeldElsewhere();
    void alreadyUpdated_data();
    void alreadyUpdated();
    void attemptsOfOneCamera();
    void stateFolder_data();
    void stateFolder();

private:
    // Holds the current test's temporary folder; assigning a new one deletes the old folder with
    // its contents.
    std::unique_ptr<QTemporaryDir> base;
    // The path given to Journal, two levels below base. Neither level exists when a test starts.
    QString folder;
};

// Journal refuses folders that other users may change, so below such a temporary folder the tests
// would fail for a reason of the machine's. A skip in initTestCase skips the test functions too.
void JournalTest::initTestCase() {
    const QString temp = QDir::tempPath();
    if (checkFolderPrivacy(temp, ::geteuid(), lookUpPath).problem.size() > 0) {
        QSKIP("the temporary-files folder is open to other users; no journal may live below it");
    }
}

// Qt Test calls this before each test function and each row of its table, so no journal is left
// over from the run before.
void JournalTest::init() {
    base = std::make_unique<QTemporaryDir>();
    QVERIFY(base->isValid());
    folder = base->path() + QStringLiteral("/state/ipcamera");
}

void JournalTest::lineReadBack_data() {
    QTest::addColumn<JournalAttempt>("written");
    QTest::addColumn<bool>("end");
    QTest::newRow("start of a camera with a MAC")
        << attempt(QStringLiteral("a1"), QStringLiteral("02:00:c6:12:00:05"), kSha) << false;
    QTest::newRow("end, back") << attempt(QStringLiteral("a2"), QStringLiteral("02:00:c6:12:00:05"),
                                          kSha, QStringLiteral("back"))
                               << true;
    // Takes away what an attempt may lack: MAC, SHA-256, size and host name. The line is still
    // expected to carry all the names, so a missing value must not drop its name.
    JournalAttempt unreadable = attempt(QStringLiteral("a3"), QStringLiteral("198.18.0.5:80"), {},
                                        QStringLiteral("package-unreadable"));
    unreadable.package.size.reset();
    unreadable.hostName.clear();
    QTest::newRow("end without MAC, size or host name") << unreadable << true;
    JournalAttempt quoted = attempt(QStringLiteral("a4"), QStringLiteral("198.18.0.5:8080"), kSha,
                                    QStringLiteral("not-reachable"));
    // JSON has to escape the quote and the line end; an unescaped line end would split the entry
    // into two journal lines. The umlaut checks the encoding.
    quoted.package.fileName = QStringLiteral("we\"b\n,ü.bin");
    quoted.port = 8080;
    QTest::newRow("a file name with a quote, a line end and a comma") << quoted << true;
}

void JournalTest::lineReadBack() {
    QFETCH(JournalAttempt, written);
    QFETCH(bool, end);
    const QByteArray line = journalLine(written, end ? JournalEvent::End : JournalEvent::Start);
    // The line comes without its line end, which whoever writes it has to add, as the parse below
    // does.
    QVERIFY(!line.contains('\n'));
    // Only these names, so that nothing else (a password) can ever be in a line.
    QStringList names = QJsonDocument::fromJson(line).object().keys();
    names.sort();
    // A start carries these twelve names, an end three more. back_after is expected even for
    // attempts that never came back.
    QStringList expected = {"address", "event", "hostname", "id",     "key",  "mac",
                            "package", "port",  "series",   "sha256", "size", "started"};
    if (end) {
        expected << "back_after"
                 << "ended"
                 << "outcome";
    }
    expected.sort();
    QCOMPARE(names, expected);

    const JournalRead read = parseJournal(line + '\n');
    QCOMPARE(read.passedOver, QStringList());
    QCOMPARE(read.attempts.size(), 1);
    const JournalAttempt& back = read.attempts[0];
    QCOMPARE(back.id, written.id);
    QCOMPARE(back.key, written.key);
    QCOMPARE(back.mac, written.mac);
    QCOMPARE(back.address, written.address);
    QCOMPARE(back.port, written.port);
    QCOMPARE(back.series, written.series);
    QCOMPARE(back.hostName, written.hostName);
    QCOMPARE(back.package.fileName, written.package.fileName);
    QCOMPARE(back.package.size, written.package.size);
    QCOMPARE(back.package.sha256, written.package.sha256);
    QCOMPARE(back.started, written.started);
    QCOMPARE(back.ended, end ? written.ended : QDateTime());
    QCOMPARE(back.outcome, end ? written.outcome : QString());
    // 11 for the camera that came back; the ends with another outcome must come back unset, not as
    // 0.
    QCOMPARE(back.secondsBack, end ? written.secondsBack : std::nullopt);
}

void JournalTest::parse_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QStringList>("outcomes");
    QTest::addColumn<QStringList>("passedOver");
    const QString key = QStringLiteral("198.18.0.5:80");
    // Start and end of one attempt are tied by the id they share; the rows below combine these
    // four lines.
    const QByteArray startA = journalLine(attempt("A", key, kSha), JournalEvent::Start) + '\n';
    const QByteArray endA = journalLine(attempt("A", key, kSha, "back"), JournalEvent::End) + '\n';
    const QByteArray startB = journalLine(attempt("B", key, kSha), JournalEvent::Start) + '\n';
    const QByteArray endB =
        journalLine(attempt("B", key, kSha, "wrong-password"), JournalEvent::End) + '\n';
    QTest::newRow("empty") << QByteArray() << QStringList() << QStringList() << QStringList();
    QTest::newRow("a start alone: its end never came")
        << startA << QStringList{"A"} << QStringList{""} << QStringList();
    // Three lines give two attempts: the end fills in A, which keeps its place before B.
    QTest::newRow("the end takes the start's place")
        << startA + startB + endA << QStringList{"A", "B"} << QStringList{"back", ""}
        << QStringList();
    QTest::newRow("two cameras at once, ends in another order")
        << startA + startB + endB + endA << QStringList{"A", "B"}
        << QStringList{"back", "wrong-password"} << QStringList();
    // The last line has no line end, which is what tells a torn line from a foreign one; the
    // message says so.
    QTest::newRow("a torn last line")
        << startA + endA + startB.left(startB.size() / 2) << QStringList{"A"} << QStringList{"back"}
        << QStringList{"journal line 3 passed over: torn at its end"};
    // The same kind of fragment, but closed by a line end, counts as a line that is no attempt.
    // A's end after it must still find its start.
    QTest::newRow("a torn line mended by a later write")
        << startA + startB.left(30) + '\n' + endA << QStringList{"A"} << QStringList{"back"}
        << QStringList{"journal line 2 passed over: no attempt"};
    QTest::newRow("blank lines and CRs") << "\n\r\n" + startA + "\n"
                                         << QStringList{"A"} << QStringList{""} << QStringList();
    // The last line names A and claims its end, but its start time cannot be read. It has to be
    // refused as a whole, so A stays without an outcome. Blank lines aside, the numbers in the
    // messages count lines from 1.
    QTest::newRow("JSON that is no attempt")
        << QByteArray("[1,2]\n{\"event\":\"start\"}\n") + startA +
               "{\"event\":\"end\",\"id\":\"A\",\"key\":\"k\",\"port\":80,\"started\":\"x\"}\n"
        << QStringList{"A"} << QStringList{""}
        << QStringList{"journal line 1 passed over: no attempt",
                       "journal line 2 passed over: no attempt",
                       "journal line 4 passed over: no attempt"};
    QByteArray badPort = startB;
    // 70000 is above 65535, the highest port. The replacement finds its text only while
    // journalLine writes JSON without spaces; otherwise the line would stay valid and the row
    // would fail.
    badPort.replace("\"port\":80", "\"port\":70000");
    QTest::newRow("a port out of range") << badPort << QStringList() << QStringList()
                                         << QStringList{"journal line 1 passed over: no attempt"};
    QByteArray endNoOutcome = endA;
    endNoOutcome.replace("\"outcome\":\"back\"", "\"outcome\":\"\"");
    // An end without an outcome says nothing about the attempt; taking it would hide that the end
    // is unknown.
    QTest::newRow("an end without outcome keeps the start")
        << startA + endNoOutcome << QStringList{"A"} << QStringList{""}
        << QStringList{"journal line 2 passed over: no attempt"};
    // Whole and closed by a line end, but more than 70000 bytes long; it must be reported by
    // number and leave the attempt before it untouched.
    QTest::newRow("a line far too long")
        << startA + "{\"pad\":\"" + QByteArray(70000, 'x') + "\"}\n"
        << QStringList{"A"} << QStringList{""}
        << QStringList{"journal line 2 passed over: no attempt"};
}

void JournalTest::parse() {
    QFETCH(QByteArray, text);
    QFETCH(QStringList, ids);
    QFETCH(QStringList, outcomes);
    QFETCH(QStringList, passedOver);
    const JournalRead read = parseJournal(text);
    QCOMPARE(idsOf(read.attempts), ids);
    // Collected in the order of the attempts, so that ids and outcomes at the same position belong
    // together.
    QStringList found;
    for (const JournalAttempt& a : read.attempts) {
        found.append(a.outcome);
    }
    QCOMPARE(found, outcomes);
    QCOMPARE(read.passedOver, passedOver);
}

void JournalTest::appendAfterTornLine() {
    Journal journal(folder);
    QVERIFY(!journal.append(attempt("A", "k:80", kSha), JournalEvent::Start).failed());
    // The power went while the next line was written.
    writeFile(journal.path(), "{\"event\":\"end\",\"id\":\"A\",\"ke", QIODevice::Append);
    JournalRead read;
    QVERIFY(!journal.read(&read).failed());
    QCOMPARE(read.passedOver.size(), 1);
    QCOMPARE(idsOf(read.attempts), QStringList{"A"});

    // The append has to close the torn line first; otherwise B's entry would be glued to the
    // fragment and both would be lost. B also shows that an end without a start makes an attempt
    // of its own.
    QVERIFY(!journal.append(attempt("B", "k:80", kSha, "back"), JournalEvent::End).failed());
    QVERIFY(!journal.read(&read).failed());
    QCOMPARE(idsOf(read.attempts), (QStringList{"A", "B"}));
    QCOMPARE(read.attempts[1].outcome, QStringLiteral("back"));
    QCOMPARE(read.passedOver, QStringList{"journal line 2 passed over: no attempt"});
}

void JournalTest::twoWritersAtOnce() {
    constexpr int perWriter = 100;
    // Each writer a Journal and a descriptor of its own, as a window and a command line have.
    auto write = [this](const QString& prefix) {
        Journal journal(folder);
        for (int i = 0; i < perWriter; ++i) {
            JournalAttempt a = attempt(prefix + QString::number(i), QStringLiteral("k:80"), kSha,
                                       QStringLiteral("back"));
            // Long lines make it more likely that writes without a lock would mix and show up as
            // lines passed over.
            a.hostName = QString(400, QLatin1Char('h'));
            // The results are not checked in the threads; a write that failed shows in the counts
            // below.
            journal.append(a, JournalEvent::Start);
            journal.append(a, JournalEvent::End);
        }
    };
    // The folder is made by the first write; both must find it.
    std::thread first(write, QStringLiteral("w"));
    std::thread second(write, QStringLiteral("c"));
    // Both threads must have ended before the file is read, and before their std::thread objects
    // are destroyed.
    first.join();
    second.join();
    JournalRead read;
    QVERIFY(!Journal(folder).read(&read).failed());
    QCOMPARE(read.passedOver, QStringList());
    // The prefixes w and c keep the ids apart: 2 * 100 attempts, each with a start and an end, so
    // 400 lines. Fewer would mean lost writes, and lines passed over would mean mixed ones.
    QCOMPARE(read.attempts.size(), 2 * perWriter);
    QFile file(Journal(folder).path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().count('\n'), 4 * perWriter);
}

void JournalTest::madeForTheUserAlone() {
    Journal journal(folder);
    QVERIFY(!journal.append(attempt("A", "k:80", kSha), JournalEvent::Start).failed());
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
    // The mask keeps the set-id and sticky bits as well, so the mode must be exactly 0700. The
    // folder above was also missing before the append and is held to the same.
    QCOMPARE(info.st_mode & 07777, 0700u);
    QCOMPARE(::stat(QFile::encodeName(base->path() + "/state").constData(), &info), 0);
    QCOMPARE(info.st_mode & 07777, 0700u);
    QCOMPARE(::stat(QFile::encodeName(journal.path()).constData(), &info), 0);
    QCOMPARE(info.st_mode & 07777, 0600u);
}

// The setup word picks the branch in notWritten. Several cases share an error code, so a part of
// the message is compared too, to tell the reasons apart.
void JournalTest::notWritten_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("words");
    QTest::newRow("no folder") << "none" << int(JournalError::NoFolder) << "neither XDG_STATE_HOME";
    QTest::newRow("a folder others may write")
        << "open" << int(JournalError::FolderNotPrivate) << "can be written by other users";
    QTest::newRow("a file where the folder goes")
        << "file" << int(JournalError::FolderNotPrivate) << "is not a folder";
    QTest::newRow("the journal a link")
        << "link" << int(JournalError::NotOwnFile) << "not a plain file of this user's alone";
    QTest::newRow("the journal writable by others")
        << "shared" << int(JournalError::NotOwnFile) << "not a plain file of this user's alone";
    QTest::newRow("the journal a folder")
        << "folder" << int(JournalError::NotOwnFile) << "not a plain file";
}

void JournalTest::notWritten() {
    QFETCH(QString, setup);
    QFETCH(int, error);
    QFETCH(QString, words);
    QString where = folder;
    const QString file = folder + QStringLiteral("/journal.jsonl");
    if (setup == QLatin1String("none")) {
        where.clear();
    } else if (setup == QLatin1String("open")) {
        QVERIFY(QDir().mkpath(folder));
        // The mode given when a folder is made is cut down by the umask, so write permission for
        // others has to be set afterwards.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
    } else if (setup == QLatin1String("file")) {
        QVERIFY(QDir().mkpath(base->path() + "/state"));
        writeFile(folder, "x", QIODevice::WriteOnly);
    } else {
        // The folder itself must pass the check here, so that it is the file that gets refused.
        makeOwnerOnlyPath(folder);
        // The target of the link case; it starts empty, so that a write through the link would
        // show in its size.
        const QString elsewhere = base->path() + QStringLiteral("/elsewhere");
        writeFile(elsewhere, "", QIODevice::WriteOnly);
        if (setup == QLatin1String("link")) {
            QVERIFY(QFile::link(elsewhere, file));
        } else if (setup == QLatin1String("shared")) {
            writeFile(file, "", QIODevice::WriteOnly);
            QVERIFY(::chmod(QFile::encodeName(file).constData(), 0666) == 0);
        } else {
            // What remains is the setup "folder": a directory where the journal file should be.
            QVERIFY(QDir().mkdir(file));
        }
    }
    Journal journal(where);
    const JournalProblem written = journal.append(attempt("A", "k:80", kSha), JournalEvent::Start);
    QCOMPARE(int(written.error), error);
    QVERIFY2(journalProblemText(written).contains(words), qPrintable(journalProblemText(written)));
    // Nor is such a journal believed.
    JournalRead read;
    // Reading must refuse with the same error as writing, or entries placed there by another user
    // could count as this user's attempts.
    QCOMPARE(int(journal.read(&read).error), error);
    QCOMPARE(read.attempts.size(), 0);
    // The file exists only in the setups about the journal file itself; where it exists, it must
    // still be empty.
    QVERIFY(!QFile::exists(base->path() + QStringLiteral("/elsewhere")) ||
            QFileInfo(base->path() + QStringLiteral("/elsewhere")).size() == 0);
}

void JournalTest::problemSaidOnce() {
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
    Journal journal(folder);
    // record gives the problem as words for the user, and only the first time for one Journal
    // object. Later calls fail for the same reason but stay silent, even for another attempt, so a
    // batch does not repeat the message for each camera.
    const QString first = journal.record(attempt("A", "k:80", kSha), JournalEvent::Start);
    QVERIFY(first.startsWith(QStringLiteral("The journal ") + folder));
    QCOMPARE(journal.record(attempt("A", "k:80", kSha, "back"), JournalEvent::End), QString());
    QCOMPARE(journal.record(attempt("B", "k:80", kSha), JournalEvent::Start), QString());
}

void JournalTest::lockHeldElsewhere() {
    Journal journal(folder);
    QVERIFY(!journal.append(attempt("A", "k:80", kSha), JournalEvent::Start).failed());
    // The first append has made the file, so it can be opened here. An flock lock belongs to the
    // open file and not to the process, so this descriptor keeps out the journal's own one just as
    // another program would.
    const int held = ::open(QFile::encodeName(journal.path()).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(held >= 0);
    QCOMPARE(::flock(held, LOCK_EX), 0);
    // A holder that never lets go costs the bound of the wait, no more.
    const JournalProblem busy = journal.append(attempt("B", "k:80", kSha), JournalEvent::Start);
    QCOMPARE(int(busy.error), int(JournalError::Busy));
    QVERIFY2(journalProblemText(busy).contains(QStringLiteral("another program holds it")),
             qPrintable(journalProblemText(busy)));
    ::close(held);
    // Closing the descriptor released the lock. The same Journal object must then write again:
    // being busy once is no lasting state.
    QVERIFY(!journal.append(attempt("B", "k:80", kSha), JournalEvent::Start).failed());
    JournalRead read;
    QVERIFY(!journal.read(&read).failed());
    QCOMPARE(idsOf(read.attempts), (QStringList{"A", "B"}));
}

void JournalTest::alreadyUpdated_data() {
    QTest::addColumn<QList<JournalAttempt>>("journal");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("sha");
    QTest::addColumn<QString>("found");
    const QString mac = QStringLiteral("02:00:c6:12:00:05");
    const QString other = QStringLiteral("02:00:c6:12:00:06");
    QTest::newRow("empty journal") << QList<JournalAttempt>() << mac << kSha << "";
    QTest::newRow("back with this package")
        << QList{attempt("A", mac, kSha, "back")} << mac << kSha << "A";
    QTest::newRow("back with another package")
        << QList{attempt("A", mac, kOtherSha, "back")} << mac << kSha << "";
    QTest::newRow("another camera back")
        << QList{attempt("A", other, kSha, "back")} << mac << kSha << "";
    QTest::newRow("took it but did not come back")
        << QList{attempt("A", mac, kSha, "not-back")} << mac << kSha << "";
    QTest::newRow("the end never came") << QList{attempt("A", mac, kSha)} << mac << kSha << "";
    // B is the later of the two that came back. C ended later still, but with a failure, which
    // must not hide B.
    QTest::newRow("the latest of two")
        << QList{attempt("A", mac, kSha, "back", 5), attempt("B", mac, kSha, "back", 9),
                 attempt("C", mac, kSha, "wrong-password", 12)}
        << mac << kSha << "B";
    // The address changes and the key stays, so the camera is still found.
    JournalAttempt moved = attempt("A", mac, kSha, "back");
    moved.address = QStringLiteral("198.18.0.77");
    QTest::newRow("the same MAC at another address") << QList{moved} << mac << kSha << "A";
    // The attempt was made at this very address but is filed under a MAC. The lookup has to go by
    // the key: at another site, the same address may be another camera.
    QTest::newRow("the same address at another site")
        << QList{attempt("A", other, kSha, "back")} << QStringLiteral("198.18.0.5:80") << kSha
        << "";
    QTest::newRow("without a MAC, by address and port")
        << QList{attempt("A", "198.18.0.5:80", kSha, "back")} << QStringLiteral("198.18.0.5:80")
        << kSha << "A";
    QTest::newRow("without a MAC, another port")
        << QList{attempt("A", "198.18.0.5:80", kSha, "back")} << QStringLiteral("198.18.0.5:8080")
        << kSha << "";
    // Both sides lack the SHA-256 and so would compare equal; without this rule, two unreadable
    // packages would pass for the same one.
    QTest::newRow("a package without SHA-256 is never had")
        << QList{attempt("A", mac, QString(), "back")} << mac << QString() << "";
}

void JournalTest::alreadyUpdated() {
    QFETCH(QList<JournalAttempt>, journal);
    QFETCH(QString, key);
    QFETCH(QString, sha);
    QFETCH(QString, found);
    const std::optional<JournalAttempt> latest = latestBack(journal, key, sha);
    // An attempt not found becomes an empty id, so one column covers both outcomes.
    QCOMPARE(latest ? latest->id : QString(), found);
}

void JournalTest::attemptsOfOneCamera() {
    const QString mac = QStringLiteral("02:00:c6:12:00:05");
    const QList<JournalAttempt> journal = {
        attempt("A", mac, kSha, "not-back"), attempt("B", "198.18.0.5:80", kSha, "back"),
        attempt("C", mac, kSha, "not-reachable"), attempt("D", mac, kSha)};
    // The history holds each attempt under the key in its order, whatever its outcome, and D
    // without an end as well. B was at the same address but has another key.
    QCOMPARE(idsOf(attemptsOf(journal, mac)), (QStringList{"A", "C", "D"}));
    QCOMPARE(idsOf(attemptsOf(journal, "198.18.0.5:80")), QStringList{"B"});
    QCOMPARE(idsOf(attemptsOf(journal, "198.18.0.6:80")), QStringList());
}

void JournalTest::stateFolder_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("expected");
    // The slash at the end of the variable must not be doubled in the result.
    QTest::newRow("XDG_STATE_HOME") << "/var/u/state/"
                                    << "/home/u"
                                    << "/var/u/state/ipcamera";
    QTest::newRow("not set") << ""
                             << "/home/u"
                             << "/home/u/.local/state/ipcamera";
    // A relative path would depend on the folder the program was started in, so the one below the
    // home folder is used instead.
    QTest::newRow("a relative one is ignored") << "state"
                                               << "/home/u"
                                               << "/home/u/.local/state/ipcamera";
    QTest::newRow("no home either") << ""
                                    << ""
                                    << "";
}

void JournalTest::stateFolder() {
    QFETCH(QString, state);
    QFETCH(QString, home);
    QFETCH(QString, expected);
    // The variables belong to the whole process, so what they held has to be kept before they are
    // changed.
    const QByteArray savedState = qgetenv("XDG_STATE_HOME");
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("XDG_STATE_HOME", state.toUtf8());
    qputenv("HOME", home.toUtf8());
    const QString found = journalFolder();
    auto restore = [](const char* name, const QByteArray& value) {
        // qgetenv gives a null array for a variable that was not set; such a one is removed again
        // rather than set to an empty value.
        if (value.isNull()) {
            qunsetenv(name);
        } else {
            qputenv(name, value);
        }
    };
    // Put back before the comparison, because a failing QCOMPARE returns at once and would leave
    // the changed variables to the rows after it.
    restore("XDG_STATE_HOME", savedState);
    restore("HOME", savedHome);
    QCOMPARE(found, expected);
}

// Makes a main with a QCoreApplication, so no display is needed. The moc file is included below
// because the class with Q_OBJECT is declared in a source file.
QTEST_GUILESS_MAIN(JournalTest)
#include "journal_test.moc"
