// The pure side of an upload job: package type, argument list, command text, output lines.
#include "uploadjob.h"

#include <QList>
#include <QTest>

// Runs tables of jobs and output chunks through plain code; no process is started and no
// application object exists. A job becomes an argument list, the bytes for the uploader's input
// and a command text, and its password may appear in the input only. OutputLines works in the
// other direction: it takes output in arbitrary chunks and gives back whole lines. The metatype
// declaration lets a job travel through a column of a test table.
Q_DECLARE_METATYPE(UploadJob)

namespace {

// Fills the members by position. All six are strings, so the compiler would not notice two swapped
// arguments. Nothing is trimmed here; the tested functions get the blanks of each row as they are.
UploadJob job(const QString& port, const QString& ip, const QString& model, const QString& file,
              const QString& user, const QString& password) {
    return UploadJob{port, ip, model, file, user, password};
}

} // namespace

class UploadJobTest : public QObject {
    Q_OBJECT

private slots:
    void packageType_data();
    void packageType();
    void arguments_data();
    void arguments();
    void outputLines_data();
    void outputLines();
};

void UploadJobTest::packageType_data() {
    QTest::addColumn<QString>("packageType");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("filter");

    QTest::newRow("bin") << "bin"
                         << "VGA"
                         << "bin(*.bin)";
    QTest::newRow("pkg") << "pkg"
                         << "HD1"
                         << "pkg(*.pkg)";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
    // The match is exact: neither case nor blanks are evened out, and an unknown type gives an
    // empty model and an empty filter.
    QTest::newRow("upper case") << "BIN"
                                << ""
                                << "";
    QTest::newRow("blank around") << " pkg"
                                  << ""
                                  << "";
    QTest::newRow("other") << "zip"
                           << ""
                           << "";
}

void UploadJobTest::packageType() {
    QFETCH(QString, packageType);
    QFETCH(QString, model);
    QFETCH(QString, filter);
    QCOMPARE(modelForPackageType(packageType), model);
    QCOMPARE(fileFilterForPackageType(packageType), filter);
}

void UploadJobTest::arguments_data() {
    QTest::addColumn<QString>("uploaderPath");
    QTest::addColumn<UploadJob>("job");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("command");

    const QString tool = QStringLiteral("/tmp/d/KV-webui-tool");
    const QString none;
    // With a password the list ends in -S, and the password itself goes to the input, followed by
    // a line feed. The command text shows neither of them and ends in a blank after the last
    // value.
    QTest::newRow("plain with password")
        << tool << job("80", "198.18.2.3", "VGA", "/p/a.bin", "admin", "secret")
        << QStringList{"-p", "80",       "-i", "198.18.2.3", "-m", "VGA",
                       "-f", "/p/a.bin", "-u", "admin",      "-S"}
        << QByteArray("secret\n")
        << "/tmp/d/KV-webui-tool -p 80 -i 198.18.2.3 -m VGA -f /p/a.bin -u admin ";
    QTest::newRow("empty password adds nothing")
        << tool << job("80", "198.18.2.3", "HD1", "/p/a.pkg", "admin", "")
        << QStringList{"-p", "80", "-i", "198.18.2.3", "-m", "HD1", "-f", "/p/a.pkg", "-u", "admin"}
        << QByteArray() << "/tmp/d/KV-webui-tool -p 80 -i 198.18.2.3 -m HD1 -f /p/a.pkg -u admin ";
    // Trimming comes before the test for emptiness, so a password of blanks and a tab counts as
    // none: no -S and no input.
    QTest::newRow("blank password adds nothing")
        << tool << job("80", "h", "VGA", "f", "u", "   \t ")
        << QStringList{"-p", "80", "-i", "h", "-m", "VGA", "-f", "f", "-u", "u"} << QByteArray()
        << "/tmp/d/KV-webui-tool -p 80 -i h -m VGA -f f -u u ";
    // Only the ends are trimmed: "  pass word  " is sent as "pass word" and a line feed. The
    // command text puts no quotes around "/my dir/a b.bin", so a shell would not split it back
    // into the same arguments.
    QTest::newRow("values trimmed at their ends")
        << tool
        << job(" 8080 ", "  198.18.0.9\t", "VGA", " /my dir/a b.bin ", " ad min ", "  pass word  ")
        << QStringList{"-p", "8080",   "-i", "198.18.0.9", "-m", "VGA", "-f", "/my dir/a b.bin",
                       "-u", "ad min", "-S"}
        << QByteArray("pass word\n")
        << "/tmp/d/KV-webui-tool -p 8080 -i 198.18.0.9 -m VGA -f /my dir/a b.bin -u ad min ";
    // Each value is one list element, so the " -u root.bin" inside the file name stays part of
    // that name.
    QTest::newRow("quotes and dashes stay inside their value")
        << tool << job("80", "-h", "VGA", "/p/\"x\" -u root.bin", "-P x", "\"-u\" 'a'")
        << QStringList{"-p", "80",   "-i", "-h", "-m", "VGA", "-f", "/p/\"x\" -u root.bin",
                       "-u", "-P x", "-S"}
        << QByteArray("\"-u\" 'a'\n")
        << "/tmp/d/KV-webui-tool -p 80 -i -h -m VGA -f /p/\"x\" -u root.bin -u -P x ";
    // Without the empty element, the next flag would be taken for the value. In the text, the
    // blank after the flag and the one after the empty value stand side by side.
    QTest::newRow("empty values are still passed")
        << tool << job("", "", "", "", "", "")
        << QStringList{"-p", "", "-i", "", "-m", "", "-f", "", "-u", ""} << QByteArray()
        << "/tmp/d/KV-webui-tool -p  -i  -m  -f  -u  ";
    QTest::newRow("password in UTF-8")
        << tool << job("80", "h", "HD1", "f", "u", QStringLiteral("grün"))
        << QStringList{"-p", "80", "-i", "h", "-m", "HD1", "-f", "f", "-u", "u", "-S"}
        << QByteArray("gr\xc3\xbcn\n") << "/tmp/d/KV-webui-tool -p 80 -i h -m HD1 -f f -u u ";
    QTest::newRow("no uploader path")
        << none << job("80", "h", "VGA", "f", "u", "")
        << QStringList{"-p", "80", "-i", "h", "-m", "VGA", "-f", "f", "-u", "u"} << QByteArray()
        << " -p 80 -i h -m VGA -f f -u u ";
}

