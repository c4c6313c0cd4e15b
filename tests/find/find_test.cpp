// The pure parts of ipcamera-find: the option scan, the search plan it makes of the options,
// the order and repeats of the cameras, the lines and JSON and the no-answer line.
#include "options.h"
#include "results.h"
#include "search.h"

#include <QTest>

#include <cstdio>
#include <utility>

using namespace find;

namespace {

quint32 ip(const char* text) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(text, "%u.%u.%u.%u", &a, &b, &c, &d);
    return (a << 24) | (b << 16) | (c << 8) | d;
}

// Without a hostname the row stands for a camera whose name is not known. The MAC has no parameter
// here, so a row that wants one sets it on the returned value.
FoundCamera camera(const char* address, series::Id series, const QString& hostname = QString(),
                   const QString& interfaceName = QStringLiteral("eth0")) {
    FoundCamera c;
    c.address = ip(address);
    c.series = series;
    c.hostname = hostname;
    c.interfaceName = interfaceName;
    return c;
}

// Keeps the order of the list, so one comparison of the result checks both the text of the rows
// and their sequence.
QStringList lines(const QList<FoundCamera>& cameras) {
    QStringList out;
    for (const FoundCamera& c : cameras)
        out.append(cameraLine(c));
    return out;
}

} // namespace

// Qt Test pairs the slots by name: it calls a slot ending in _data first to fill the table, then
// runs the slot without that ending once per row. exchangeLimit has no table and runs once. A
// renamed slot must keep its pair in step, or its QFETCH finds no data.
class TestFind : public QObject {
    Q_OBJECT

private slots:
    void scan_data();
    void scan();
    void listing_data();
    void listing();
    void line_data();
    void line();
    void json_data();
    void json();
    void noAnswer_data();
    void noAnswer();
    void plan_data();
    void plan();
    void answerAsRow_data();
    void answerAsRow();
    void exchangeLimit();
};

