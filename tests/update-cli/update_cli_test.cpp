// The pure parts of ipcamera-update: the option scan, the camera lines in their three forms,
// each camera once, the plan and its refusals, and what is printed of each change.
#include "camera_series.h"
#include "cameras.h"
#include "options.h"
#include "output.h"
#include "plan.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>

using namespace updatecli;

Q_DECLARE_METATYPE(BatchPhase)
Q_DECLARE_METATYPE(BatchResult)

namespace {

// An empty expectation wants no error at all.
bool begins(const QString& text, const QString& start) {
    // QString::startsWith is true for an empty argument, so without the first branch a row that
    // expects success would pass with whatever error came back.
    return start.isEmpty() ? text.isEmpty() : text.startsWith(start);
}

// Splits at blanks and drops empty pieces, so a test's argument string can hold no value with a
// blank in it and no empty value; "--cameras -" becomes the two words "--cameras" and "-".
QStringList words(const char* text) {
    return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// The name is read by pointer and length, so nothing here relies on a terminating zero. A null
// series gives "-", the same mark that entryText uses for empty fields.
QString seriesText(const series::CameraSeries* s) {
    return s ? QString::fromLatin1(s->name.data(), qsizetype(s->name.size())) : QStringLiteral("-");
}

// "address port series host iface", "-" for empty.
QString entryText(const CameraEntry& e) {
    auto dash = [](const QString& t) { return t.isEmpty() ? QStringLiteral("-") : t; };
    return QStringList{e.address, dash(e.port), seriesText(e.series), dash(e.hostName),
                       dash(e.interfaceName)}
        .join(QLatin1Char(' '));
}

// Leaves the host name and the interface unset, so entryText shows both as "-". An empty port
// means that none was given beside the address, and a null series that the camera has none of its
// own yet.
CameraEntry entry(const char* address, const char* port, const series::CameraSeries* s) {
    CameraEntry e;
    e.address = QString::fromLatin1(address);
    e.port = QString::fromLatin1(port);
    e.series = s;
    return e;
}

// Builds the view of one camera as it would stand in the given phase. The outcome is derived from
// the result here, so that the rows of the tests need not name it; phase and result are not
// checked against each other. The exit status is optional because 0 is a real status and differs
// from having none.
CameraView viewOf(BatchPhase phase, BatchResult result, std::optional<int> exitStatus = {},
                  const QString& note = QString()) {
    CameraView v;
    // The camera's own port stays unset here, which is why the lines made from this view show the
    // bare address although the view's port is 80.
    v.row.camera = BatchCamera{QStringLiteral("198.18.1.1"), series::Id::Vga,
                               QStringLiteral("eth0"), QStringLiteral("camera-1")};
    v.row.phase = phase;
    v.row.result = result;
    v.row.exitStatus = exitStatus;
    v.port = QStringLiteral("80");
    v.note = note;
    // The 8 seconds come back in the tests as "Back after 8 s" and as the JSON value back_after.
    if (result == BatchResult::Back) {
        v.row.backSeconds = 8;
        v.row.outcome = &outcome::kBack;
    } else if (result == BatchResult::Failed && exitStatus) {
        // Looks the outcome up by number: 246 leads to "wrong-password" and 247 to "not-back". A
        // failure without an exit status keeps the row's default outcome.
        v.row.outcome = outcome::byExitStatus(*exitStatus);
    } else if (result == BatchResult::NotReachable) {
        v.row.outcome = &outcome::kNotReachable;
    } else if (result == BatchResult::NotStarted) {
        v.row.outcome = &outcome::kBatchNotStarted;
    }
    // For BatchResult::None no branch applies and the outcome keeps its default; the tests expect
    // rowOutcome to name such a row "not-started".
    return v;
}

} // namespace

// Qt Test pairs slots by name: a slot runs once for each row that the slot of the same name with
// "_data" adds, and once if there is none. Renaming one of a pair without the other therefore
// parts the test from its rows, and QFETCH then finds no columns.
class UpdateCliTest : public QObject {
    Q_OBJECT

private slots:
    void scan_data();
    void scan();
    void scanValues();
    void addressWord_data();
    void addressWord();
    void cameraFile_data();
    void cameraFile();
    void eachCameraOnce();
    void withoutSeries();
    void plan_data();
    void plan();
    void passwordLine_data();
    void passwordLine();
    void stateWords_data();
    void stateWords();
    void changesInSteps();
    void jsonLine();
    void summary();
    void redrawInPlace();
};

// The error column holds just the beginning of the expected message, and an empty one stands for
// no error. Bad values come in pairs around a range where it matters, such as 0 and 17 for a range
// of 1 to 16.
void UpdateCliTest::scan_data() {
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("error");
    const int run = int(Action::Run), fail = int(Action::Fail);
    QTest::newRow("addresses and a package") << "--package w.bin 198.18.1.1" << run << "";
    // The suffix decides the series whatever its case. No address is given here and the scan still
    // answers Run, so a missing camera is not the scan's business.
    QTest::newRow("both packages, any case") << "--package w.BIN --package=f.Pkg" << run << "";
    // Together with the next row this fixes the order: words are judged from left to right and the
    // first one that decides ends the scan, so "--bogus" is never reached here.
    QTest::newRow("help wins over what follows") << "--help --bogus" << int(Action::Help) << "";
    QTest::newRow("an error before help wins")
        << "--bogus --help" << fail << "unknown option '--bogus'";
    QTest::newRow("version") << "--version" << int(Action::Version) << "";
    QTest::newRow("no package") << "198.18.1.1" << fail << "no --package given";
    QTest::newRow("package of no series") << "--package w.zip" << fail
                                          << "--package needs a .bin (VGA) or .pkg (HD) file, "
                                             "not 'w.zip'";
    // The two suffixes differ in case but mean one series, so the second package must be refused
    // rather than silently replace the first.
    QTest::newRow("two packages of one series")
        << "--package a.bin --package b.BIN" << fail
        << "--package: two packages for the VGA series ('a.bin' and 'b.BIN')";
    QTest::newRow("password as an argument") << "--package w.bin --password=secret" << fail
                                             << "the password is never taken from the command "
                                                "line";
    QTest::newRow("password as the uploader's -P")
        << "--package w.bin -P secret" << fail << "the password is never taken";
    // Standard input can be read through once, so the password and the camera list cannot both
    // come from it.
    QTest::newRow("both from standard input")
        << "--package w.bin --password-stdin --cameras -" << fail
        << "--password-stdin and --cameras - both read standard input";
    QTest::newRow("port 0") << "--package w.bin --port 0" << fail
                            << "--port needs a number from 1 to 65535, not '0'";
    QTest::newRow("port 65536") << "--package w.bin --port 65536" << fail
                                << "--port needs a number from 1 to 65535, not '65536'";
    // Common conversions such as strtol accept a leading plus sign, so a range check on the
    // converted number alone would let "+80" through as 80.
    QTest::newRow("port with a sign") << "--package w.bin --port +80" << fail
                                      << "--port needs a number from 1 to 65535, not '+80'";
    QTest::newRow("at once 0") << "--package w.bin --at-once 0" << fail
                               << "--at-once needs a number from 1 to 16, not '0'";
    QTest::newRow("at once 17") << "--package w.bin --at-once 17" << fail
                                << "--at-once needs a number from 1 to 16, not '17'";
    // The highest value still allowed; with the row for 17 it catches a limit that is off by one.
    QTest::newRow("at once 16") << "--package w.bin --at-once 16" << run << "";
    QTest::newRow("watch 9") << "--package w.bin --watch-seconds 9" << fail
                             << "--watch-seconds needs seconds from 10 to 3600, not '9'";
    // Uses the "=" form where the row before gives the value as a word of its own; both forms must
    // end in the same message.
    QTest::newRow("watch 3601") << "--package w.bin --watch-seconds=3601" << fail
                                << "--watch-seconds needs seconds from 10 to 3600, not '3601'";
    QTest::newRow("series word") << "--package w.bin --series both" << fail
                                 << "--series needs vga or hd, not 'both'";
    QTest::newRow("value missing")
        << "--package w.bin --report" << fail << "option '--report' needs a value";
    QTest::newRow("flag with a value")
        << "--package w.bin --json=yes" << fail << "option '--json' takes no value";
    // The name before "=" is "--" itself. It must be refused as an option with a value, not taken
    // as the mark that ends the options.
    QTest::newRow("-- with a value ends no options")
        << "--package w.bin --=x" << fail << "option '--' takes no value";
    // Here "--json" lands among the addresses, and the scan accepts it without looking at its
    // form. That check belongs to parseAddressWord, which refuses a word such as "-hans".
    QTest::newRow("after -- every word is an address") << "--package w.bin -- --json" << run << "";
}

void UpdateCliTest::scan() {
    QFETCH(QString, arguments);
    QFETCH(int, action);
    QFETCH(QString, error);
    // The temporary byte array lives until the end of the whole expression, and words() copies the
    // text, so the pointer stays valid for as long as it is used.
    const ScanResult result = scanOptions(words(arguments.toUtf8().constData()));
    QCOMPARE(int(result.action), action);
    QVERIFY2(begins(result.error, error), qPrintable(result.error));
    // Nothing that was refused is ever echoed when it is a password.
    QVERIFY(!result.error.contains(QLatin1String("secret")));
}

// Gives many options in one command line and checks that each value reaches its own field, then
// scans a minimal line to pin the defaults.
void UpdateCliTest::scanValues() {
    const ScanResult result = scanOptions(
        words("--cameras c.json --series HD --package f.pkg --package w.bin --port 8080 "
              "--user root --password-file pw --at-once 4 --one-first --watch-seconds 30 "
              "--report r.csv --json 198.18.1.7 -- -x"));
    QCOMPARE(int(result.action), int(Action::Run));
    const UpdateOptions& o = result.options;
    QCOMPARE(o.cameraFiles, QStringList{QStringLiteral("c.json")});
    // Compares addresses, not contents: the scan must hand out the shared series constant itself,
    // found here from the word "HD".
    QCOMPARE(o.series, &series::kHd1);
    // Packages are kept by suffix without the dot, so the order in which they were given does not
    // matter; here the HD one came first.
    QCOMPARE(o.packages.value(QStringLiteral("pkg")), QStringLiteral("f.pkg"));
    QCOMPARE(o.packages.value(QStringLiteral("bin")), QStringLiteral("w.bin"));
    QCOMPARE(o.port, QStringLiteral("8080"));
    QCOMPARE(o.user, QStringLiteral("root"));
    QCOMPARE(int(o.passwordFrom), int(PasswordFrom::File));
    QCOMPARE(o.passwordFile, QStringLiteral("pw"));
    QCOMPARE(o.atOnce, 4);
    QVERIFY(o.oneFirst);
    QCOMPARE(o.watchSeconds, 30);
    QCOMPARE(o.report, QStringLiteral("r.csv"));
    QVERIFY(o.json);
    // The word before "--" and the one after it end up in the same list, in the order given. The
    // extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(o.addresses, (QStringList{QStringLiteral("198.18.1.7"), QStringLiteral("-x")}));

    // Changing one of these defaults changes what a user gets who gives nothing but a package.
    const UpdateOptions defaults = scanOptions(words("--package w.bin")).options;
    QCOMPARE(defaults.port, QStringLiteral("80"));
    QCOMPARE(defaults.user, QStringLiteral("admin"));
    QCOMPARE(defaults.atOnce, 1);
    QVERIFY(!defaults.oneFirst);
    QCOMPARE(defaults.watchSeconds, 600);
    QCOMPARE(int(defaults.passwordFrom), int(PasswordFrom::None));
}

void UpdateCliTest::addressWord_data() {
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("expected"); // "address port", or the error's start
    QTest::newRow("address") << "198.18.1.1"
                             << "198.18.1.1 -";
    QTest::newRow("address and port") << "198.18.1.1:8080"
                                      << "198.18.1.1 8080";
    // The parts are read as decimal numbers and written back without zeros: "018" becomes 18 and
    // "080" becomes 80. Otherwise two spellings of one camera would pass for two cameras.
    QTest::newRow("leading zeros are one camera") << "198.018.001.1:080"
                                                  << "198.18.1.1 80";
    QTest::newRow("port 0") << "198.18.1.1:0"
                            << "'198.18.1.1:0': the port is a number";
    QTest::newRow("port 65536") << "198.18.1.1:65536"
                                << "'198.18.1.1:65536': the port";
    QTest::newRow("empty port") << "198.18.1.1:"
                                << "'198.18.1.1:': the port";
    QTest::newRow("a name") << "camera-1"
                            << "'camera-1' is no IPv4 address";
    QTest::newRow("three parts") << "198.18.1"
                                 << "'198.18.1' is no IPv4 address";
    QTest::newRow("part above 255") << "198.18.1.256"
                                    << "'198.18.1.256' is no IPv4 address";
    QTest::newRow("an option's look") << "-hans"
                                      << "'-hans' is no IPv4 address";
    // This row and the next two are well-formed IPv4 addresses that no single camera can own,
    // hence a different message from that for a malformed word.
    QTest::newRow("broadcast") << "255.255.255.255"
                               << "'255.255.255.255' is no camera's";
    QTest::newRow("multicast") << "239.255.250.150"
                               << "'239.255.250.150' is no camera's";
    QTest::newRow("this network") << "0.0.0.0"
                                  << "'0.0.0.0' is no camera's";
}

void UpdateCliTest::addressWord() {
    QFETCH(QString, word);
    QFETCH(QString, expected);
    CameraEntry e;
    QString error;
    // One column serves both results, and a wrong verdict fails either way: a bad word that is
    // accepted gives "address port" instead of the message, and a good word that is refused gives
    // a message that does not start with the address and port.
    if (parseAddressWord(word, &e, &error))
        QCOMPARE(e.address + QLatin1Char(' ') + (e.port.isEmpty() ? QStringLiteral("-") : e.port),
                 expected);
    else
        QVERIFY2(error.startsWith(expected), qPrintable(error));
}

// Cameras are written in the form of entryText. Messages start with the file's name and the line,
// counted from 1, so that a user can find the faulty line.
void UpdateCliTest::cameraFile_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("cameras");
    QTest::addColumn<QString>("error");
    QTest::newRow("plain lines") << QByteArray("198.18.1.1\n198.18.1.2:81 vga\n198.18.1.3 HD\n")
                                 << QStringList{"198.18.1.1 - - - -", "198.18.1.2 81 VGA - -",
                                                "198.18.1.3 - HD - -"}
                                 << "";
    // The four words are address, series, host name and interface, with "-" where there is no
    // value.
    QTest::newRow("ipcamera-find lines")
        << QByteArray("198.18.1.1 VGA camera-1 eth0\n198.18.1.3 HD - -\n")
        << QStringList{"198.18.1.1 - VGA camera-1 eth0", "198.18.1.3 - HD - -"} << "";
    QTest::newRow("ipcamera-find JSON lines")
        << QByteArray("{\"address\":\"198.18.1.1\",\"series\":\"VGA\",\"hostname\":\"camera-1\","
                      "\"interface\":\"eth0\"}\n"
                      "{\"address\":\"198.18.1.2\",\"series\":\"HD\",\"hostname\":null,"
                      "\"interface\":null}\n")
        << QStringList{"198.18.1.1 - VGA camera-1 eth0", "198.18.1.2 - HD - -"} << "";
    // The port is a JSON number but is kept as text like the others, and the last line needs no
    // line feed.
    QTest::newRow("JSON with a port") << QByteArray("{\"address\":\"198.18.1.1\",\"port\":8080}")
                                      << QStringList{"198.18.1.1 8080 - - -"} << "";
    // A line that holds nothing but a carriage return counts as blank, and a comment may be
    // indented. Tabs part words as blanks do.
    QTest::newRow("blank, comment, CRLF and tabs")
        << QByteArray("\r\n# site A\n   \n\t198.18.1.1\tVGA\r\n  # indented\n")
        << QStringList{"198.18.1.1 - VGA - -"} << "";
    // Two words or four make a camera line, three do not. The good first line is dropped as well:
    // one bad line refuses the whole file, so that no update starts from half a list.
    QTest::newRow("three words") << QByteArray("198.18.1.1\n198.18.1.2 VGA camera-2\n")
                                 << QStringList{}
                                 << "cams:2: 3 words; a camera line is ADDRESS[:PORT] [SERIES]";
    QTest::newRow("five words") << QByteArray("198.18.1.1 VGA a b c\n") << QStringList{}
                                << "cams:1: 5 words";
    QTest::newRow("a series no camera has") << QByteArray("\n\n198.18.1.1 HD2\n") << QStringList{}
                                            << "cams:3: the series is VGA or HD, not 'HD2'";
    QTest::newRow("no address") << QByteArray("# x\ncamera-1 VGA\n") << QStringList{}
                                << "cams:2: 'camera-1' is no IPv4 address";
    // The closing brace is missing. Each line is parsed as an object of its own, so an object
    // cannot go on in the next line.
    QTest::newRow("broken JSON") << QByteArray("{\"address\":\"198.18.1.1\"\n") << QStringList{}
                                 << "cams:1: not a JSON object";
    QTest::newRow("JSON without address")
        << QByteArray("{\"series\":\"VGA\"}") << QStringList{} << "cams:1: no \"address\" text";
    QTest::newRow("JSON series of no camera")
        << QByteArray("{\"address\":\"198.18.1.1\","
                      "\"series\":7}")
        << QStringList{} << "cams:1: \"series\" is \"VGA\" or \"HD\"";
    // Cut to 16 bits, 70000 would become 4464, a valid port, so the range has to be checked before
    // any narrowing.
    QTest::newRow("JSON port out of range")
        << QByteArray("{\"address\":\"198.18.1.1\","
                      "\"port\":70000}")
        << QStringList{} << "cams:1: \"port\" is a number from 1 to 65535";
    QTest::newRow("JSON host name of another type")
        << QByteArray("{\"address\":\"198.18.1.1\",\"hostname\":[1]}") << QStringList{}
        << "cams:1: \"hostname\" is a text or null";
}

