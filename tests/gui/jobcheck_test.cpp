// The one check before an upload: which field or package it refuses and why, the words each
// front end shows, and the uploader's option table that the check and the scan share.
#include "jobcheck.h"
#include "uploader_options.h"

#include <QTest>

using jobcheck::Field;
using jobcheck::JobInput;
using jobcheck::Reason;
using jobcheck::Refusal;

// Feeds hand-made job inputs to the check and compares the refusal it finds with the one expected,
// first for the full scope and then for the narrower one of the main window. Further tables pin
// the sentence made from a refusal and the rule by which a value is read as an option, and a last
// test pins the argument list and input made from a job. Rows travel from each table-filling slot
// to its test through Qt Test's columns, which carry a custom type only when it is declared as a
// metatype, hence these two lines. The test class has no fields, so no test rests on what another
// left behind.
Q_DECLARE_METATYPE(JobInput)
Q_DECLARE_METATYPE(Refusal)

namespace {

// Takes the package before the user, while JobInput holds the user and password before the
// package; rows that need another password build a JobInput directly. The camera defaults to a VGA
// one, so a row without a fifth argument expects a .bin package.
JobInput input(const char* port, const char* address, const char* package, const char* user,
               const series::CameraSeries* camera = &series::kVga) {
    // Filled by position, and the first five members are all strings: swapping two of them would
    // still compile and would make rows test the wrong field.
    return {QString::fromUtf8(port),  QString::fromUtf8(address), QString::fromUtf8(user),
            QStringLiteral("secret"), QString::fromUtf8(package), camera};
}

} // namespace

// Qt Test pairs a test with its table by name: refusals() runs once for each row that
// refusals_data() adds. Renaming one of a pair without the other cuts the test off from its rows.
class JobCheckTest : public QObject {
    Q_OBJECT

private slots:
    void refusals_data();
    void refusals();
    void leftToTheUploader_data();
    void leftToTheUploader();
    void words_data();
    void words();
    void readAsOption_data();
    void readAsOption();
    // Has no table, so it runs once with its values written inside it.
    void jobForTheUploader();
};