void TestFind::scan_data() {
    QTest::addColumn<QStringList>("arguments");
    // The action travels through the table as an int, and scan() casts its result the same way
    // before comparing.
    QTest::addColumn<int>("action");
    // For a search: "vga,hd,wait,names,json,interfaces"; for a failure: the message.
    QTest::addColumn<QString>("expected");

    const int search = int(Action::Search);
    const int fail = int(Action::Fail);
    // The string ends in a comma because the last field, the interfaces, is empty. Read from the
    // left: both series on, 500 ms, names looked up, no JSON.
    QTest::newRow("defaults") << QStringList{} << search << "1,1,500,1,0,";
    QTest::newRow("series vga") << QStringList{"--series", "vga"} << search << "1,0,500,1,0,";
    QTest::newRow("series hd") << QStringList{"--series", "hd"} << search << "0,1,500,1,0,";
    // A later --series replaces the earlier one instead of adding to it. The row also mixes the
    // two spellings, with the value after an equals sign and as the next argument.
    QTest::newRow("series both after hd")
        << QStringList{"--series=hd", "--series", "both"} << search << "1,1,500,1,0,";
    // Both bounds belong to the range: 100 and 5000 pass here, while 99 and 5001 fail further
    // down.
    QTest::newRow("wait lower bound") << QStringList{"--wait", "100"} << search << "1,1,100,1,0,";
    QTest::newRow("wait upper bound") << QStringList{"--wait=5000"} << search << "1,1,5000,1,0,";
    QTest::newRow("names and json")
        << QStringList{"--no-names", "--json"} << search << "1,1,500,0,1,";
    // The interfaces keep the order of their first mention: eth1, eth0, eth1 gives eth1 eth0,
    // neither sorted nor with the repeat moved to the end.
    QTest::newRow("interfaces, a repeat once")
        << QStringList{"--interface", "eth1", "--interface=eth0", "--interface", "eth1"} << search
        << "1,1,500,1,0,eth1 eth0";
    // For help and version scan() compares the action alone, so the expected text stays empty.
    QTest::newRow("help") << QStringList{"-h"} << int(Action::Help) << "";
    QTest::newRow("help wins over what follows")
        << QStringList{"--help", "--bogus"} << int(Action::Help) << "";
    QTest::newRow("version") << QStringList{"--version"} << int(Action::Version) << "";

    // The mirror of the row where --help comes first: whichever argument settles the outcome first
    // wins, so here the unknown option is reported although help follows.
    QTest::newRow("error before help")
        << QStringList{"--bogus", "--help"} << fail << "unknown option '--bogus'";
    QTest::newRow("unknown short") << QStringList{"-x"} << fail << "unknown option '-x'";
    QTest::newRow("argument") << QStringList{"198.18.1.1"} << fail
                              << "unexpected argument '198.18.1.1'";
    // The words for the series are matched with their case, so VGA in capitals is refused and
    // quoted back as typed.
    QTest::newRow("series word") << QStringList{"--series", "VGA"} << fail
                                 << "--series needs vga, hd or both, not 'VGA'";
    QTest::newRow("series missing")
        << QStringList{"--series"} << fail << "option '--series' needs a value";
    QTest::newRow("wait below") << QStringList{"--wait", "99"} << fail
                                << "--wait needs milliseconds from 100 to 5000, not '99'";
    QTest::newRow("wait above") << QStringList{"--wait", "5001"} << fail
                                << "--wait needs milliseconds from 100 to 5000, not '5001'";
    // Read as a floating-point number 5e2 would be 500 and inside the range, so this row fails if
    // the parser ever accepts exponents.
    QTest::newRow("wait not a number") << QStringList{"--wait", "5e2"} << fail
                                       << "--wait needs milliseconds from 100 to 5000, not '5e2'";
    QTest::newRow("wait negative") << QStringList{"--wait=-500"} << fail
                                   << "--wait needs milliseconds from 100 to 5000, not '-500'";
    // 4294967796 is 2 to the power of 32 plus 500. Cut to 32 bits it would become 500 and pass as
    // a good wait, so the range has to be checked on the full number.
    QTest::newRow("wait huge") << QStringList{"--wait", "4294967796"} << fail
                               << "--wait needs milliseconds from 100 to 5000, not '4294967796'";
    QTest::newRow("wait missing") << QStringList{"--wait"} << fail
                                  << "option '--wait' needs a value";
    // An equals sign with nothing after it counts as a value that was given but is empty, hence a
    // different message from the one for a missing value.
    QTest::newRow("interface empty")
        << QStringList{"--interface="} << fail << "--interface needs an interface name, not ''";
    QTest::newRow("interface with a blank") << QStringList{"--interface", "eth 0"} << fail
                                            << "--interface needs an interface name, not 'eth 0'";
    QTest::newRow("flag with a value")
        << QStringList{"--json=yes"} << fail << "option '--json' takes no value";
}

void TestFind::scan() {
    QFETCH(QStringList, arguments);
    QFETCH(int, action);
    QFETCH(QString, expected);
    const ScanResult result = scanOptions(arguments);
    QCOMPARE(int(result.action), action);
    if (result.action == Action::Fail) {
        QCOMPARE(result.error, expected);
    } else if (result.action == Action::Search) {
        const FindOptions& o = result.options;
        // Each arg() call fills the lowest-numbered marker still left, so the order of the calls
        // has to match the order of the fields in the table. The bools are cast to print as 1 or
        // 0.
        const QString got = QStringLiteral("%1,%2,%3,%4,%5,%6")
                                .arg(int(o.vga))
                                .arg(int(o.hd))
                                .arg(o.waitMs)
                                .arg(int(o.names))
                                .arg(int(o.json))
                                .arg(o.interfaces.join(QLatin1Char(' ')));
        QCOMPARE(got, expected);
    }
}

