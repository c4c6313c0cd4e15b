// The pure side of an upload job: package type, argument list, command text, output lines.
#include "progress_channel.h"
#include "uploadjob.h"

#include <QList>
#include <QTest>

// Checks the helpers around an upload job against tables of literal input and expected output,
// without starting a process or talking to a camera. Each test slot runs once per row of its _data
// function and fetches the columns by name. The error channel is tested in three steps: one buffer
// split by splitErrorOutput, then ErrorLines, which keeps state between arrivals, and last the
// text from progress_channel::format read back by that same reader. Both line readers are driven
// in one order, feed for each chunk and then finish for what is left. The metatype declarations
// let the two types be table columns.
Q_DECLARE_METATYPE(UploadJob)
Q_DECLARE_METATYPE(progress_channel::Line)

namespace {

using progress_channel::Line;

// Called in the tables only: in errorOutput and errorLines the fetched local of the same name
// hides this function.
Line progress(quint64 sent, quint64 total) {
    return progress_channel::progressLine(sent, total);
}

Line back(quint64 seconds) {
    return progress_channel::backLine(seconds);
}

// These kinds carry no number, so one constant each serves every row that expects them.
const Line waiting{Line::Kind::Waiting};
const Line watching{Line::Kind::Watching};
const Line restarting{Line::Kind::Restarting};

// All six parameters are strings, so the compiler notices no swap; the order is that of the fields
// in the braces below.
UploadJob job(const QString& port, const QString& ip, const QString& model, const QString& file,
              const QString& user, const QString& password) {
    return UploadJob{port, ip, model, file, user, password};
}

} // namespace

