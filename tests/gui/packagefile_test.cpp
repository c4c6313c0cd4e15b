// The package each camera is sent: the file's identity, its hash on a thread of the pool while
// the event loop goes on, and a batch whose package is replaced, rewritten or deleted.
#include "batchrun.h"
#include "guitestsupport.h"
#include "packagefile.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Follows a package from its identity on disk, through its hash, to the row a batch reports for
// it. The first tests call the identity and hash functions directly on small files; the middle
// ones run the hasher on a pool thread against a large sparse file and watch the event loop; the
// last ones drive whole batches with helper programs in the uploader's place. Those batches need
// listening ports on loop-back addresses, and two of them use a FIFO to hold the helper until the
// test has changed the file. The temporary folder and the large file are shared and made once
// before the tests.
QString sha256Of(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Replaces the file as an editor or a copy does: a new file renamed over the old one.
bool replaceFile(const QString& path, const QByteArray& bytes) {
    // The new file stands beside the old one, in the same folder and so on the same file system,
    // where rename() can swap it in as one step. As both exist for a moment, their inode numbers
    // must differ; deleting first and writing again could give the old number back.
    const QString next = path + QStringLiteral(".new");
    return writeFile(next, bytes) &&
           ::rename(QFile::encodeName(next).constData(), QFile::encodeName(path).constData()) == 0;
}

// Sets the file's modification time, so that a rewrite within one clock tick still shows.
bool setModified(const QString& path, qint64 seconds) {
    // The first entry is the access time and the second the modification time. Both are whole
    // seconds with no nanoseconds, so two calls with the same value leave equal times.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// Take the port check on 127.0.0.2 and up, all on one port; the stand-in does the rest.
class Listeners {
public:
    bool listen(int count) {
        for (int i = 0; i < count; ++i) {
            auto server = std::make_unique<QTcpServer>();
            if (!server->listen(QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i)), port)) {
                return false;
            }
            port = server->serverPort();
            // Kept because a QTcpServer stops listening when it is destroyed.
            servers.push_back(std::move(server));
        }
        return true;
    }
    // 0 until listen() has opened its first server, so settings must be built after that call.
    quint16 port = 0;

private:
    // The ports stay open as long as this object lives. Tests declare it before the BatchRun, so
    // it is destroyed after the run.
    std::vector<std::unique_ptr<QTcpServer>> servers;
};

QList<BatchCamera> cameras(int count) {
    QList<BatchCamera> list;
    for (int i = 0; i < count; ++i) {
        list << BatchCamera{QStringLiteral("127.0.0.%1").arg(2 + i), series::Id::Vga,
                            QStringLiteral("lo"), QString()};
    }
    return list;
}

BatchSettings settingsFor(quint16 port, const QString& package) {
    // The settings hold the port as text, like a field of the window. Members are filled by
    // position, and the first four are strings, so their order matters.
    return {QString::number(port),
            QStringLiteral("admin"),
            QStringLiteral("secret"),
            package,
            1,
            false};
}

} // namespace

class PackageFileTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this slot by its name before the others; when it fails or skips, none of the
    // tests run.
    void initTestCase();
    void identity_data();
    void identity();
    void hashOfFiles_data();
    void hashOfFiles();
    void hashCancelled();
    void stillTells_data();
    void stillTells();
    void loopRunsWhileHashing();
    void hasherDeletedWhileHashing();
    void stopWhileHashingStartsNothing();
    void eachCameraItsOwnBytes();
    void deletedPackageHasNoHash();

private:
    // Shared by several tests, each with a file name of its own, and removed with its content when
    // the test object goes.
    QTemporaryDir work;
    // 200 MiB, sparse: read in a second or so, on disk almost nothing.
    QString large;
};

void PackageFileTest::initTestCase() {
    QVERIFY(work.isValid());
    large = work.filePath(QStringLiteral("large.pkg"));
    QFile file(large);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Growing the empty file writes no data, so the 209,715,200 bytes read back as zeros without
    // being stored.
    QVERIFY(file.resize(qint64(200) << 20));
    file.close();
    QTcpServer probe;
    if (!probe.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0)) {
        QSKIP("no loop-back address 127.0.0.2 here");
    }
}