void UpdateCliTest::cameraFile() {
    QFETCH(QByteArray, text);
    QFETCH(QStringList, cameras);
    QFETCH(QString, error);
    // "cams" is the name that the expected messages begin with.
    const CamerasParse parsed = parseCameraFile(text, QStringLiteral("cams"));
    QVERIFY2(begins(parsed.error, error), qPrintable(parsed.error));
    QStringList found;
    for (const CameraEntry& e : parsed.cameras)
        found << entryText(e);
    // Compared for refused files too, where the list must be empty.
    QCOMPARE(found, cameras);
}

// A camera is told apart by address and port, and the first entry for it wins, so five entries
// become three. The fourth has no series and takes the default, HD; the fifth names VGA for the
// same camera, comes too late and leaves a note.
void UpdateCliTest::eachCameraOnce() {
    // ipcamera-find lists a camera of both series twice; an address at two ports is two.
    const CameraList list = mergeCameras(
        {entry("198.18.1.3", "", &series::kVga), entry("198.18.1.3", "", &series::kHd1),
         entry("198.18.1.3", "8080", &series::kHd1), entry("198.18.1.4", "", nullptr),
         entry("198.18.1.4", "", &series::kVga)},
        &series::kHd1);
    QStringList found;
    for (const CameraEntry& e : list.cameras)
        found << entryText(e);
    QCOMPARE(found, (QStringList{"198.18.1.3 - VGA - -", "198.18.1.3 8080 HD - -",
                                 "198.18.1.4 - HD - -"}));
    QCOMPARE(list.notes, (QStringList{"198.18.1.3 is given again; it is updated once, as VGA",
                                      "198.18.1.4 is given again; it is updated once, as HD"}));
    QVERIFY(list.error.isEmpty());
}