void TestFind::listing_data() {
    QTest::addColumn<QList<FoundCamera>>("answers");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("none") << QList<FoundCamera>{} << QStringList{};
    QTest::newRow("addresses as numbers, not as text")
        << QList<FoundCamera>{camera("198.18.1.10", series::Id::Vga),
                              camera("198.18.1.9", series::Id::Vga),
                              camera("198.18.2.1", series::Id::Vga),
                              camera("10.0.0.200", series::Id::Vga)}
        << QStringList{"10.0.0.200 VGA - eth0", "198.18.1.9 VGA - eth0", "198.18.1.10 VGA - eth0",
                       "198.18.2.1 VGA - eth0"};
    // One address with two series stays two rows, so a repeat is judged by address and series
    // together.
    QTest::newRow("VGA before HD for one address")
        << QList<FoundCamera>{camera("198.18.1.3", series::Id::Hd),
                              camera("198.18.1.3", series::Id::Vga)}
        << QStringList{"198.18.1.3 VGA - eth0", "198.18.1.3 HD - eth0"};
    // The interface is not part of what makes a repeat: the later answers through eth0 are dropped
    // and the row keeps eth1, the interface of the first answer, although eth0 would sort lower.
    QTest::newRow("answered twice, listed once with the first answer")
        << QList<FoundCamera>{camera("198.18.1.1", series::Id::Vga, {}, "eth1"),
                              camera("198.18.1.2", series::Id::Hd),
                              camera("198.18.1.1", series::Id::Vga, {}, "eth0"),
                              camera("198.18.1.1", series::Id::Vga, {}, "eth0")}
        << QStringList{"198.18.1.1 VGA - eth1", "198.18.1.2 HD - eth0"};
    QTest::newRow("the highest and lowest address")
        << QList<FoundCamera>{camera("255.255.255.254", series::Id::Hd),
                              camera("0.0.0.1", series::Id::Hd)}
        << QStringList{"0.0.0.1 HD - eth0", "255.255.255.254 HD - eth0"};
}

void TestFind::listing() {
    QFETCH(QList<FoundCamera>, answers);
    QFETCH(QStringList, expected);
    QCOMPARE(lines(listedCameras(answers)), expected);
}

void TestFind::line_data() {
    QTest::addColumn<QString>("hostname");
    QTest::addColumn<QString>("interfaceName");
    QTest::addColumn<QString>("expected");
    QTest::newRow("name and interface") << "camera-1"
                                        << "v0"
                                        << "198.18.1.1 VGA camera-1 v0";
    // An empty field is printed as a dash, so the line keeps its four columns and can still be
    // split at the blanks.
    QTest::newRow("no name") << ""
                             << "eth0"
                             << "198.18.1.1 VGA - eth0";
    QTest::newRow("no interface") << "cam.example"
                                  << ""
                                  << "198.18.1.1 VGA cam.example -";
    // A blank in a name would add a column and a line break would add a row, so each is replaced
    // by one question mark.
    QTest::newRow("blank and line break in a name") << "evil name\nx"
                                                    << "eth0"
                                                    << "198.18.1.1 VGA evil?name?x eth0";
    QTest::newRow("tab and escape") << "a\tb\x1b"
                                    << "eth0"
                                    << "198.18.1.1 VGA a?b? eth0";
}

void TestFind::line() {
    QFETCH(QString, hostname);
    QFETCH(QString, interfaceName);
    QFETCH(QString, expected);
    QCOMPARE(cameraLine(camera("198.18.1.1", series::Id::Vga, hostname, interfaceName)), expected);
}

void TestFind::json_data() {
    QTest::addColumn<FoundCamera>("found");
    QTest::addColumn<QString>("expected");
    QTest::newRow("VGA with a name")
        << camera("198.18.1.1", series::Id::Vga, "camera-1", "eth0")
        << R"({"address":"198.18.1.1","series":"VGA","hostname":"camera-1","interface":"eth0","mac":null})";
    QTest::newRow("HD without a name")
        << camera("198.18.1.2", series::Id::Hd)
        << R"({"address":"198.18.1.2","series":"HD","hostname":null,"interface":"eth0","mac":null})";
    // camera() leaves the MAC unset, which the other rows expect as null, so this one fills it in
    // before the row is added.
    FoundCamera withMac = camera("198.18.1.5", series::Id::Vga, "camera-5", "eth0");
    withMac.mac = QStringLiteral("02:00:c6:12:01:05");
    QTest::newRow("a MAC the neighbour table knows")
        << withMac
        << R"({"address":"198.18.1.5","series":"VGA","hostname":"camera-5","interface":"eth0","mac":"02:00:c6:12:01:05"})";
    // An unknown interface must come out as null and not as an empty string, just like an unknown
    // hostname.
    QTest::newRow("no interface")
        << camera("198.18.1.2", series::Id::Hd, "c", "")
        << R"({"address":"198.18.1.2","series":"HD","hostname":"c","interface":null,"mac":null})";
    QTest::newRow("quotes, backslash and control characters escaped")
        << camera("198.18.1.3", series::Id::Vga, "a\"b\\c\nd\x01", "eth0")
        << R"({"address":"198.18.1.3","series":"VGA","hostname":"a\"b\\c\u000ad\u0001","interface":"eth0","mac":null})";
    QTest::newRow("non-ASCII kept as UTF-8 text")
        << camera("198.18.1.4", series::Id::Vga, QStringLiteral("kamera-ü"), "eth0")
        << QStringLiteral(
               R"({"address":"198.18.1.4","series":"VGA","hostname":"kamera-ü","interface":"eth0","mac":null})");
}