// What a change of the file does to its identity.
void PackageFileTest::identity_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("same");
    QTest::newRow("nothing") << "none" << true;
    QTest::newRow("read only") << "read" << true;
    QTest::newRow("same size, other bytes, other time") << "rewrite" << false;
    QTest::newRow("grown") << "append" << false;
    QTest::newRow("replaced by rename") << "replace" << false;
    QTest::newRow("deleted") << "delete" << false;
}

void PackageFileTest::identity() {
    QFETCH(QString, change);
    QFETCH(bool, same);
    const QString path = work.filePath(QStringLiteral("identity.bin"));
    QVERIFY(writeFile(path, "first bytes"));
    // An old, fixed time: a later write without a second call to setModified() is sure to differ
    // from it.
    QVERIFY(setModified(path, 1700000000));
    const std::optional<PackageIdentity> before = packageIdentity(path);
    QVERIFY(before.has_value());
    QCOMPARE(before->size, qint64(11));
    // Reading may move the access time, which therefore must not be part of the identity.
    if (change == "read") {
        QCOMPARE(readFile(path), QByteArray("first bytes"));
    } else if (change == "rewrite") {
        // Both texts have 11 bytes, so the size cannot tell them apart; the time does, as it is
        // not set back here.
        QVERIFY(writeFile(path, "other bytes"));
    } else if (change == "append") {
        QVERIFY(writeFile(path, "first bytes and more"));
        // With the old time put back, the larger size has to give the change away.
        QVERIFY(setModified(path, 1700000000));
    } else if (change == "replace") {
        QVERIFY(replaceFile(path, "first bytes"));
        // Bytes, size and time all match the old file now, which leaves the inode as the
        // difference.
        QVERIFY(setModified(path, 1700000000));
    } else if (change == "delete") {
        QVERIFY(QFile::remove(path));
    }
    // Compares two optionals: after a deletion the left one is empty and differs from any
    // identity. The change "none" matches no branch above and gets here with the file untouched.
    QCOMPARE(packageIdentity(path) == before, same);
    // Clears the path for the next row. After "delete" there is nothing left to remove, so the
    // result is ignored.
    QFile::remove(path);
}

void PackageFileTest::hashOfFiles_data() {
    QTest::addColumn<QString>("kind");
    // The status travels as an int, which needs no metatype; the comparison casts it back the same
    // way.
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("identity");
    QTest::newRow("regular file") << "file" << int(PackageHash::Status::Hashed) << true;
    QTest::newRow("empty file") << "empty" << int(PackageHash::Status::Hashed) << true;
    QTest::newRow("missing") << "missing" << int(PackageHash::Status::Unreadable) << false;
    QTest::newRow("folder") << "folder" << int(PackageHash::Status::Unreadable) << false;
    // Never opened, so never waited on.
    QTest::newRow("FIFO") << "fifo" << int(PackageHash::Status::Unreadable) << false;
    QTest::newRow("link to a file") << "link" << int(PackageHash::Status::Hashed) << true;
}

void PackageFileTest::hashOfFiles() {
    QFETCH(QString, kind);
    QFETCH(int, status);
    QFETCH(bool, identity);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("Firmware 60.pkg"));
    // 3,145,745 bytes: more than one read is likely to take, and the odd 17 bytes keep the length
    // from being a multiple of any power-of-two buffer, so a short last read is covered too.
    QByteArray bytes(3 * (1 << 20) + 17, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i) {
        // Gives 7, 38, 69 and so on, wrapping at 256, so neighbouring bytes differ and a slip by
        // one changes the hash.
        bytes[i] = char(i * 31 + 7);
    }
    if (kind == "file") {
        QVERIFY(writeFile(path, bytes));
    } else if (kind == "empty") {
        // Cleared so that the expected hash and size below are those of no bytes at all: an empty
        // file is hashed, not refused.
        bytes.clear();
        QVERIFY(writeFile(path, bytes));
    } else if (kind == "folder") {
        QVERIFY(QDir(folder.path()).mkdir(QFileInfo(path).fileName()));
    } else if (kind == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == "link") {
        // The hash, size and identity must be those of the target, not of the link itself.
        const QString target = folder.filePath(QStringLiteral("target.pkg"));
        QVERIFY(writeFile(target, bytes));
        QVERIFY(QFile::link(target, path));
    }
    const PackageHash hash = hashPackage(path);
    QCOMPARE(int(hash.status), status);
    QCOMPARE(hash.path, path);
    QCOMPARE(hash.identity.has_value(), identity);
    if (hash.status == PackageHash::Status::Hashed) {
        QCOMPARE(hash.sha256, sha256Of(bytes));
        QCOMPARE(hash.identity->size, qint64(bytes.size()));
        // Nothing touched the file since, so the identity kept with the hash must equal a fresh
        // one; a batch relies on that to tell whether the hash still holds.
        QVERIFY(hash.identity == packageIdentity(path));
    } else {
        QVERIFY(hash.sha256.isEmpty());
    }
}