// The first camera is complete, yet the list comes back empty: one camera without a series stops
// the whole run. The message names the port because the entry has one of its own.
void UpdateCliTest::withoutSeries() {
    const CameraList list = mergeCameras(
        {entry("198.18.1.1", "", &series::kVga), entry("198.18.1.2", "81", nullptr)}, nullptr);
    QCOMPARE(list.error,
             QStringLiteral("198.18.1.2:81: no series; give it beside the address or with "
                            "--series"));
    QVERIFY(list.cameras.isEmpty());
}

// The counts belong to the three cameras that plan() passes, two VGA and one HD: with w.bin alone
// 2 run and 1 is without a package, with f.pkg alone it is 1 and 2.
void UpdateCliTest::plan_data() {
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("run");
    QTest::addColumn<int>("withoutPackage");
    QTest::newRow("one series") << "--package w.bin"
                                << "" << 2 << 1;
    QTest::newRow("both series") << "--package w.bin --package f.pkg"
                                 << "" << 3 << 0;
    QTest::newRow("HD only") << "--package f.pkg"
                             << "" << 1 << 2;
    // The scan takes the word after "--user" as its value even with a leading dash, so the refusal
    // has to come from makePlan. The counts of such a row are not looked at.
    QTest::newRow("user read as an option") << "--package w.bin --user -hans"
                                            << "198.18.1.1: The field \"--user\" begins with "
                                               "\"-\", which the uploader reads as an option"
                                            << 0 << 0;
    QTest::newRow("user -S") << "--package w.bin --user=-S"
                             << "198.18.1.1: The field \"--user\" begins with" << 0 << 0;
    // Just a dash at the beginning matters, so this name must pass.
    QTest::newRow("a user name with a dash inside") << "--package w.bin --user ad-min"
                                                    << "" << 2 << 1;
    QTest::newRow("package read as an option")
        << "--package -f.bin"
        << "198.18.1.1: The field \"--package\" begins with \"-\"" << 0 << 0;
}