void TestFind::json() {
    QFETCH(FoundCamera, found);
    QFETCH(QString, expected);
    // The whole text is compared, so the order of the keys and the lack of spaces between them are
    // part of what is fixed here, not just the values.
    QCOMPARE(cameraJson(found), expected);
}

void TestFind::noAnswer_data() {
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<QStringList>("failures");
    QTest::addColumn<QList<unsigned>>("ports");
    QTest::addColumn<QString>("expected");
    QTest::newRow("one interface, both series")
        << QStringList{"eth0 (198.18.0.1)"} << QStringList{} << QList<unsigned>{10000, 8002}
        << "No camera answered. Asked through eth0 (198.18.0.1). A firewall must let UDP "
           "answers in to ports 10000 and 8002.";
    // Covers the joining of a longer list, with commas and an "and" before the last name, and the
    // singular "port" when just one is given.
    QTest::newRow("three interfaces, VGA only")
        << QStringList{"eth0 (198.18.0.1)", "eth1 (198.19.0.1)", "wlan0 (10.0.0.5)"}
        << QStringList{} << QList<unsigned>{10000}
        << "No camera answered. Asked through eth0 (198.18.0.1), eth1 (198.19.0.1) and wlan0 "
           "(10.0.0.5). A firewall must let UDP answers in to port 10000.";
    // A failure is put in as a sentence of its own right after the opening one. With no interface
    // asked, the sentence about the routing takes the place of the list of interfaces.
    QTest::newRow("a failed exchange, no interface")
        << QStringList{} << QStringList{"VGA search: the socket could not be bound"}
        << QList<unsigned>{10000, 8002}
        << "No camera answered. VGA search: the socket could not be bound. No network "
           "interface was up to ask; the requests went where the routing sends them. A "
           "firewall must let UDP answers in to ports 10000 and 8002.";
}

void TestFind::noAnswer() {
    QFETCH(QStringList, asked);
    QFETCH(QStringList, failures);
    QFETCH(QList<unsigned>, ports);
    QFETCH(QString, expected);
    QCOMPARE(noAnswerLine(asked, failures, ports), expected);
}

void TestFind::plan_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("vga");
    QTest::addColumn<bool>("hd");
    // Microseconds, while --wait is in milliseconds: 100 becomes 100000 and 5000 becomes 5000000.
    QTest::addColumn<unsigned>("timeoutUs");
    QTest::addColumn<long long>("limitUs");
    QTest::addColumn<QStringList>("interfaces");
    QTest::addColumn<bool>("names");
    QTest::newRow("defaults") << QStringList{} << true << true << 500000u << 3000000LL
                              << QStringList{} << true;
    QTest::newRow("VGA, shortest wait, no names")
        << QStringList{"--series", "vga", "--wait", "100", "--no-names"} << true << false << 100000u
        << 3000000LL << QStringList{} << false;
    // The limit grows with the long wait: 5000 ms gives 10000000 microseconds, twice the wait,
    // where the other rows stay at 3000000. The interfaces are expected in the order given, eth1
    // first.
    QTest::newRow("HD, longest wait, two interfaces")
        << QStringList{"--series=hd", "--wait=5000", "--interface", "eth1", "--interface", "eth0"}
        << false << true << 5000000u << 10000000LL << QStringList{"eth1", "eth0"} << true;
}