void PackageFileTest::hashCancelled() {
    // Set before the call, so the outcome does not hang on timing: the hash has to see the flag
    // before it reaches the end of the file, and it hands back no partial digest.
    const std::atomic_bool cancel{true};
    const PackageHash hash = hashPackage(large, &cancel);
    QCOMPARE(int(hash.status), int(PackageHash::Status::Cancelled));
    QVERIFY(hash.sha256.isEmpty());
}

// Whether a hash made earlier still tells what the path holds now.
void PackageFileTest::stillTells_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("hashedIdentity");
    QTest::addColumn<QString>("now");
    QTest::addColumn<bool>("tells");
    const int hashed = int(PackageHash::Status::Hashed);
    const int unreadable = int(PackageHash::Status::Unreadable);
    QTest::newRow("hashed, same file") << hashed << true << "same" << true;
    QTest::newRow("hashed, other file") << hashed << true << "other" << false;
    QTest::newRow("hashed, file gone") << hashed << true << "none" << false;
    // The identity is the same in this row; the path alone makes the hash useless.
    QTest::newRow("other path") << hashed << true << "other path" << false;
    QTest::newRow("unreadable, still there") << unreadable << true << "same" << true;
    QTest::newRow("unreadable, now another") << unreadable << true << "other" << false;
    // Two missing identities count as equal, so a file that is still gone need not be tried again;
    // once it appears, as in the next row, the old answer no longer stands.
    QTest::newRow("missing, still missing") << unreadable << false << "none" << true;
    QTest::newRow("missing, now there") << unreadable << false << "same" << false;
    // A changed or cancelled hash tells nothing, even when the identity matches.
    QTest::newRow("changed while read")
        << int(PackageHash::Status::Changed) << true << "same" << false;
    QTest::newRow("cancelled") << int(PackageHash::Status::Cancelled) << true << "same" << false;
}

void PackageFileTest::stillTells() {
    QFETCH(int, status);
    QFETCH(bool, hashedIdentity);
    QFETCH(QString, now);
    QFETCH(bool, tells);
    // No file is involved: hashStillTells() gets the present identity as an argument, so made-up
    // numbers do. The "other" one below differs in its second member alone, 1235 against 1234.
    const PackageIdentity file{8, 1234, 65536, 1700000000000000000};
    PackageHash hash;
    hash.status = PackageHash::Status(status);
    hash.path = QStringLiteral("/srv/webui.bin");
    if (hashedIdentity) {
        hash.identity = file;
    }
    std::optional<PackageIdentity> current;
    if (now == "same" || now == "other path") {
        current = file;
    } else if (now == "other") {
        current = PackageIdentity{8, 1235, 65536, 1700000000000000000};
    }
    const QString path = now == "other path" ? QStringLiteral("/srv/other.bin") : hash.path;
    QCOMPARE(hashStillTells(hash, path, current), tells);
}

void PackageFileTest::loopRunsWhileHashing() {
    PackageHasher hasher;
    QSignalSpy done(&hasher, &PackageHasher::hashed);
    int ticks = 0;
    QTimer timer;
    timer.setInterval(10);
    // Counts a tick only while no result has arrived, so ticks that come after the hash cannot
    // make the test pass.
    connect(&timer, &QTimer::timeout, this, [&] { ticks += done.isEmpty() ? 1 : 0; });
    timer.start();
    hasher.start(large);
    QVERIFY(hasher.running());
    // Runs the event loop until the signal comes or two minutes have passed. The same loop serves
    // the timer, so a hash done on this thread would leave the ticks at 0.
    QVERIFY(done.wait(120000));
    // The stall itself is measured in bench/hash; here the loop only has to go on.
    QVERIFY2(ticks >= 3, qPrintable(QString::number(ticks)));
    QVERIFY(!hasher.running());
    // The signal's single row holds the result as a QVariant, from which the PackageHash is taken
    // back.
    const auto result = done.first().first().value<PackageHash>();
    QCOMPARE(int(result.status), int(PackageHash::Status::Hashed));
    QCOMPARE(result.identity->size, qint64(200) << 20);
}