void UpdateCliTest::plan() {
    QFETCH(QString, arguments);
    QFETCH(QString, error);
    QFETCH(int, run);
    QFETCH(int, withoutPackage);
    const ScanResult scan = scanOptions(words(arguments.toUtf8().constData()));
    QCOMPARE(int(scan.action), int(Action::Run));
    const RunPlan p = makePlan(scan.options,
                               {entry("198.18.1.1", "", &series::kVga),
                                entry("198.18.1.2", "8080", &series::kVga),
                                entry("198.18.1.3", "", &series::kHd1)},
                               QStringLiteral("pw"));
    QVERIFY2(begins(p.error, error), qPrintable(p.error));
    // A refused plan is judged by its message alone.
    if (!error.isEmpty())
        return;
    QCOMPARE(int(p.cameras.size()), run);
    QCOMPARE(int(p.withoutPackage.size()), withoutPackage);
    QCOMPARE(p.settings.password, QStringLiteral("pw"));
    QCOMPARE(p.settings.port, QStringLiteral("80"));
    for (const BatchCamera& camera : p.cameras) {
        QVERIFY(!packageFor(p.settings, camera.series).isEmpty());
        QCOMPARE(portFor(p.settings, camera), camera.address == QLatin1String("198.18.1.2")
                                                  ? QStringLiteral("8080")
                                                  : QStringLiteral("80"));
    }
}