// Qt Test pairs the slots by name: a slot ending in _data fills the table of the slot without that
// ending. Rename both together, or the fetches find no table.
class UploadJobTest : public QObject {
    Q_OBJECT

private slots:
    void packageType_data();
    void packageType();
    void arguments_data();
    void arguments();
    void outputLines_data();
    void outputLines();
    void errorOutput_data();
    void errorOutput();
    void errorLines_data();
    void errorLines();
    void channelRoundTrip_data();
    void channelRoundTrip();
    void percent_data();
    void percent();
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
    // The type is matched exactly: neither another case nor a blank in front is forgiven, and both
    // results are then empty strings.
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

// A password that is not blank shows in two places: as the bare switch -S among the arguments and
// as a line in the input. The command column holds neither of them, nor -G and -W, and ends with
// the blank that follows the last value.
void UploadJobTest::arguments_data() {
    QTest::addColumn<QString>("uploaderPath");
    QTest::addColumn<UploadJob>("job");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("command");

    const QString tool = QStringLiteral("/tmp/d/KV-webui-tool");
    const QString none;
    QTest::newRow("plain with password")
        << tool << job("80", "198.18.2.3", "VGA", "/p/a.bin", "admin", "secret")
        << QStringList{"-p",       "80", "-i",    "198.18.2.3", "-m", "VGA", "-f",
                       "/p/a.bin", "-u", "admin", "-S",         "-G", "-W"}
        << QByteArray("secret\n")
        << "/tmp/d/KV-webui-tool -p 80 -i 198.18.2.3 -m VGA -f /p/a.bin -u admin ";
    QTest::newRow("empty password adds nothing")
        << tool << job("80", "198.18.2.3", "HD1", "/p/a.pkg", "admin", "")
        << QStringList{"-p", "80",       "-i", "198.18.2.3", "-m", "HD1",
                       "-f", "/p/a.pkg", "-u", "admin",      "-G", "-W"}
        << QByteArray() << "/tmp/d/KV-webui-tool -p 80 -i 198.18.2.3 -m HD1 -f /p/a.pkg -u admin ";
    // Three blanks and a tab trim to nothing, so this row expects the same as an empty password:
    // no -S and no input, not even a line feed.
    QTest::newRow("blank password adds nothing")
        << tool << job("80", "h", "VGA", "f", "u", "   \t ")
        << QStringList{"-p", "80", "-i", "h", "-m", "VGA", "-f", "f", "-u", "u", "-G", "-W"}
        << QByteArray() << "/tmp/d/KV-webui-tool -p 80 -i h -m VGA -f f -u u ";
    // Blanks inside a value survive: " ad min " becomes "ad min" and stays one list element. The
    // command text joins the values without quotes, so it cannot be split back into the arguments.
    QTest::newRow("values trimmed at their ends")
        << tool
        << job(" 8080 ", "  198.18.0.9\t", "VGA", " /my dir/a b.bin ", " ad min ", "  pass word  ")
        << QStringList{"-p", "8080",   "-i", "198.18.0.9", "-m", "VGA", "-f", "/my dir/a b.bin",
                       "-u", "ad min", "-S", "-G",         "-W"}
        << QByteArray("pass word\n")
        << "/tmp/d/KV-webui-tool -p 8080 -i 198.18.0.9 -m VGA -f /my dir/a b.bin -u ad min ";
    // Each value is a list element of its own, so "-h" after -i remains an address and needs no
    // escaping; the quotes in the password reach the input as they are.
    QTest::newRow("quotes and dashes stay inside their value")
        << tool << job("80", "-h", "VGA", "/p/\"x\" -u root.bin", "-P x", "\"-u\" 'a'")
        << QStringList{"-p", "80",   "-i", "-h", "-m", "VGA", "-f", "/p/\"x\" -u root.bin",
                       "-u", "-P x", "-S", "-G", "-W"}
        << QByteArray("\"-u\" 'a'\n")
        << "/tmp/d/KV-webui-tool -p 80 -i -h -m VGA -f /p/\"x\" -u root.bin -u -P x ";
    // A switch keeps its empty value as an element, so the positions of the later arguments do not
    // shift. In the text this shows as two blanks after each switch.
    QTest::newRow("empty values are still passed")
        << tool << job("", "", "", "", "", "")
        << QStringList{"-p", "", "-i", "", "-m", "", "-f", "", "-u", "", "-G", "-W"} << QByteArray()
        << "/tmp/d/KV-webui-tool -p  -i  -m  -f  -u  ";
    // The one letter ü becomes the two bytes c3 bc in the input.
    QTest::newRow("password in UTF-8")
        << tool << job("80", "h", "HD1", "f", "u", QStringLiteral("grün"))
        << QStringList{"-p", "80", "-i", "h", "-m", "HD1", "-f", "f", "-u", "u", "-S", "-G", "-W"}
        << QByteArray("gr\xc3\xbcn\n") << "/tmp/d/KV-webui-tool -p 80 -i h -m HD1 -f f -u u ";
    // With an empty path the text begins with the blank that would have followed it.
    QTest::newRow("no uploader path")
        << none << job("80", "h", "VGA", "f", "u", "")
        << QStringList{"-p", "80", "-i", "h", "-m", "VGA", "-f", "f", "-u", "u", "-G", "-W"}
        << QByteArray() << " -p 80 -i h -m VGA -f f -u u ";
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
    // The same trimming as the input expects. An empty password must skip these checks, since
    // every string contains the empty string. For a new row, choose a password that is no part of
    // its path, address, file or user, or the first check fails although nothing leaked.
    const QString password = job.password.trimmed();
    if (!password.isEmpty()) {
        QVERIFY(!text.contains(password));
        QVERIFY(!uploaderArguments(job).contains(password));
        // This and the two checks at the end search the whole text, so no value in a row may
        // contain -S, -G or -W.
        QVERIFY(!text.contains(QLatin1String("-S")));
    }
    // The progress and watch switches come after every described argument, in this order, and
    // are no part of the command.
    QCOMPARE(uploaderArguments(job).mid(uploaderArguments(job).size() - 2),
             (QStringList{"-G", "-W"}));
    QVERIFY(!text.contains(QLatin1String("-G")));
    QVERIFY(!text.contains(QLatin1String("-W")));
}

// The items are collected over all feeds and the finish, so the table fixes their order but not
// which call returned them.
void UploadJobTest::outputLines_data() {
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("items");

    QTest::newRow("one line framed by line feeds")
        << QList<QByteArray>{"\nStarting update ...\n"} << QStringList{"Starting update ..."};
    // Only the line feed separates lines; "b" has none and still appears, at the latest from
    // finish.
    QTest::newRow("carriage return kept") << QList<QByteArray>{"a\r\nb"} << QStringList{"a\r", "b"};
    QTest::newRow("line in two chunks is one item")
        << QList<QByteArray>{"\nStart", "ing update ...\n"} << QStringList{"Starting update ..."};
    QTest::newRow("empty pieces skipped")
        << QList<QByteArray>{"\n\n\nx\n\n\n", "\n"} << QStringList{"x"};
    // A lone tab is not an empty piece, so it stays an item.
    QTest::newRow("nothing trimmed")
        << QList<QByteArray>{"  a b  \n\t\n"} << QStringList{"  a b  ", "\t"};
    QTest::newRow("last piece shown at the end") << QList<QByteArray>{"first\nlast without feed"}
                                                 << QStringList{"first", "last without feed"};
    // The line feed closes the "abc" of the chunk before it and adds no empty item of its own.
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
    // Byte e9 alone is not valid UTF-8; it is expected as the one Latin-1 character with that
    // value.
    QTest::newRow("latin-1 bytes")
        << QList<QByteArray>{"caf\xe9\n"} << QStringList{QString::fromLatin1("caf\xe9")};
    // Without a chunk feed is never called, so this covers finish on a fresh reader.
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
    // The first finish gives the rest away; a second one must not repeat it.
    QCOMPARE(lines.finish(), QStringList());
}

// Every input is divided three ways: whole progress lines, which lose their line feed; other
// bytes, which keep theirs; and a last piece without a line feed that could still grow into a
// progress line, which is held.
void UploadJobTest::errorOutput_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<Line>>("progress");
    QTest::addColumn<QByteArray>("other");
    QTest::addColumn<QByteArray>("held");