void PackageFileTest::hasherDeletedWhileHashing() {
    auto hasher = std::make_unique<PackageHasher>();
    QSignalSpy done(hasher.get(), &PackageHasher::hashed);
    hasher->start(large);
    // Destroys the hasher while its work is still under way on the pool; that work must not touch
    // the object any more.
    hasher.reset();
    // The pool's thread ends at its next read and tells nobody.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
    // A result that was queued before the hasher went would be delivered here, so the count of 0
    // is taken after it.
    QCoreApplication::processEvents();
    QCOMPARE(done.size(), 0);
}

void PackageFileTest::stopWhileHashingStartsNothing() {
    Listeners listeners;
    QVERIFY(listeners.listen(2));
    // The helper would hang if it were ever started, so a run that ends at all already speaks for
    // no upload having begun.
    BatchRun run(cameras(2), QStringLiteral(RUNHELPER_HANG), {});
    QSignalSpy changed(&run, &BatchRun::changed);
    run.start(settingsFor(listeners.port, large));
    // The cameras wait for the hash, queued, and Stop can be pressed.
    QVERIFY(run.busy());
    QCOMPARE(run.summary(), QStringLiteral("Updating: reading the package, 2 queued"));
    for (const BatchRow& row : run.queue().rows()) {
        QCOMPARE(int(row.phase), int(BatchPhase::Queued));
    }
    run.stop();
    // The run stays busy after stop() until the hashing has given up, which needs the event loop
    // that this macro keeps running.
    QTRY_VERIFY_WITH_TIMEOUT(!run.busy(), 60000);
    for (const BatchRow& row : run.queue().rows()) {
        QCOMPARE(int(row.phase), int(BatchPhase::Done));
        QCOMPARE(int(row.result), int(BatchResult::NotStarted));
        // No exit status, because no process ran for these cameras.
        QVERIFY(!row.exitStatus.has_value());
    }
    QVERIFY(run.findChildren<UploadRun*>().isEmpty());
    QCOMPARE(run.summary(), QStringLiteral("0 of 2 back, 2 not started"));
}