void UpdateCliTest::passwordLine_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("line");
    QTest::newRow("line feed") << QByteArray("pw\nrest\n") << "pw";
    QTest::newRow("CRLF") << QByteArray("pw\r\n") << "pw";
    QTest::newRow("no line feed") << QByteArray("pw") << "pw";
    // Blanks can be part of a password, so nothing but the line end may be cut off.
    QTest::newRow("blanks kept") << QByteArray(" p w \n") << " p w ";
    // An empty first line is an empty password; the reader must not go on to the next line.
    QTest::newRow("empty") << QByteArray("\nx") << "";
    QTest::newRow("UTF-8") << QByteArray("p\xc3\xa4ss\n") << QString::fromUtf8("p\xc3\xa4ss");
}

void UpdateCliTest::passwordLine() {
    QFETCH(QByteArray, text);
    QFETCH(QString, line);
    QCOMPARE(firstLine(text), line);
}

// The last column is the outcome's fixed name, which stays "not-started" until a camera is done,
// whatever the words for the user say.
void UpdateCliTest::stateWords_data() {
    QTest::addColumn<CameraView>("view");
    QTest::addColumn<QString>("words");
    QTest::addColumn<QString>("outcomeName");
    QTest::newRow("queued") << viewOf(BatchPhase::Queued, BatchResult::None) << "Queued"
                            << "not-started";
    QTest::newRow("checking") << viewOf(BatchPhase::Checking, BatchResult::None) << "Checking ..."
                              << "not-started";
    // Exit status 0 is passed but does not show in the words; failures do show theirs.
    QTest::newRow("back") << viewOf(BatchPhase::Done, BatchResult::Back, 0) << "Back after 8 s"
                          << "back";
    QTest::newRow("wrong password") << viewOf(BatchPhase::Done, BatchResult::Failed, 246)
                                    << "Wrong user name or password (exit status 246)"
                                    << "wrong-password";
    QTest::newRow("not back") << viewOf(BatchPhase::Done, BatchResult::Failed, 247)
                              << "The camera did not come back (exit status 247)"
                              << "not-back";
    // The braces stand for no exit status, so no number appears, and the note follows the words
    // after a colon.
    QTest::newRow("not reachable") << viewOf(BatchPhase::Done, BatchResult::NotReachable, {},
                                             QStringLiteral("port 80 refused the connection"))
                                   << "Not reachable: port 80 refused the connection"
                                   << "not-reachable";
    QTest::newRow("no package") << viewOf(BatchPhase::Done, BatchResult::NotStarted, {},
                                          QString::fromLatin1(kNoPackageNote))
                                << "Not started: no package for this series"
                                << "not-started";
    // The same result as in the row before but without a note, so the words end without a colon.
    QTest::newRow("stopped") << viewOf(BatchPhase::Done, BatchResult::NotStarted) << "Not started"
                             << "not-started";
}