    using Lines = QList<Line>;
    QTest::newRow("nothing") << QByteArray() << Lines{} << QByteArray() << QByteArray();
    QTest::newRow("the lines of a run")
        << QByteArray("progress 0 300\nprogress 150 300\nprogress 300 300\nwaiting\n")
        << Lines{progress(0, 300), progress(150, 300), progress(300, 300), waiting} << QByteArray()
        << QByteArray();
    // The empty line is other output too, so its line feed stays between the lines b and d.
    QTest::newRow("other lines around them, in order")
        << QByteArray("a\nprogress 1 2\nb \"c\"\n\nwaiting\nd\n") << Lines{progress(1, 2), waiting}
        << QByteArray("a\nb \"c\"\n\nd\n") << QByteArray();
    QTest::newRow("cut inside the word")
        << QByteArray("progress 0 9\nprog") << Lines{progress(0, 9)} << QByteArray()
        << QByteArray("prog");
    QTest::newRow("cut inside a number")
        << QByteArray("progress 12") << Lines{} << QByteArray() << QByteArray("progress 12");
    // Both numbers are there, but more digits could follow 345, so only the line feed makes it a
    // line.
    QTest::newRow("cut after the second number")
        << QByteArray("x\nprogress 12 345") << Lines{} << QByteArray("x\n")
        << QByteArray("progress 12 345");
    QTest::newRow("cut inside waiting")
        << QByteArray("wait") << Lines{} << QByteArray() << QByteArray("wait");
    // No progress line starts with E, so waiting for the rest would only delay the message.
    QTest::newRow("a piece that cannot become one passes at once")
        << QByteArray("progress 1 2\nERROR: x") << Lines{progress(1, 2)} << QByteArray("ERROR: x")
        << QByteArray();
    // After the 5 only a digit or a blank could continue a progress line; the x rules it out
    // without a line feed.
    QTest::newRow("a piece that stops looking like one passes at once")
        << QByteArray("progress 5x") << Lines{} << QByteArray("progress 5x") << QByteArray();
    QTest::newRow("carriage return makes no progress line")
        << QByteArray("progress 1 2\r\nwaiting\r\n") << Lines{}
        << QByteArray("progress 1 2\r\nwaiting\r\n") << QByteArray();
    // Each line breaks one rule: a count is missing or too many, a blank is doubled, leading or
    // trailing, a sign is there, or a letter is upper case.
    QTest::newRow("near misses are other bytes")
        << QByteArray("progress 1\nprogress  1 2\nprogress 1 2 3\nprogress -1 2\nProgress 1 2\n"
                      " waiting\nwaiting \nprogress 1 \nprogress\n")
        << Lines{}
        << QByteArray("progress 1\nprogress  1 2\nprogress 1 2 3\nprogress -1 2\nProgress 1 2\n"
                      " waiting\nwaiting \nprogress 1 \nprogress\n")
        << QByteArray();
    QTest::newRow("twenty digits, the most a count has")
        << QByteArray("progress 18446744073709551615 18446744073709551615\n")
        << Lines{progress(18446744073709551615ull, 18446744073709551615ull)} << QByteArray()
        << QByteArray();
    // This is 2^64, one more than the row above, and also has twenty digits, so counting digits is
    // not enough to reject it.
    QTest::newRow("a number past 64 bits is other bytes")
        << QByteArray("progress 18446744073709551616 1\n") << Lines{}
        << QByteArray("progress 18446744073709551616 1\n") << QByteArray();
    // Twenty-one digits can never become a valid count, so the piece is given up at once; a stream
    // of endless digits is therefore not held back.
    QTest::newRow("too many digits are not held")
        << QByteArray("progress 123456789012345678901") << Lines{}
        << QByteArray("progress 123456789012345678901") << QByteArray();
    // The numbers are decimal despite the zeros: 010 is ten, not eight.
    QTest::newRow("leading zeros") << QByteArray("progress 007 010\n") << Lines{progress(7, 10)}
                                   << QByteArray() << QByteArray();
    QTest::newRow("the watch after the package")
        << QByteArray("progress 9 9\nwaiting\nwatching\nrestarting\nback 42\n")
        << Lines{progress(9, 9), waiting, watching, restarting, back(42)} << QByteArray()
        << QByteArray();
    QTest::newRow("watch near misses are other bytes")
        << QByteArray(
               "restarting \nRestarting\nwatching \nback\nback \nback -1\nback 1 2\nback 1s\n")
        << Lines{}
        << QByteArray(
               "restarting \nRestarting\nwatching \nback\nback \nback -1\nback 1 2\nback 1s\n")
        << QByteArray();
    QTest::newRow("cut inside restarting")
        << QByteArray("restar") << Lines{} << QByteArray() << QByteArray("restar");
    QTest::newRow("cut after back's number")
        << QByteArray("back 12") << Lines{} << QByteArray() << QByteArray("back 12");
    QTest::newRow("back past 64 bits is other bytes")
        << QByteArray("back 18446744073709551616\n") << Lines{}
        << QByteArray("back 18446744073709551616\n") << QByteArray();
    // The length is given because the literal contains a zero byte, at which the constructor would
    // otherwise stop reading.
    QTest::newRow("bytes beyond ASCII pass unchanged")
        << QByteArray("\xff\x00z\n", 4) << Lines{} << QByteArray("\xff\x00z\n", 4) << QByteArray();
}