// Three cameras one after the other: the first is sent the package as hashed; during the
// second's upload it is replaced, so that camera fails; the third is sent the new bytes, hashed
// again.
void PackageFileTest::eachCameraItsOwnBytes() {
    Listeners listeners;
    QVERIFY(listeners.listen(3));
    HelperFifo fifo;
    QVERIFY(fifo.made());
    const QString package = work.filePath(QStringLiteral("webui.bin"));
    const QByteArray first(70000, 'a');
    const QByteArray second(70000, 'b');
    QVERIFY(writeFile(package, first));
    QVERIFY(setModified(package, 1700000000));
    // Has to exist before the run starts, as it collects lines only while it lives; they are
    // searched at the end.
    DebugCapture debug;
    BatchRun run(cameras(3), QStringLiteral(RUNHELPER_PACKAGE), {});
    // Once a row is in this phase, its helper waits on the FIFO, and the test can change the file
    // or let the helper go on.
    const auto restarting = [&run](int row) {
        return run.queue().rows().at(row).phase == BatchPhase::Restarting;
    };
    run.start(settingsFor(listeners.port, package));

    QTRY_VERIFY_WITH_TIMEOUT(restarting(0), 30000);
    QVERIFY(fifo.tell("back"));
    QTRY_VERIFY_WITH_TIMEOUT(restarting(1), 30000);
    // Same size, same time: only the inode tells the new file.
    QVERIFY(replaceFile(package, second));
    QVERIFY(setModified(package, 1700000000));
    // The replacement has to be finished before this: once told, the second camera's run can end
    // at any moment, and the change must be there to be found by then.
    QVERIFY(fifo.tell("back"));
    QTRY_VERIFY_WITH_TIMEOUT(restarting(2), 30000);
    QVERIFY(fifo.tell("back"));
    QTRY_VERIFY_WITH_TIMEOUT(!run.busy(), 30000);

    const QList<BatchRow>& rows = run.queue().rows();
    QCOMPARE(int(rows.at(0).result), int(BatchResult::Back));
    QCOMPARE(int(rows.at(1).result), int(BatchResult::Failed));
    QCOMPARE(resultText(rows.at(1)), QStringLiteral("The package changed while it was sent"));
    // The uploader's own status stays: it did end cleanly.
    QCOMPARE(rows.at(1).exitStatus, std::optional<int>(0));
    QCOMPARE(int(rows.at(2).result), int(BatchResult::Back));

    const QList<ReportRow> report = run.reportRows();
    QCOMPARE(report.at(0).package.sha256, sha256Of(first));
    // The failed row keeps the hash of the bytes the upload began with, not of the file that took
    // their place.
    QCOMPARE(report.at(1).package.sha256, sha256Of(first));
    QCOMPARE(report.at(1).result, QStringLiteral("The package changed while it was sent"));
    QCOMPARE(report.at(2).package.sha256, sha256Of(second));
    for (const ReportRow& row : report) {
        QCOMPARE(row.package.fileName, QStringLiteral("webui.bin"));
        QCOMPARE(row.package.size, std::optional<qint64>(70000));
    }
    // Both parts must stand in one line: the quoted address of the second camera and the reason. A
    // match spread over two lines would not count.
    bool named = false;
    for (const QString& line : debug.lines()) {
        named = named || (line.contains(QStringLiteral("\"127.0.0.3\"")) &&
                          line.contains(QStringLiteral("the package changed while it was sent")));
    }
    QVERIFY(named);
}

// Deleted after a first camera was sent it: the next one's uploader cannot open it, and its row
// keeps no stale hash.
void PackageFileTest::deletedPackageHasNoHash() {
    Listeners listeners;
    QVERIFY(listeners.listen(2));
    HelperFifo fifo;
    QVERIFY(fifo.made());
    const QString package = work.filePath(QStringLiteral("gone.bin"));
    const QByteArray bytes(4096, 'g');
    QVERIFY(writeFile(package, bytes));
    QList<BatchCamera> both = cameras(2);
    // Starts with one camera, so that the first run is over before the file is deleted; the second
    // camera joins afterwards.
    BatchRun run({both.at(0)}, QStringLiteral(RUNHELPER_PACKAGE), {});
    run.start(settingsFor(listeners.port, package));
    QTRY_VERIFY_WITH_TIMEOUT(run.queue().rows().at(0).phase == BatchPhase::Restarting, 30000);
    QVERIFY(fifo.tell("back"));
    QTRY_VERIFY_WITH_TIMEOUT(!run.busy(), 30000);

    QVERIFY(QFile::remove(package));
    QVERIFY(run.addCamera(both.at(1)));
    // Starts the same BatchRun again. The row of the first camera is finished and must come out of
    // this untouched, with its hash.
    run.start(settingsFor(listeners.port, package));
    // Nothing is told to the FIFO this time: the helper fails on opening the package and never
    // gets to wait.
    QTRY_VERIFY_WITH_TIMEOUT(!run.busy(), 30000);
    const QList<ReportRow> report = run.reportRows();
    QCOMPARE(report.at(0).package.sha256, sha256Of(bytes));
    QCOMPARE(report.at(1).result, QStringLiteral("Package unreadable"));
    // A status is there, so the helper did run: a package without a hash does not keep the batch
    // from starting it, and the reason in the row comes with that status.
    QCOMPARE(report.at(1).exitStatus, std::optional<int>(251));
    // The name comes from the path and so outlives the file, while size and hash stay empty
    // instead of repeating those of the first run.
    QCOMPARE(report.at(1).package.fileName, QStringLiteral("gone.bin"));
    QVERIFY(!report.at(1).package.size.has_value());
    QVERIFY(report.at(1).package.sha256.isEmpty());
}

// Runs on a QCoreApplication, which gives timers, sockets and processes their event loop without
// needing a display.
QTEST_GUILESS_MAIN(PackageFileTest)
#include "packagefile_test.moc"