void UpdateCliTest::stateWords() {
    QFETCH(CameraView, view);
    QFETCH(QString, words);
    QFETCH(QString, outcomeName);
    // The namespace is needed: inside the class, the plain name would find this test slot instead
    // of the function under test.
    QCOMPARE(updatecli::stateWords(view), words);
    QCOMPARE(changeLine(view), QStringLiteral("198.18.1.1 VGA ") + words);
    QCOMPARE(QString::fromLatin1(rowOutcome(view.row).name.data(),
                                 qsizetype(rowOutcome(view.row).name.size())),
             outcomeName);
}

void UpdateCliTest::changesInSteps() {
    // Percentages go out at 0, 25, 50, 75: a log gets four lines of sending, not a hundred.
    CameraView v = viewOf(BatchPhase::Sending, BatchResult::None);
    QStringList told;
    QString last;
    // A line is told only when its key differs from the last one, as a caller would do it. The key
    // must therefore stay equal within a step, for instance from 25 to 49, and change at 50.
    for (int percent = 0; percent <= 99; ++percent) {
        v.row.percent = percent;
        if (changeKey(v) != last)
            told << changeLine(v);
        last = changeKey(v);
    }
    QCOMPARE(told, (QStringList{"198.18.1.1 VGA Sending 0 %", "198.18.1.1 VGA Sending 25 %",
                                "198.18.1.1 VGA Sending 50 %", "198.18.1.1 VGA Sending 75 %"}));
    v.row.camera.port = QStringLiteral("8080");
    // The percentage is still 99 from the loop and is shown as 75. A port of the camera's own now
    // follows its address.
    QCOMPARE(changeLine(v), QStringLiteral("198.18.1.1:8080 VGA Sending 75 %"));
}