// The window's requests and destinations, both at once, each exchange as the options say; the
// longest wait must be one the exchange accepts.
void TestFind::plan() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, vga);
    QFETCH(bool, hd);
    QFETCH(unsigned, timeoutUs);
    QFETCH(long long, limitUs);
    QFETCH(QStringList, interfaces);
    QFETCH(bool, names);
    const ScanResult scan = scanOptions(arguments);
    // QCOMPARE leaves the function when it fails, so no plan is built from options whose scan did
    // not succeed.
    QCOMPARE(int(scan.action), int(Action::Search));
    const discovery::SearchPlan plan = searchPlan(scan.options);
    // A plan left at its defaults serves as the reference for the datagrams, addresses and ports
    // below, so these values are not repeated in the test.
    const discovery::SearchPlan window;
    QVERIFY(plan.together);
    QCOMPARE(plan.broadcast.enabled, vga);
    QCOMPARE(plan.multicast.enabled, hd);
    QCOMPARE(plan.onlyInterfaces, interfaces);
    QCOMPARE(plan.lookUpNames, names);
    // Both exchanges are checked in each row, also the one its options switch off: a disabled
    // exchange still carries the same request, wait and limit. The pairs hold pointers, so the
    // plans are not copied.
    for (const auto& [target, windows] : {std::pair{&plan.broadcast, &window.broadcast},
                                          std::pair{&plan.multicast, &window.multicast}}) {
        QCOMPARE(target->datagram, windows->datagram);
        QCOMPARE(target->address, windows->address);
        QCOMPARE(target->port, windows->port);
        QCOMPARE(target->timeoutUs, timeoutUs);
        QCOMPARE(target->limitUs, limitUs);
        QVERIFY(target->timeoutUs < target->waitBelowUs);
        // Does not depend on the row's own wait, so the bound is tested even where the row asks
        // for 100 ms. The ull suffix has the product computed in at least 64 bits.
        QVERIFY(kWaitMaxMs * 1000ull < target->waitBelowUs);
    }
    // The broadcast port comes before the multicast one, and the order counts in the comparison.
    // The single-port branch takes a row without VGA to be an HD row, so a row with both series
    // off would not fit here.
    const QList<unsigned> ports =
        vga && hd ? QList<unsigned>{10000, 8002} : QList<unsigned>{vga ? 10000u : 8002u};
    QCOMPARE(answerPorts(scan.options), ports);
}

void TestFind::answerAsRow_data() {
    // Stands for the kind of exchange, which in turn decides the series: a broadcast answer is
    // listed as VGA, a multicast one as HD.
    QTest::addColumn<bool>("broadcast");
    QTest::addColumn<QString>("interfaceName");
    QTest::addColumn<QString>("hostName");
    QTest::addColumn<QString>("expected");
    QTest::newRow("broadcast answer") << true << "eth1"
                                      << ""
                                      << "198.18.1.10 VGA - eth1";
    QTest::newRow("multicast answer, named") << false << "eth0"
                                             << "camera-10"
                                             << "198.18.1.10 HD camera-10 eth0";
    QTest::newRow("interface unknown") << false << ""
                                       << ""
                                       << "198.18.1.10 HD - -";
}

void TestFind::answerAsRow() {
    QFETCH(bool, broadcast);
    const discovery::ExchangeKind kind =
        broadcast ? discovery::ExchangeKind::Broadcast : discovery::ExchangeKind::Multicast;
    QFETCH(QString, interfaceName);
    QFETCH(QString, hostName);
    QFETCH(QString, expected);
    // Two types share the name FoundCamera: the qualified one is what the search reports, with its
    // address as text, and the plain one is the row of the listing, with its address as a number.
    const FoundCamera row =
        listedCamera(discovery::FoundCamera{"198.18.1.10", kind, interfaceName, hostName});
    // Checked apart from the printed line because the listing sorts by this number, so its byte
    // order has to agree with ip().
    QCOMPARE(row.address, ip("198.18.1.10"));
    QCOMPARE(cameraLine(row), expected);
}

// Waits and limits are in milliseconds here, in microseconds in the plan. The limit stays at 3000
// up to a wait of 1500, the point where twice the wait reaches 3000 as well; a wait of 5000 gives
// 10000.
void TestFind::exchangeLimit() {
    QCOMPARE(exchangeLimitMs(100), 3000LL);
    QCOMPARE(exchangeLimitMs(500), 3000LL);
    QCOMPARE(exchangeLimitMs(1500), 3000LL);
    QCOMPARE(exchangeLimitMs(5000), 10000LL);
}

// This main creates no application object, so a test added here cannot rely on one, for instance
// for an event loop. The moc output is included below because the Q_OBJECT class is defined in a
// source file and not in a header.
QTEST_APPLESS_MAIN(TestFind)
#include "find_test.moc"