void UploadJobTest::errorOutput() {
    QFETCH(QByteArray, bytes);
    QFETCH(QList<Line>, progress);
    QFETCH(QByteArray, other);
    QFETCH(QByteArray, held);

    const ErrorOutput output = splitErrorOutput(bytes);
    QCOMPARE(output.progress, progress);
    QCOMPARE(output.other, other);
    QCOMPARE(output.held, held);
}

// The column other has one entry more than chunks, because the result of finish is appended; an
// arrival that hands on nothing still needs its empty entry.
void UploadJobTest::errorLines_data() {
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<Line>>("progress");
    QTest::addColumn<QList<QByteArray>>("other"); // what each arrival hands on, then finish()

    using Lines = QList<Line>;
    using Chunks = QList<QByteArray>;
    // "progress 10" is held, and with "0 200" it reads as 100 of 200, not as 10.
    QTest::newRow("progress line in two arrivals is read whole")
        << Chunks{"progress 10", "0 200\n"} << Lines{progress(100, 200)} << Chunks{"", "", ""};
    QTest::newRow("cut right before the line feed")
        << Chunks{"waiting", "\n"} << Lines{waiting} << Chunks{"", "", ""};
    QTest::newRow("other bytes are not held for a line feed")
        << Chunks{"half a ", "line\n"} << Lines{} << Chunks{"half a ", "line\n", ""};
    // "progr" fits a progress line until "am" follows; then the held start and the new bytes leave
    // together in the second arrival.
    QTest::newRow("a held piece that turns out other goes whole")
        << Chunks{"progr", "am failed\n"} << Lines{} << Chunks{"", "program failed\n", ""};
    QTest::newRow("a held piece without line feed at the end goes to the debug channel")
        << Chunks{"progress 3 4\nprogress 4"} << Lines{progress(3, 4)} << Chunks{"", "progress 4"};
    QTest::newRow("back in two arrivals") << Chunks{"restarting\nba", "ck 3", "0\n"}
                                          << Lines{restarting, back(30)} << Chunks{"", "", "", ""};
    // Found by fuzz_error_split: the rest of a line whose start had gone on read as a line.
    QTest::newRow("the rest of a line that has begun is no progress line")
        << Chunks{"x", "waiting\n", "progress 1 2\n"} << Lines{progress(1, 2)}
        << Chunks{"x", "waiting\n", "", ""};
    // Once "error: " has gone on, "progress" is the middle of a line and is not held. The line
    // feed ends that line, so the waiting after it in the same arrival counts again.
    QTest::newRow("a line that has begun spans several arrivals")
        << Chunks{"error: ", "progress", " 1 2", "\nwaiting\n"} << Lines{waiting}
        << Chunks{"error: ", "progress", " 1 2", "\n", ""};
    // Thirteen arrivals and the finish make fourteen empty entries.
    QTest::newRow("byte by byte") << Chunks{"p", "r", "o", "g", "r", "e", "s",
                                            "s", " ", "1", " ", "2", "\n"}
                                  << Lines{progress(1, 2)}
                                  << Chunks{"", "", "", "", "", "", "", "", "", "", "", "", "", ""};
}