void JobCheckTest::refusals_data() {
    QTest::addColumn<JobInput>("job");
    QTest::addColumn<Refusal>("refusal");
    // For the rows that expect a refusal; rows that expect none stream an empty Refusal
    // themselves, whose reason is None.
    const auto row = [](const char* name, const JobInput& job, Reason reason, Field field) {
        QTest::newRow(name) << job << Refusal{reason, field};
    };
    const JobInput ok = input("80", "198.18.1.1", "/p/web.bin", "admin");
    QTest::newRow("all there") << ok << Refusal{};
    QTest::newRow("HD with its firmware")
        << input("8080", "198.18.1.1", "/p/fw.pkg", "admin", &series::kHd1) << Refusal{};
    // The extension is compared without regard to case, so .BIN counts as .bin.
    QTest::newRow("extension in capitals")
        << input("80", "198.18.1.1", "/p/WEB.BIN", "admin") << Refusal{};
    QTest::newRow("blanks around the values")
        << input(" 80 ", " 198.18.1.1", " /p/web.bin ", " admin ") << Refusal{};
    // The password may look like an option because it goes to the uploader as input and not as an
    // argument, as jobForTheUploader() shows.
    QTest::newRow("a password of blanks, an option word as password")
        << JobInput{"80", "198.18.1.1", "admin", "-h", "/p/web.bin", &series::kVga} << Refusal{};
    // Without a series there is no expected extension, so even a .zip passes; the same file is
    // refused for a VGA camera further down.
    QTest::newRow("no series known: no kind to compare")
        << input("80", "198.18.1.1", "/p/web.zip", "admin", nullptr) << Refusal{};
    row("port empty", input("", "198.18.1.1", "/p/web.bin", "admin"), Reason::Missing, Field::Port);
    // Values are trimmed before they are judged, so blanks alone count as missing and not as a bad
    // port.
    row("port of blanks", input("  ", "198.18.1.1", "/p/web.bin", "admin"), Reason::Missing,
        Field::Port);
    row("address empty", input("80", "", "/p/web.bin", "admin"), Reason::Missing, Field::Address);
    row("package empty", input("80", "198.18.1.1", "", "admin"), Reason::Missing, Field::Package);
    row("user of blanks", input("80", "198.18.1.1", "/p/web.bin", " \t"), Reason::Missing,
        Field::User);
    row("user -hans", input("80", "198.18.1.1", "/p/web.bin", "-hans"), Reason::ReadAsOption,
        Field::User);
    // Trimming comes before the option test as well. The bare scan finds no option in a value that
    // starts with a blank, so testing the untrimmed text would let this user through and hand over
    // "-hans" after all.
    row("user -hans with blanks", input("80", "198.18.1.1", "/p/web.bin", "  -hans "),
        Reason::ReadAsOption, Field::User);
    row("address -i", input("80", "-i", "/p/web.bin", "admin"), Reason::ReadAsOption,
        Field::Address);
    row("package -f.bin", input("80", "198.18.1.1", "-f.bin", "admin"), Reason::ReadAsOption,
        Field::Package);
    row("port -p", input("-p", "198.18.1.1", "/p/web.bin", "admin"), Reason::ReadAsOption,
        Field::Port);
    // 0 and 65536 lie just outside the accepted range of 1 to 65535.
    row("port 0", input("0", "198.18.1.1", "/p/web.bin", "admin"), Reason::PortOutOfRange,
        Field::Port);
    row("port 65536", input("65536", "198.18.1.1", "/p/web.bin", "admin"), Reason::PortOutOfRange,
        Field::Port);
    // A dash alone does not make an option. No option letter follows it here, so the value gets as
    // far as the range test and fails there as a number below 1.
    row("port -80, no option letter", input("-80", "198.18.1.1", "/p/web.bin", "admin"),
        Reason::PortOutOfRange, Field::Port);
    // The whole value has to be a number; a leading 80 is not enough.
    row("port with text after it", input("80x", "198.18.1.1", "/p/web.bin", "admin"),
        Reason::PortOutOfRange, Field::Port);
    row("VGA package for an HD camera",
        input("80", "198.18.1.1", "/p/site-webui.bin", "admin", &series::kHd1),
        Reason::WrongPackageKind, Field::Package);
    row("HD package for a VGA camera", input("80", "198.18.1.1", "/p/fw.PKG", "admin"),
        Reason::WrongPackageKind, Field::Package);
    // The dot belongs to the folder, not to the file name, so this package has no extension and is
    // refused like one of another kind.
    row("no extension", input("80", "198.18.1.1", "/p.bin/web", "admin"), Reason::WrongPackageKind,
        Field::Package);
    row("another kind", input("80", "198.18.1.1", "/p/web.zip", "admin"), Reason::WrongPackageKind,
        Field::Package);
    // Four fields are wrong at once and one refusal comes back. The order is port, address,
    // package, user, password, so port 0 wins here; with the port mended in the next row, the
    // address "-m" is named.
    row("the first in argument order", input("0", "-m", "/p/fw.pkg", "-u"), Reason::PortOutOfRange,
        Field::Port);
    row("the address before the package", input("80", "-m", "/p/fw.pkg", "-u"),
        Reason::ReadAsOption, Field::Address);
    // Leaves every other field acceptable, so that the password alone decides the row.
    const auto withPassword = [](const char* password) {
        return JobInput{"80",         "198.18.1.1", "admin", QString::fromUtf8(password),
                        "/p/web.bin", &series::kVga};
    };
    QTest::newRow("a password's line feed at its end goes as a blank does")
        << withPassword("secret\n") << Refusal{};
    // The uploader reads one line as the password, so "sec\nret" would reach it as "sec". A break
    // at the very end is trimmed and loses nothing, which is why the row before passes.
    row("a line feed inside the password", withPassword("sec\nret"), Reason::LineBreak,
        Field::Password);
    row("a carriage return inside the password", withPassword("sec\r\nret"), Reason::LineBreak,
        Field::Password);
    row("the user before the password",
        JobInput{"80", "198.18.1.1", "-u", "a\nb", "/p/web.bin", &series::kVga},
        Reason::ReadAsOption, Field::User);
    row("the package before the user", input("80", "198.18.1.1", "/p/fw.pkg", "-u"),
        Reason::WrongPackageKind, Field::Package);
}