void UpdateCliTest::jsonLine() {
    // A fixed offset of 3600 seconds makes the expected "+01:00" independent of the time zone of
    // the machine that runs the test.
    const QDateTime at(QDate(2026, 3, 1), QTime(10, 0, 5), QTimeZone(3600));
    CameraView sending = viewOf(BatchPhase::Sending, BatchResult::None);
    // 60 is rounded down to the step at 50, both in the state's words and in the number.
    sending.row.percent = 60;
    const QJsonObject a = QJsonDocument::fromJson(changeJson(sending, at).toUtf8()).object();
    QCOMPARE(a.value("time").toString(), QStringLiteral("2026-03-01T10:00:05+01:00"));
    QCOMPARE(a.value("camera").toString(), QStringLiteral("198.18.1.1"));
    QCOMPARE(a.value("port").toInt(), 80);
    QCOMPARE(a.value("series").toString(), QStringLiteral("VGA"));
    QCOMPARE(a.value("hostname").toString(), QStringLiteral("camera-1"));
    QCOMPARE(a.value("state").toString(), QStringLiteral("Sending 50 %"));
    QCOMPARE(a.value("percent").toInt(), 50);
    // The keys must be present with the value null: for a missing key QJsonObject::value gives an
    // undefined value, whose isNull() is false.
    for (const char* key : {"result", "outcome", "exit_status", "back_after"})
        QVERIFY2(a.value(key).isNull(), key);

    // For a failed camera the state leaves out the exit status and the result includes it, so a
    // reader can choose either text.
    const QJsonObject b =
        QJsonDocument::fromJson(
            changeJson(viewOf(BatchPhase::Done, BatchResult::Failed, 246), at).toUtf8())
            .object();
    QCOMPARE(b.value("state").toString(), QStringLiteral("Wrong user name or password"));
    QCOMPARE(b.value("result").toString(),
             QStringLiteral("Wrong user name or password (exit status 246)"));
    QCOMPARE(b.value("outcome").toString(), QStringLiteral("wrong-password"));
    QCOMPARE(b.value("exit_status").toInt(), 246);
    QVERIFY(b.value("percent").isNull());
    QVERIFY(b.value("back_after").isNull());

    CameraView unnamed = viewOf(BatchPhase::Done, BatchResult::Back, 0);
    // An empty host name must become null, not an empty text.
    unnamed.row.camera.hostName.clear();
    const QString text = changeJson(unnamed, at);
    // Each change has to stay on one line, so that a reader can parse the output line by line.
    QVERIFY(!text.contains(QLatin1Char('\n')));
    const QJsonObject c = QJsonDocument::fromJson(text.toUtf8()).object();
    QVERIFY(c.value("hostname").isNull());
    QCOMPARE(c.value("back_after").toInt(), 8);
    QCOMPARE(c.value("exit_status").toInt(), 0);
    QCOMPARE(c.value("outcome").toString(), QStringLiteral("back"));
}