void UploadJobTest::errorLines() {
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<Line>, progress);
    QFETCH(QList<QByteArray>, other);

    ErrorLines lines;
    QList<Line> seen;
    QList<QByteArray> handedOn;
    for (const QByteArray& chunk : chunks) {
        const ErrorOutput output = lines.feed(chunk);
        seen << output.progress;
        handedOn << output.other;
        // The reader keeps the held piece itself and joins it to the next arrival, so a caller
        // never has to carry it over.
        QVERIFY(output.held.isEmpty());
    }
    handedOn << lines.finish();
    QCOMPARE(seen, progress);
    QCOMPARE(handedOn, other);
    QCOMPARE(lines.finish(), QByteArray());
}

void UploadJobTest::channelRoundTrip_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Line>("expected");

    using progress_channel::Line;
    // The formatted text has no line feed; the test adds it when it builds the stream.
    const auto formatted = [](const Line& line) {
        return QByteArray::fromStdString(progress_channel::format(line));
    };
    QTest::newRow("progress") << formatted(progress_channel::progressLine(65536, 150000))
                              << progress(65536, 150000);
    QTest::newRow("progress at 64 bits")
        << formatted(progress_channel::progressLine(UINT64_MAX, UINT64_MAX))
        << progress(UINT64_MAX, UINT64_MAX);
    QTest::newRow("waiting") << formatted({Line::Kind::Waiting}) << waiting;
    QTest::newRow("watching") << formatted({Line::Kind::Watching}) << watching;
    QTest::newRow("restarting") << formatted({Line::Kind::Restarting}) << restarting;
    QTest::newRow("back") << formatted(progress_channel::backLine(11)) << back(11);
}

// Each line the uploader formats reaches the window's reader as that line, cut anywhere
// between two arrivals and with other lines around it.
void UploadJobTest::channelRoundTrip() {
    QFETCH(QByteArray, text);
    QFETCH(Line, expected);

    const QByteArray stream = "before\n" + text + "\nafter\n";
    // Both ends are included, so the first or second arrival is once empty. For "waiting" the
    // stream has 21 bytes, which makes 22 cuts.
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        // A fresh reader for each cut, so that no state from the previous one hides a failure.
        ErrorLines lines;
        const ErrorOutput first = lines.feed(stream.left(cut));
        const ErrorOutput second = lines.feed(stream.mid(cut));
        QVERIFY(first.held.isEmpty() && second.held.isEmpty());
        const QList<Line> seen = first.progress + second.progress;
        QCOMPARE(seen, QList<Line>{expected});
        // Where the other bytes are divided depends on the cut, so only their sum is compared;
        // finish comes last to keep the order.
        QCOMPARE(first.other + second.other + lines.finish(), QByteArray("before\nafter\n"));
    }
}

void UploadJobTest::percent_data() {
    QTest::addColumn<quint64>("sent");
    QTest::addColumn<quint64>("total");
    QTest::addColumn<int>("percent");

    QTest::newRow("start") << quint64(0) << quint64(300) << 0;
    QTest::newRow("half") << quint64(150) << quint64(300) << 50;
    // 299 of 300 is 99.67 percent; rounding down keeps 100 from showing before the last byte is
    // sent.
    QTest::newRow("rounded down") << quint64(299) << quint64(300) << 99;
    QTest::newRow("done") << quint64(300) << quint64(300) << 100;
    // A total of zero must not be divided by; nothing to send counts as done.
    QTest::newRow("empty package") << quint64(0) << quint64(0) << 100;
    // The result is capped, so a count past the total does not show more than 100.
    QTest::newRow("more than the total") << quint64(301) << quint64(300) << 100;
    QTest::newRow("largest package") << quint64(2147483647) << quint64(2147483648) << 99;
    // 2^62 times 100 does not fit in 64 bits and would wrap around to 0, giving 0 percent instead
    // of 50.
    QTest::newRow("beyond 2^57") << (quint64(1) << 62) << (quint64(1) << 63) << 50;
    // As doubles both numbers round to 2^64 and their ratio would give 100, so this row needs
    // exact integer arithmetic.
    QTest::newRow("just short of 2^64")
        << quint64(18446744073709551614ull) << quint64(18446744073709551615ull) << 99;
}

void UploadJobTest::percent() {
    QFETCH(quint64, sent);
    QFETCH(quint64, total);
    QFETCH(int, percent);
    QCOMPARE(progressPercent(sent, total), percent);
}

// The generated main creates no application object, so the functions tested here must work without
// one.
QTEST_APPLESS_MAIN(UploadJobTest)
#include "uploadjob_test.moc"