void JobCheckTest::refusals() {
    QFETCH(JobInput, job);
    QFETCH(Refusal, refusal);
    const Refusal found = jobcheck::check(job);
    // On a failure the message shows the refusal that was found in the words a user would read,
    // which says more than a bare false.
    QVERIFY2(found == refusal,
             qPrintable(jobcheck::refusalText(found, job, jobcheck::kBatchWindowNames)));
    // refused() has to agree with the reason, since callers may ask either one.
    QCOMPARE(found.refused(), refusal.reason != Reason::None);
}

// The main window's scope: empty values and the port's range stay the uploader's to name.
void JobCheckTest::leftToTheUploader_data() {
    QTest::addColumn<JobInput>("job");
    QTest::addColumn<Refusal>("refusal");
    QTest::newRow("all empty") << input("", "", "", "", nullptr) << Refusal{};
    QTest::newRow("port 0") << input("0", "198.18.1.1", "/p/web.bin", "admin") << Refusal{};
    // An empty package has no extension to compare, so it must not be reported as the wrong kind
    // even though the series is known.
    QTest::newRow("empty package, series known")
        << input("80", "198.18.1.1", "", "admin", &series::kHd1) << Refusal{};
    // The address is empty too, but this scope passes over that and goes on to the user.
    QTest::newRow("user -hans") << input("80", "", "/p/web.bin", "-hans")
                                << Refusal{Reason::ReadAsOption, Field::User};
    QTest::newRow("port -p") << input("-p", "", "", "")
                             << Refusal{Reason::ReadAsOption, Field::Port};
    // The empty port does not end the check: a wrong package kind is still found behind it.
    QTest::newRow("VGA package for an HD camera")
        << input("", "198.18.1.1", "/p/web.bin", "admin", &series::kHd1)
        << Refusal{Reason::WrongPackageKind, Field::Package};
    QTest::newRow("password with a line break") << JobInput{"", "", "", "one\ntwo", "", nullptr}
                                                << Refusal{Reason::LineBreak, Field::Password};
}

void JobCheckTest::leftToTheUploader() {
    QFETCH(JobInput, job);
    QFETCH(Refusal, refusal);
    QVERIFY(jobcheck::check(job, jobcheck::Scope::BeyondUploaderChecks) == refusal);
}

void JobCheckTest::words_data() {
    QTest::addColumn<JobInput>("job");
    // Picks the set of field names in words(): "main" and "batch HD" have their own, and any other
    // word gets the plain batch names.
    QTest::addColumn<QString>("front"); // main, batch or batch HD
    QTest::addColumn<QString>("item");
    QTest::newRow("main window, user read as an option")
        << input("80", "198.18.1.1", "/p/web.bin", "-hans") << "main"
        << "ERROR: The field \"Admin\" begins with \"-\", which the uploader reads as an option; "
           "nothing was started";
    QTest::newRow("main window, address") << input("80", "-i", "/p/web.bin", "admin") << "main"
                                          << "ERROR: The field \"IP der Kamera\" begins with "
                                             "\"-\", which the uploader reads as an option; "
                                             "nothing was started";
    // The package is a single blank, which counts as empty here. words() checks with the full
    // scope, so the main window's names are tried on this reason too.
    QTest::newRow("main window, package empty")
        << input("80", "198.18.1.1", " ", "admin") << "main"
        << "ERROR: The field \"WebUI\" is empty; nothing was started";
    QTest::newRow("batch, port")
        << input("99999", "198.18.1.1", "/p/web.bin", "admin") << "batch"
        << "ERROR: The field \"Port\" holds no port from 1 to 65535; nothing was started";
    // The sentence shows the file name without its folder, and the extension that the camera's
    // series takes.
    QTest::newRow("batch, package of the other kind")
        << input("80", "198.18.1.1", "/p/site-webui.bin", "admin", &series::kHd1) << "batch"
        << "ERROR: The package \"site-webui.bin\" is no package for a camera of the HD series, "
           "which takes .pkg files; nothing was started";
    // Same job as the row before. With the names of a series' own field, the sentence starts with
    // the field's label, so that a window with several package fields can say which one is meant.
    QTest::newRow("batch, package of the other kind in a series' field")
        << input("80", "198.18.1.1", "/p/site-webui.bin", "admin", &series::kHd1) << "batch HD"
        << "ERROR: The field \"Firmware package (.pkg)\": the package \"site-webui.bin\" is no "
           "package for a camera of the HD series, which takes .pkg files; nothing was started";
    QTest::newRow("main window, password with a line break")
        << JobInput{"80", "198.18.1.1", "admin", "one\ntwo", "/p/web.bin", &series::kVga} << "main"
        << "ERROR: The field \"Password\" holds a line break, and the uploader reads its first "
           "line "
           "only; nothing was started";
    // No refusal gives an empty text, so a caller must not show the item without looking at it
    // first.
    QTest::newRow("nothing refused") << input("80", "198.18.1.1", "/p/web.bin", "admin") << "batch"
                                     << "";
}