void UpdateCliTest::summary() {
    const QList<CameraView> views{
        viewOf(BatchPhase::Done, BatchResult::Back, 0),
        viewOf(BatchPhase::Done, BatchResult::Back, 0),
        viewOf(BatchPhase::Done, BatchResult::Failed, 246),
        viewOf(BatchPhase::Done, BatchResult::NotReachable),
        viewOf(BatchPhase::Done, BatchResult::NotStarted),
    };
    // The counts sit inside an object under the key "summary", which sets this line apart from
    // those of single changes.
    const QJsonObject s =
        QJsonDocument::fromJson(summaryJson(views, QStringLiteral("text")).toUtf8())
            .object()
            .value("summary")
            .toObject();
    QCOMPARE(s.value("cameras").toInt(), 5);
    QCOMPARE(s.value("back").toInt(), 2);
    QCOMPARE(s.value("failed").toInt(), 1);
    QCOMPARE(s.value("not_reachable").toInt(), 1);
    QCOMPARE(s.value("not_started").toInt(), 1);
    QCOMPARE(s.value("text").toString(), QStringLiteral("text"));
    QVERIFY(!allBack(views));
    // The first two views are the ones that came back; the failed, unreachable and unstarted ones
    // after them are what makes the full list fail.
    QVERIFY(allBack(views.mid(0, 2)));
}

// The first argument of redraw is the number of lines drawn before: the cursor goes up that many,
// then each line is erased and written anew. With 0 there must be no move at all, since some
// terminals take a move by 0 as a move by 1.
void UpdateCliTest::redrawInPlace() {
    QCOMPARE(redraw(0, {QStringLiteral("a"), QStringLiteral("b")}),
             QByteArray("\r\x1b[2Ka\n\r\x1b[2Kb\n"));
    QCOMPARE(redraw(2, {QStringLiteral("a"), QStringLiteral("b")}),
             QByteArray("\x1b[2A\r\x1b[2Ka\n\r\x1b[2Kb\n"));
    // Three lines stood there and one is written, so the closing "\x1b[J" erases from the cursor
    // to the end of the screen, which removes the two left over.
    QCOMPARE(redraw(3, {QStringLiteral("a")}), QByteArray("\x1b[3A\r\x1b[2Ka\n\x1b[J"));
    // One moment serves as both the start and the present, so the elapsed time is exactly 3
    // seconds however slowly the test runs.
    const QDateTime now = QDateTime::currentDateTime();
    CameraView v = viewOf(BatchPhase::Sending, BatchResult::None);
    v.row.percent = 42;
    v.row.started = now.addSecs(-3);
    // The address, 10 characters long, is filled up to the width of 12, and two blanks part the
    // columns, which makes four before "VGA". Unlike the lines of a log, this one shows the exact
    // 42 percent.
    QCOMPARE(terminalLine(v, now, 12), QStringLiteral("198.18.1.1    VGA  Sending 42 %  3 s"));
}

// This main function creates no application object, so the functions tested here must work without
// one and without an event loop. The moc file has to be included after the class, because that
// class is declared in a source file and not in a header.
QTEST_APPLESS_MAIN(UpdateCliTest)
#include "update_cli_test.moc"