void UploadJobTest::arguments() {
    QFETCH(QString, uploaderPath);
    QFETCH(UploadJob, job);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QString, command);

    QCOMPARE(uploaderArguments(job), arguments);
    QCOMPARE(uploaderInput(job), input);
    const QString text = commandText(uploaderPath, job);
    QCOMPARE(text, command);
    const QString password = job.password.trimmed();
    // A string always contains the empty string, so these checks make sense only with a password.
    // A new row needs a password that occurs nowhere else in its command text, or the first check
    // fails for the wrong reason.
    if (!password.isEmpty()) {
        QVERIFY(!text.contains(password));
        QVERIFY(!uploaderArguments(job).contains(password));
        QVERIFY(!text.contains(QLatin1String("-S")));
    }
}

void UploadJobTest::outputLines_data() {
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("items");

    QTest::newRow("one line framed by line feeds")
        << QList<QByteArray>{"\nStarting update ...\n"} << QStringList{"Starting update ..."};
    // Only the line feed separates. No feed follows "b", so it comes out of finish(), not feed().
    QTest::newRow("carriage return kept") << QList<QByteArray>{"a\r\nb"} << QStringList{"a\r", "b"};
    // The first chunk yields no item: its empty piece is skipped, and "Start" is held until the
    // second chunk brings the line feed.
    QTest::newRow("line in two chunks is one item")
        << QList<QByteArray>{"\nStart", "ing update ...\n"} << QStringList{"Starting update ..."};
    QTest::newRow("empty pieces skipped")
        << QList<QByteArray>{"\n\n\nx\n\n\n", "\n"} << QStringList{"x"};
    QTest::newRow("nothing trimmed")
        << QList<QByteArray>{"  a b  \n\t\n"} << QStringList{"  a b  ", "\t"};
    QTest::newRow("last piece shown at the end") << QList<QByteArray>{"first\nlast without feed"}
                                                 << QStringList{"first", "last without feed"};
    QTest::newRow("line feed alone in its chunk")
        << QList<QByteArray>{"abc", "\n", "def", "\n"} << QStringList{"abc", "def"};
    QTest::newRow("uploader success lines")
        << QList<QByteArray>{"\n", "\nStarting update ...\n",
                             "\nFile transfer successfully, please wait until the camera is "
                             "restarting!\n",
                             "\nThis may take several minutes ...\n\n"}
        << QStringList{"Starting update ...",
                       "File transfer successfully, please wait until the camera is restarting!",
                       "This may take several minutes ..."};
    // Output is decoded as Latin-1, one character for each byte, so a chunk border cannot cut a
    // character in two.
    QTest::newRow("latin-1 bytes")
        << QList<QByteArray>{"caf\xe9\n"} << QStringList{QString::fromLatin1("caf\xe9")};
    QTest::newRow("no output") << QList<QByteArray>{} << QStringList{};
}

void UploadJobTest::outputLines() {
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, items);

    OutputLines lines;
    QStringList shown;
    for (const QByteArray& chunk : chunks) {
        shown << lines.feed(chunk);
    }
    shown << lines.finish();
    QCOMPARE(shown, items);
    // finish() hands over the held piece once; a second call must find nothing left.
    QCOMPARE(lines.finish(), QStringList());
}

QTEST_APPLESS_MAIN(UploadJobTest)
#include "test_uploadjob.moc"