void JobCheckTest::words() {
    QFETCH(JobInput, job);
    QFETCH(QString, front);
    QFETCH(QString, item);
    const auto& names = front == "main"       ? jobcheck::kMainWindowNames
                        : front == "batch HD" ? jobcheck::batchWindowNames(series::Id::Hd)
                                              : jobcheck::kBatchWindowNames;
    // Goes through check() instead of a hand-made Refusal, so each row also proves that its input
    // leads to the reason it words.
    QCOMPARE(jobcheck::refusalItem(jobcheck::check(job), job, names), item);
}

void JobCheckTest::readAsOption_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("option");

    // The scan looks at the letters behind the dash and not at the whole word: "-hans" counts
    // because of its h, and "-xxf" because of the f two places further in.
    QTest::newRow("help through a user name") << "-hans" << true;
    QTest::newRow("a letter that takes the next word") << "-u" << true;
    QTest::newRow("the letter further in") << "-xxf" << true;
    QTest::newRow("capital P") << "-Peter" << true;
    QTest::newRow("switch -S") << "-S" << true;
    QTest::newRow("switch -G") << "-G" << true;
    QTest::newRow("switch -W") << "-W" << true;
    // S, G and W count only directly after the dash, unlike the letters that may stand further in.
    QTest::newRow("a switch letter further in is no switch") << "-xS" << false;
    QTest::newRow("no option letter") << "-x \"y\"" << false;
    QTest::newRow("a negative number") << "-80" << false;
    QTest::newRow("a lone dash") << "-" << false;
    QTest::newRow("two dashes only") << "--" << false;
    QTest::newRow("a long option word") << "--help" << true;
    QTest::newRow("a dash inside") << "ad-min" << false;
    // The scan does not trim; whoever calls it has to do so first, as check() does.
    QTest::newRow("blank first, as the scan sees it") << " -h" << false;
    QTest::newRow("empty") << "" << false;
}

void JobCheckTest::readAsOption() {
    QFETCH(QString, value);
    QFETCH(bool, option);
    QCOMPARE(uploader_options::readAsOption(value.toStdString()), option);
}

void JobCheckTest::jobForTheUploader() {
    // The blanks around the port must be gone from the arguments below: buildJob() trims, so what
    // the uploader gets is what check() judged.
    const JobInput hd = input(" 80 ", "198.18.1.1", "/p/fw.pkg", "admin", &series::kHd1);
    const UploadJob job = jobcheck::buildJob(hd);
    QCOMPARE(job.model, QStringLiteral("HD1"));
    // Pins order as well as content. The password is missing from the list on purpose: arguments
    // can be seen in a process listing, so it goes through the input instead, ended by the line
    // feed that closes the line the uploader reads.
    QCOMPARE(uploaderArguments(job), (QStringList{"-p", "80", "-i", "198.18.1.1", "-m", "HD1", "-f",
                                                  "/p/fw.pkg", "-u", "admin", "-S", "-G", "-W"}));
    QCOMPARE(uploaderInput(job), QByteArray("secret\n"));
    // A null camera is allowed and leaves the model empty, so buildJob() must test the pointer
    // before it asks for a name.
    QCOMPARE(jobcheck::buildJob(input("80", "a", "b", "c", nullptr)).model, QString());
}

// Supplies main(), which runs the private slots as tests. The moc include after it is needed
// because a Q_OBJECT class declared in a .cpp file gets its meta-object code that way.
QTEST_MAIN(JobCheckTest)
#include "jobcheck_test.moc"
