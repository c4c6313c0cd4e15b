// Pure parts of the camera search: the request bytes, the entries, the decisions per datagram.
#include "camerasearch.h"
#include "discovery.h"
#include "interfaces.h"
#include "udp_port.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace discovery;

// Checks the camera search at three levels: its plain decision functions against tables of rows,
// the interface list against the running machine, and whole exchanges over loop-back sockets.
// Small helpers build addresses, interfaces and routes from short texts and turn the results back
// into strings, so that a failing row can be read directly. The exchange tests fill an
// ExchangeRequest and call start(), which reports a refusal or a successful launch at once. After
// a launch, datagrams and the end arrive as signals, so these tests have to run the event loop
// before they look at the counts.
Q_DECLARE_METATYPE(discovery::ExchangeKind)
Q_DECLARE_METATYPE(discovery::ExchangeResult)

namespace {

// The result of inet_aton is dropped, so callers must pass valid dotted text. The address comes
// back in network byte order, as the socket calls and the interface structures hold it.
in_addr ipv4(const char* text) {
    in_addr address{};
    inet_aton(text, &address);
    return address;
}

// name, index, address, then the flags as letters: u up, l loop-back, b broadcast,
// m multicast.
InterfaceAddress listed(const char* name, unsigned index, const char* address, const char* flags) {
    InterfaceAddress entry;
    entry.name = QString::fromLatin1(name);
    entry.index = index;
    entry.address = ipv4(address);
    // The order of the letters is irrelevant because each flag is looked up on its own. A letter
    // left out means the flag is off: "bm" describes an interface that can broadcast and multicast
    // but is down.
    const QByteArray letters(flags);
    entry.up = letters.contains('u');
    entry.loopback = letters.contains('l');
    entry.broadcast = letters.contains('b');
    entry.multicast = letters.contains('m');
    return entry;
}

// Each entry gets index 2, whatever its name. A table with two subnets therefore tells them apart
// by name alone, which is how reservedSources is asked for one.
InterfaceAddress subnet(const char* name, const char* address, const char* netmask) {
    InterfaceAddress entry = listed(name, 2, address, "ubm");
    entry.netmask = ipv4(netmask);
    return entry;
}

// The source filter works on host-order numbers, while ipv4() yields network order. Without the
// swap a little-endian machine would compare the octets backwards and the range checks for
// multicast would miss.
quint32 hostOrder(const char* text) {
    return ntohl(ipv4(text).s_addr);
}

// The name is derived from the index, so index 4 becomes "if4". Tests that select by name rely on
// this form.
SendInterface sendable(unsigned index, const char* address, bool broadcast, bool multicast) {
    SendInterface interface;
    interface.name = QStringLiteral("if%1").arg(index);
    interface.index = index;
    interface.address = ipv4(address);
    interface.canBroadcast = broadcast;
    interface.canMulticast = multicast;
    return interface;
}

// "index/address/bm" per interface, so that rows read as one string.
QStringList describe(const QList<SendInterface>& interfaces) {
    QStringList texts;
    // inet_ntoa answers from a static buffer that its next call overwrites, so each text is copied
    // into a QString at once. An interface with neither capability ends in a bare slash.
    for (const SendInterface& i : interfaces)
        texts.append(QStringLiteral("%1 %2/%3/%4%5")
                         .arg(i.name)
                         .arg(i.index)
                         .arg(QString::fromLatin1(inet_ntoa(i.address)))
                         .arg(i.canBroadcast ? "b" : "")
                         .arg(i.canMulticast ? "m" : ""));
    return texts;
}

// Index 0 stands for no particular interface, where the system's routing picks the way out. It is
// written as "routing" so that a fallback can't be mistaken for a route with an address.
QStringList describe(const std::vector<SendRoute>& routes) {
    QStringList texts;
    for (const SendRoute& r : routes)
        texts.append(r.index == 0 ? QStringLiteral("routing")
                                  : QStringLiteral("%1/%2").arg(r.index).arg(
                                        QString::fromLatin1(inet_ntoa(r.address))));
    return texts;
}

} // namespace

using InterfaceAddresses = std::vector<InterfaceAddress>;
using SendInterfaces = QList<SendInterface>;
// Qt Test keeps every table cell as a metatype value. The alias registered here is the name that
// addColumn and QFETCH use for the same column, and the three must stay the same type.
Q_DECLARE_METATYPE(InterfaceAddresses)
Q_DECLARE_METATYPE(SendInterfaces)

class TestDiscovery : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds the tests through these private slots and runs them in the order declared. A
    // slot whose name ends in _data is not a test itself: it fills the table for the slot with the
    // same name before the ending, which then runs once per row.
    void broadcastRequestBytes();
    void multicastRequestBytes();
    void clientIdIsThirtyTwoLetters();
    void entryText_data();
    void entryText();
    void splitEntry_data();
    void splitEntry();
    void entryRoundTrip_data();
    void entryRoundTrip();
    void classify_data();
    void classify();
    void ownAddressesHoldLoopback();
    void selectInterfaces_data();
    void selectInterfaces();
    void machineInterfacesListed();
    void routes_data();
    void routes();
    void joins_data();
    void joins();
    void keepNamed();
    void sourcesPassedOver_data();
    void sourcesPassedOver();
    void dropCountOnlyGrows();
    void socketsForTheCapacity_data();
    void socketsForTheCapacity();
    void nextWait_data();
    void nextWait();
    void status_data();
    void status();
    void resultTextsDiffer();
    void copiesAfterARefusal_data();
    void copiesAfterARefusal();
    void endText_data();
    void endText();
    void noAnswerText_data();
    void noAnswerText();
    void failureText();
    void refusedBeforeSending_data();
    void refusedBeforeSending();
    void loopbackExchangeSeesItsOwnDatagram();
    void loopbackExchangeStoppedEarly();
    void longWaitWhereAllowed();
};

void TestDiscovery::broadcastRequestBytes() {
    const QByteArray expected = QByteArray::fromHex(
        "4D 4F 5F 49 00 00 00 00 00 00 00 00 00 00 00 04 00 00 00 04 00 00 00 00 00 00 01");
    // Checks the literal before the code under test, so that a byte lost while editing the hex
    // text shows up here and not as a wrong request.
    QCOMPARE(expected.size(), 27);
    QCOMPARE(broadcastSearchRequest(), expected);
}

void TestDiscovery::multicastRequestBytes() {
    const QByteArray expected = QByteArray("SEARCH * HDS/1.0\r\n"
                                           "CSeq:1\r\n"
                                           "Client-ID:") +
                                kClientId +
                                "\r\n"
                                "Accept-Type:text/HDP\r\n"
                                "Content-Length:0\r\n"
                                "\r\n";
    QCOMPARE(multicastSearchRequest(), expected);
    // The total follows from the lines with their CR LF: 18 + 8 + (10 + 32 + 2) + 22 + 18 + 2 =
    // 112. It holds only while kClientId has 32 characters.
    QCOMPARE(multicastSearchRequest().size(), 112);
    // The last header's line end and the empty line after it together make the terminator.
    // Dropping either would leave the header block open.
    QVERIFY(multicastSearchRequest().endsWith("\r\n\r\n"));
}

// Only ASCII letters are admitted, so the identifier can't bring a blank, colon or line end into
// the header line it is inserted in.
void TestDiscovery::clientIdIsThirtyTwoLetters() {
    const QByteArray id(kClientId);
    QCOMPARE(id.size(), 32);
    for (char c : id)
        QVERIFY2((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'), id.constData());
}

// The kind of exchange alone decides the file type: the same address gives "bin" when found by
// broadcast and "pkg" when found by multicast.
void TestDiscovery::entryText_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<ExchangeKind>("kind");
    QTest::addColumn<QString>("entry");
    QTest::newRow("vga") << "192.168.1.20" << ExchangeKind::Broadcast
                         << "192.168.1.20 | FileType = bin";
    QTest::newRow("hd") << "192.168.1.20" << ExchangeKind::Multicast
                        << "192.168.1.20 | FileType = pkg";
    QTest::newRow("short address")
        << "198.18.0.10" << ExchangeKind::Multicast << "198.18.0.10 | FileType = pkg";
}

void TestDiscovery::entryText() {
    QFETCH(QString, address);
    QFETCH(ExchangeKind, kind);
    QFETCH(QString, entry);
    QCOMPARE(searchResultEntry(address, kind), entry);
}

// The two parts are found independently of each other. The address is what stands before the first
// blank, the file type what stands between the first and the second equals sign with the blanks
// around it removed. A missing separator gives the whole text as address or an empty file type,
// not an error.
void TestDiscovery::splitEntry_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("fileType");
    QTest::newRow("pkg") << "192.168.1.20 | FileType = pkg"
                         << "192.168.1.20"
                         << "pkg";
    QTest::newRow("bin") << "198.18.1.7 | FileType = bin"
                         << "198.18.1.7"
                         << "bin";
    QTest::newRow("no blank") << "198.18.0.10"
                              << "198.18.0.10"
                              << "";
    QTest::newRow("no equals sign") << "198.18.0.10 | FileType"
                                    << "198.18.0.10"
                                    << "";
    // Splitting at the equals signs gives "a b", "c " and " d". Only the second piece counts,
    // trimmed to "c"; the third is ignored.
    QTest::newRow("second piece only") << "a b=c = d"
                                       << "a"
                                       << "c";
    // A blank in first place leaves nothing before it, so the address is empty while the file type
    // is still found. The address is not trimmed first.
    QTest::newRow("leading blank") << " 198.18.0.10 | FileType = bin"
                                   << ""
                                   << "bin";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void TestDiscovery::splitEntry() {
    QFETCH(QString, entry);
    QFETCH(QString, address);
    QFETCH(QString, fileType);
    const EntryChoice choice = splitSearchResultEntry(entry);
    QCOMPARE(choice.address, address);
    QCOMPARE(choice.fileType, fileType);
}

// Building and splitting must stay in step, since the entry text is the only carrier of address
// and file type between the two. A change to the separators in one function alone fails here.
void TestDiscovery::entryRoundTrip_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<ExchangeKind>("kind");
    QTest::addColumn<QString>("fileType");
    QTest::newRow("vga") << "198.18.1.250" << ExchangeKind::Broadcast << "bin";
    QTest::newRow("hd") << "198.19.255.254" << ExchangeKind::Multicast << "pkg";
}

void TestDiscovery::entryRoundTrip() {
    QFETCH(QString, address);
    QFETCH(ExchangeKind, kind);
    QFETCH(QString, fileType);
    const EntryChoice choice = splitSearchResultEntry(searchResultEntry(address, kind));
    QCOMPARE(choice.address, address);
    QCOMPARE(choice.fileType, fileType);
}

// The bare address line depends on the kind only: broadcast asks for it even when the sender is
// this machine, multicast never does in these rows. Acceptance depends on the sender, and a
// rejected datagram has an empty entry.
void TestDiscovery::classify_data() {
    QTest::addColumn<ExchangeKind>("kind");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<bool>("bareLine");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("entry");
    QTest::newRow("foreign broadcast answer")
        << ExchangeKind::Broadcast << "198.18.1.1" << true << true << "198.18.1.1 | FileType = bin";
    QTest::newRow("own broadcast")
        << ExchangeKind::Broadcast << "198.18.0.1" << true << false << "";
    QTest::newRow("loop-back") << ExchangeKind::Broadcast << "127.0.0.1" << true << false << "";
    QTest::newRow("foreign multicast answer") << ExchangeKind::Multicast << "198.18.1.2" << false
                                              << true << "198.18.1.2 | FileType = pkg";
    QTest::newRow("own multicast")
        << ExchangeKind::Multicast << "198.18.0.1" << false << false << "";
    // The sender is longer than an own address by one digit and starts with all of it. Comparing
    // by prefix would drop this camera, so the addresses must match as whole texts.
    QTest::newRow("prefix of an own address") << ExchangeKind::Broadcast << "198.18.0.10" << true
                                              << true << "198.18.0.10 | FileType = bin";
}

void TestDiscovery::classify() {
    QFETCH(ExchangeKind, kind);
    QFETCH(QString, sender);
    QFETCH(bool, bareLine);
    QFETCH(bool, accepted);
    QFETCH(QString, entry);
    // A fixed list in place of ownAddressTexts() keeps the rows independent of the machine that
    // runs them. The IPv6 text shows that such entries may be in the list without disturbing IPv4
    // senders.
    const QStringList own{"127.0.0.1", "198.18.0.1", "::1"};
    const DatagramOutcome outcome = classifyDatagram(kind, sender, own);
    QCOMPARE(outcome.bareAddressLine, bareLine);
    QCOMPARE(outcome.accepted, accepted);
    QCOMPARE(outcome.entry, entry);
}

// The search also receives what it sent itself, and over loop-back that comes from this address.
// If it were missing from the list, the machine would list itself as a camera.
void TestDiscovery::ownAddressesHoldLoopback() {
    QVERIFY(ownAddressTexts().contains("127.0.0.1"));
}

void TestDiscovery::sourcesPassedOver_data() {
    QTest::addColumn<InterfaceAddresses>("addresses");
    QTest::addColumn<QString>("arrivedOn");
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("passedOver");
    // One /24 and one /16, so that the host part has to come from the netmask. On eth0 the
    // reserved last octets are 0 and 255; on eth1 the last two octets count together, 0.0 and
    // 255.255.
    const InterfaceAddresses lan{subnet("eth0", "198.18.0.1", "255.255.255.0"),
                                 subnet("eth1", "198.19.0.1", "255.255.0.0")};
    QTest::newRow("a camera of the subnet") << lan << "eth0"
                                            << "198.18.0.7" << false;
    QTest::newRow("the subnet's broadcast") << lan << "eth0"
                                            << "198.18.0.255" << true;
    QTest::newRow("the subnet's network") << lan << "eth0"
                                          << "198.18.0.0" << true;
    // Only the interface on which the datagram arrived contributes its network and broadcast
    // address. The same source is passed over when it comes in on eth1, as the next row shows.
    QTest::newRow("another link's broadcast, arriving on eth0") << lan << "eth0"
                                                                << "198.19.255.255" << false;
    QTest::newRow("eth1's own broadcast") << lan << "eth1"
                                          << "198.19.255.255" << true;
    QTest::newRow("eth1's own network") << lan << "eth1"
                                        << "198.19.0.0" << true;
    // A camera still on its factory address in a subnet of its own must stay listed.
    QTest::newRow("a camera on a foreign subnet") << lan << "eth1"
                                                  << "192.168.1.0" << false;
    // From here to the highest multicast row the source can't belong to a single host on any
    // network, so it is passed over whatever the subnet is.
    QTest::newRow("zero") << lan << "eth0"
                          << "0.0.0.0" << true;
    QTest::newRow("limited broadcast") << lan << "eth0"
                                       << "255.255.255.255" << true;
    QTest::newRow("the search group") << lan << "eth0"
                                      << "239.255.250.150" << true;
    QTest::newRow("lowest multicast") << lan << "eth0"
                                      << "224.0.0.1" << true;
    QTest::newRow("highest multicast") << lan << "eth0"
                                       << "239.255.255.255" << true;
    QTest::newRow("just below multicast") << lan << "eth0"
                                          << "223.255.255.254" << false;
    // With no interface name there is no subnet to derive reserved addresses from. The source is
    // then kept, so a missing name can add a doubtful entry but not hide a camera.
    QTest::newRow("unknown interface") << lan << ""
                                       << "198.18.0.255" << false;
    const InterfaceAddresses narrow{subnet("p2p", "198.18.4.0", "255.255.255.254"),
                                    subnet("host", "198.18.5.9", "255.255.255.255"),
                                    subnet("slash30", "198.18.6.1", "255.255.255.252")};
    // A /31 has two hosts and neither a network nor a broadcast address.
    QTest::newRow("/31, lower") << narrow << "p2p"
                                << "198.18.4.0" << false;
    QTest::newRow("/31, upper") << narrow << "p2p"
                                << "198.18.4.1" << false;
    QTest::newRow("/32") << narrow << "host"
                         << "198.18.5.9" << false;
    // The mask leaves two host bits. For the interface's last octet 1 the network is 1 & 252 = 0
    // and the broadcast is 1 | 3 = 3, which leaves 1 and 2 as hosts.
    QTest::newRow("/30, network") << narrow << "slash30"
                                  << "198.18.6.0" << true;
    QTest::newRow("/30, broadcast") << narrow << "slash30"
                                    << "198.18.6.3" << true;
    QTest::newRow("/30, peer") << narrow << "slash30"
                               << "198.18.6.2" << false;
}

void TestDiscovery::sourcesPassedOver() {
    QFETCH(InterfaceAddresses, addresses);
    QFETCH(QString, arrivedOn);
    QFETCH(QString, source);
    QFETCH(bool, passedOver);
    const QList<quint32> reserved = reservedSources(addresses, arrivedOn);
    // The byte array made by toLatin1() lives until the end of the full expression, so the pointer
    // taken from it is still valid while hostOrder() parses it.
    QCOMPARE(sourcePassedOver(hostOrder(source.toLatin1().constData()), reserved), passedOver);
}

// The larger of the kept count and the new reading wins. A reading of 3 after 7 leaves 7, so a
// smaller or missing figure can't make losses already counted disappear.
void TestDiscovery::dropCountOnlyGrows() {
    QCOMPARE(latestDropCount(0, 0), 0u);
    QCOMPARE(latestDropCount(0, 7), 7u);
    QCOMPARE(latestDropCount(7, 3), 7u);
    QCOMPARE(latestDropCount(7, 9), 9u);
}

// The rows fit 8388608 divided by the granted size and rounded up, held between 1 and
// kMaxReceiveSockets. Smaller buffers are thus made up for by more sockets until the cap is
// reached.
void TestDiscovery::socketsForTheCapacity_data() {
    QTest::addColumn<int>("granted");
    QTest::addColumn<int>("sockets");
    QTest::newRow("forced 4 MiB, doubled") << 8388608 << 1;
    QTest::newRow("more than wanted") << 16777216 << 1;
    QTest::newRow("half of it") << 4194304 << 2;
    // One byte short of half means that two sockets no longer reach the wanted total, so rounding
    // up gives 3. Rounding to the nearest would give 2.
    QTest::newRow("just below half") << 4194303 << 3;
    // A stock rmem_max of 212992, doubled by the kernel, would need 20: capped.
    QTest::newRow("stock Debian, unprivileged") << 425984 << kMaxReceiveSockets;
    // A size of 0 can't be used as a divisor, and the search still needs a socket to receive at
    // all. One is the lower bound.
    QTest::newRow("nothing said") << 0 << 1;
}

void TestDiscovery::socketsForTheCapacity() {
    QFETCH(int, granted);
    QFETCH(int, sockets);
    QCOMPARE(receiveSockets(granted), sockets);
}

// An interface is selected when it is up, is not loop-back and has a non-zero index. The order
// listed is kept, because later steps send their copies in that order.
void TestDiscovery::selectInterfaces_data() {
    QTest::addColumn<InterfaceAddresses>("addresses");
    QTest::addColumn<QStringList>("selected");
    QTest::newRow("nothing listed") << InterfaceAddresses{} << QStringList{};
    QTest::newRow("loop-back only")
        << InterfaceAddresses{listed("lo", 1, "127.0.0.1", "ulm")} << QStringList{};
    QTest::newRow("one Ethernet") << InterfaceAddresses{listed("lo", 1, "127.0.0.1", "ulm"),
                                                        listed("eth0", 2, "198.18.0.1", "ubm")}
                                  << QStringList{"eth0 2/198.18.0.1/bm"};
    QTest::newRow("two Ethernets, in the order listed")
        << InterfaceAddresses{listed("eth1", 3, "198.19.0.1", "ubm"),
                              listed("eth0", 2, "198.18.0.1", "ubm")}
        << QStringList{"eth1 3/198.19.0.1/bm", "eth0 2/198.18.0.1/bm"};
    QTest::newRow("down is left out") << InterfaceAddresses{listed("eth0", 2, "198.18.0.1", "bm"),
                                                            listed("eth1", 3, "198.19.0.1", "ubm")}
                                      << QStringList{"eth1 3/198.19.0.1/bm"};
    // The request leaves once per interface, not once per address. The first address listed is the
    // one kept; a second entry for index 2 would send the request twice over the same link.
    QTest::newRow("second address of one interface")
        << InterfaceAddresses{listed("eth0", 2, "198.18.0.1", "ubm"),
                              listed("eth0", 2, "198.19.7.1", "ubm")}
        << QStringList{"eth0 2/198.18.0.1/bm"};
    QTest::newRow("point-to-point link without broadcast")
        << InterfaceAddresses{listed("tun0", 4, "198.18.9.1", "um")}
        << QStringList{"tun0 4/198.18.9.1/m"};
    // Lacking both capabilities does not remove an interface here. That choice is left to
    // sendRoutes, which knows the kind of exchange and the destination.
    QTest::newRow("neither broadcast nor multicast")
        << InterfaceAddresses{listed("wg0", 5, "198.18.9.2", "u")}
        << QStringList{"wg0 5/198.18.9.2/"};
    // Index 0 means "no interface" to the system and marks the routing's own choice in a
    // SendRoute. An entry with it would be taken for that fallback, so it is left out.
    QTest::newRow("no index") << InterfaceAddresses{listed("gone", 0, "198.18.9.3", "ubm")}
                              << QStringList{};
}

void TestDiscovery::selectInterfaces() {
    QFETCH(InterfaceAddresses, addresses);
    QFETCH(QStringList, selected);
    QCOMPARE(describe(selectSendInterfaces(addresses)), selected);
}

// Lists only: in the machine's own namespace a unit test never sends.
void TestDiscovery::machineInterfacesListed() {
    const QList<SendInterface> interfaces = sendInterfaces();
    QStringList indexes;
    for (const SendInterface& interface : interfaces) {
        // Qt's own list serves as the second opinion on name, index, flags and address. The result
        // depends on the machine, so the test compares the two lists and expects no fixed content.
        const QNetworkInterface qt = QNetworkInterface::interfaceFromName(interface.name);
        QVERIFY2(qt.isValid(), qPrintable(interface.name));
        QCOMPARE(static_cast<unsigned>(qt.index()), interface.index);
        QVERIFY(qt.flags() & QNetworkInterface::IsUp);
        QVERIFY(!(qt.flags() & QNetworkInterface::IsLoopBack));
        QCOMPARE(interface.canBroadcast, bool(qt.flags() & QNetworkInterface::CanBroadcast));
        QCOMPARE(interface.canMulticast, bool(qt.flags() & QNetworkInterface::CanMulticast));
        // The index must not have been seen before: an interface with several addresses may appear
        // only once.
        QVERIFY2(!indexes.contains(QString::number(interface.index)), qPrintable(interface.name));
        indexes.append(QString::number(interface.index));
        // The chosen address may be any of the interface's addresses, as Qt may list them in
        // another order. QHostAddress takes a host-order number, hence the ntohl.
        bool ownAddress = false;
        for (const QNetworkAddressEntry& entry : qt.addressEntries())
            ownAddress = ownAddress || entry.ip() == QHostAddress(ntohl(interface.address.s_addr));
        QVERIFY2(ownAddress, qPrintable(interface.name));
    }
    // And none is missing: every IPv4 interface that is up and not loop-back is there.
    for (const QNetworkInterface& qt : QNetworkInterface::allInterfaces()) {
        // These are the same two conditions that the listed interfaces were checked for above. The
        // opposite direction needs them too, or loop-back and interfaces that are down would be
        // reported as missing.
        if (!(qt.flags() & QNetworkInterface::IsUp) || (qt.flags() & QNetworkInterface::IsLoopBack))
            continue;
        bool ipv4 = false;
        for (const QNetworkAddressEntry& entry : qt.addressEntries())
            ipv4 = ipv4 || entry.ip().protocol() == QAbstractSocket::IPv4Protocol;
        // An interface with IPv6 addresses only has nothing to send an IPv4 request from, so its
        // absence from the list is correct.
        if (ipv4)
            QVERIFY2(indexes.contains(QString::number(qt.index())), qPrintable(qt.name()));
    }
}

// One route per interface is made only if the destination fits the kind: the limited broadcast for
// Broadcast, a group for Multicast. In the other cases there is exactly one route with index 0, so
// the result is not empty in any row.
void TestDiscovery::routes_data() {
    QTest::addColumn<ExchangeKind>("kind");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<SendInterfaces>("interfaces");
    QTest::addColumn<QStringList>("routes");
    const SendInterfaces two{sendable(2, "198.18.0.1", true, true),
                             sendable(3, "198.19.0.1", true, true)};
    // Each interface has a different set of capabilities: broadcast only, multicast only and none.
    // Each kind must therefore pick exactly one of them, and the third is picked by neither.
    const SendInterfaces mixed{sendable(2, "198.18.0.1", true, false),
                               sendable(4, "198.18.9.1", false, true),
                               sendable(5, "198.18.9.2", false, false)};
    QTest::newRow("broadcast, one interface")
        << ExchangeKind::Broadcast << "255.255.255.255"
        << SendInterfaces{sendable(2, "198.18.0.1", true, true)} << QStringList{"2/198.18.0.1"};
    QTest::newRow("broadcast, two interfaces")
        << ExchangeKind::Broadcast << "255.255.255.255" << two
        << QStringList{"2/198.18.0.1", "3/198.19.0.1"};
    QTest::newRow("multicast, two interfaces")
        << ExchangeKind::Multicast << "239.255.250.150" << two
        << QStringList{"2/198.18.0.1", "3/198.19.0.1"};
    QTest::newRow("broadcast only where it can")
        << ExchangeKind::Broadcast << "255.255.255.255" << mixed << QStringList{"2/198.18.0.1"};
    QTest::newRow("multicast only where it can")
        << ExchangeKind::Multicast << "239.255.250.150" << mixed << QStringList{"4/198.18.9.1"};
    QTest::newRow("no interface: the routing decides")
        << ExchangeKind::Broadcast << "255.255.255.255" << SendInterfaces{}
        << QStringList{"routing"};
    // Interfaces exist, but none can multicast. The result is the same as for an empty list, so
    // the request is still attempted instead of being silently dropped.
    QTest::newRow("none fits: the routing decides")
        << ExchangeKind::Multicast << "239.255.250.150"
        << SendInterfaces{sendable(2, "198.18.0.1", true, false)} << QStringList{"routing"};
    // Naming an interface for a unicast destination would send it where it does not belong.
    QTest::newRow("unicast on the broadcast exchange")
        << ExchangeKind::Broadcast << "127.0.0.1" << two << QStringList{"routing"};
    // The address is the broadcast of the second interface's subnet, yet it gets no interface of
    // its own. Just the limited broadcast is spread over the links; for this one the routing
    // already knows the way.
    QTest::newRow("directed broadcast is a plain destination")
        << ExchangeKind::Broadcast << "198.19.255.255" << two << QStringList{"routing"};
    QTest::newRow("group on the broadcast exchange")
        << ExchangeKind::Broadcast << "239.255.250.150" << two << QStringList{"routing"};
    QTest::newRow("limited broadcast on the multicast exchange")
        << ExchangeKind::Multicast << "255.255.255.255" << two << QStringList{"routing"};
}

void TestDiscovery::routes() {
    QFETCH(ExchangeKind, kind);
    QFETCH(QString, destination);
    QFETCH(SendInterfaces, interfaces);
    QFETCH(QStringList, routes);
    QCOMPARE(describe(sendRoutes(kind, ipv4(destination.toLatin1().constData()), interfaces)),
             routes);
}

// The indexes are derived from the routes, not from the interfaces directly. Membership and
// sending thus cover the same links, and an interface that can't multicast is neither joined nor
// sent through.
void TestDiscovery::joins_data() {
    QTest::addColumn<SendInterfaces>("interfaces");
    QTest::addColumn<QList<unsigned>>("indexes");
    const SendInterfaces two{sendable(2, "198.18.0.1", true, true),
                             sendable(3, "198.19.0.1", true, true)};
    // One membership per interface the request leaves through, by index: no route needed.
    QTest::newRow("two links") << two << QList<unsigned>{2, 3};
    QTest::newRow("one link") << SendInterfaces{sendable(4, "198.18.0.1", false, true)}
                              << QList<unsigned>{4};
    QTest::newRow("only where it can multicast")
        << SendInterfaces{sendable(2, "198.18.0.1", true, false),
                          sendable(5, "198.18.9.1", false, true)}
        << QList<unsigned>{5};
    // As the copy that the routing sends: the system picks.
    QTest::newRow("no interface") << SendInterfaces{} << QList<unsigned>{0};
}

void TestDiscovery::joins() {
    QFETCH(SendInterfaces, interfaces);
    QFETCH(QList<unsigned>, indexes);
    const std::vector<unsigned> joined =
        joinIndexes(sendRoutes(ExchangeKind::Multicast, ipv4("239.255.250.150"), interfaces));
    // The vector is copied into a QList so that both sides have one type, which QCOMPARE needs.
    QCOMPARE(QList<unsigned>(joined.begin(), joined.end()), indexes);
}

void TestDiscovery::keepNamed() {
    const SendInterfaces three{sendable(2, "198.18.0.1", true, true),
                               sendable(3, "198.19.0.1", true, true),
                               sendable(4, "198.19.9.1", true, true)};
    // An empty list of names means no restriction, not "keep nothing".
    QCOMPARE(describe(keepInterfaces(three, {})), describe(three));
    // The result follows the order of the interfaces, not that of the names: asking for "if4" and
    // "if2" gives if2 first.
    QCOMPARE(describe(keepInterfaces(three, {"if4", "if2"})),
             QStringList({"if2 2/198.18.0.1/bm", "if4 4/198.19.9.1/bm"}));
    // A name that matches nothing leaves an empty list. Handed on to sendRoutes, that would mean
    // the routing decides, so the two cases are no longer distinguishable after this point.
    QVERIFY(keepInterfaces(three, {"eth9"}).isEmpty());
}

// The wait is the smaller of the period and what remains of the total time, and not below 0. With
// 120000 of 500000 microseconds left it is 120000, so a last wait can't run past the end.
void TestDiscovery::nextWait_data() {
    QTest::addColumn<uint>("timeout");
    QTest::addColumn<qlonglong>("remaining");
    QTest::addColumn<qlonglong>("wait");
    QTest::newRow("plenty left") << 500000u << 3000000LL << 500000LL;
    QTest::newRow("less than a period left") << 500000u << 120000LL << 120000LL;
    QTest::newRow("exactly a period left") << 500000u << 500000LL << 500000LL;
    QTest::newRow("one microsecond left") << 500000u << 1LL << 1LL;
    QTest::newRow("nothing left") << 500000u << 0LL << 0LL;
    QTest::newRow("overdue") << 500000u << -5LL << 0LL;
    // A period of 0 does not mean returning at once. It sets no period, and the remaining time
    // alone limits the wait.
    QTest::newRow("zero period waits for the rest") << 0u << 2500000LL << 2500000LL;
    QTest::newRow("zero period, nothing left") << 0u << 0LL << 0LL;
}

void TestDiscovery::nextWait() {
    QFETCH(uint, timeout);
    QFETCH(qlonglong, remaining);
    QFETCH(qlonglong, wait);
    QCOMPARE(nextWaitUs(timeout, remaining), wait);
}

// The slots' 0 or -1, from real exchanges on loop-back: 0 exactly when the request went out,
// so a witness on the destination sees it; -1 with nothing sent.
void TestDiscovery::status_data() {
    // Cell and column types must match exactly, which is why the waits carry the suffix u for the
    // uint column.
    QTest::addColumn<ExchangeKind>("kind");
    QTest::addColumn<QString>("address");
    QTest::addColumn<uint>("timeout");
    QTest::addColumn<bool>("witnessShares");
    QTest::addColumn<ExchangeResult>("result");
    QTest::addColumn<int>("status");
    QTest::newRow("completed") << ExchangeKind::Broadcast << "127.0.0.2" << 100000u << true
                               << ExchangeResult::Completed << 0;
    // The witness holds the port exclusively, so the exchange can't bind the same one. Binding
    // comes before sending, and the failure therefore leaves nothing on the wire.
    QTest::newRow("port held without re-use") << ExchangeKind::Broadcast << "127.0.0.2" << 100000u
                                              << false << ExchangeResult::BindFailed << -1;
    // The wait has to stay below one second here; exactly 1000000 microseconds is already refused.
    QTest::newRow("wait of one second") << ExchangeKind::Broadcast << "127.0.0.2" << 1000000u
                                        << true << ExchangeResult::OptionFailed << -1;
    // The multicast exchange must join its destination as a group before it sends. A loop-back
    // unicast address is no group, so the join fails.
    QTest::newRow("no group") << ExchangeKind::Multicast << "127.0.0.2" << 100000u << true
                              << ExchangeResult::JoinFailed << -1;
    QTest::newRow("not an address") << ExchangeKind::Broadcast << "camera.local" << 100000u << true
                                    << ExchangeResult::BadAddress << -1;
    QTest::newRow("no address") << ExchangeKind::Broadcast << QString() << 100000u << true
                                << ExchangeResult::BadAddress << -1;
    // The explicit length of 11 covers nine address characters, the NUL and the x; without it the
    // literal would end at the NUL. A parser reading a C string would see just a valid address, so
    // the whole length has to be checked.
    QTest::newRow("an address, a NUL and more")
        << ExchangeKind::Broadcast << QString::fromLatin1("127.0.0.2\0x", 11) << 100000u << true
        << ExchangeResult::BadAddress << -1;
}

void TestDiscovery::status() {
    QFETCH(ExchangeKind, kind);
    QFETCH(QString, address);
    QFETCH(uint, timeout);
    QFETCH(bool, witnessShares);
    QFETCH(ExchangeResult, result);
    QFETCH(int, status);
    QUdpSocket witness;
    const QUdpSocket::BindMode mode = witnessShares
                                          ? QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint
                                          : QUdpSocket::DontShareAddress;
    // Port 0 lets the system choose a free port, which the exchange is then given as its
    // destination. The witness is bound to the exact destination address, and in the sharing mode
    // both sockets can hold the port together.
    QVERIFY(witness.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0, mode));
    const QByteArray addressText = address.toLatin1();
    const QByteArray request = broadcastSearchRequest();
    ExchangeRequest exchange;
    exchange.address = addressText;
    exchange.port = witness.localPort();
    exchange.datagram = request;
    exchange.timeoutUs = timeout;
    Exchange running(kind);
    const ExchangeResult started = running.start(exchange);
    QCOMPARE(started, result);
    // Of the results in this table only Completed maps to 0; each refusal maps to -1, whatever its
    // cause.
    QCOMPARE(exchangeStatus(started), status);
    // Loop-back keeps the order: whatever the exchange sent arrives before the barrier.
    QUdpSocket barrier;
    // A datagram that was not sent can't be waited for. This one arrives in any case, so the test
    // ends quickly and can tell from what comes first whether the exchange sent something before
    // it.
    QCOMPARE(barrier.writeDatagram("barrier", QHostAddress(QStringLiteral("127.0.0.2")),
                                   witness.localPort()),
             qint64(7));
    QTRY_VERIFY_WITH_TIMEOUT(witness.hasPendingDatagrams(), 5000);
    const QByteArray first = witness.receiveDatagram().data();
    // With status 0 the request must be first in the queue, byte for byte. With -1 the barrier
    // must be first, which proves that nothing went out ahead of it.
    QCOMPARE(first, status == 0 ? request : QByteArray("barrier"));
}

void TestDiscovery::resultTextsDiffer() {
    // The list is kept by hand. A new ExchangeResult value is not covered until it is added here.
    const ExchangeResult all[] = {ExchangeResult::Completed,    ExchangeResult::BadAddress,
                                  ExchangeResult::SocketFailed, ExchangeResult::OptionFailed,
                                  ExchangeResult::JoinFailed,   ExchangeResult::BindFailed,
                                  ExchangeResult::LeaveFailed,  ExchangeResult::NoInterface};
    QSet<QByteArray> texts;
    for (ExchangeResult result : all) {
        const QByteArray text(exchangeResultText(result));
        // The text "unknown" is refused as well as an empty one, so a value that has no wording of
        // its own can't pass unnoticed.
        QVERIFY(!text.isEmpty() && text != "unknown");
        texts.insert(text);
    }
    // A set drops duplicates: two results with the same wording would make it smaller than the
    // array.
    QCOMPARE(texts.size(), qsizetype(std::size(all)));
}

// The numbers are interface indexes, not positions: the three interfaces have the indexes 2, 3 and
// 4, so refusing 3 means the middle one.
void TestDiscovery::copiesAfterARefusal_data() {
    QTest::addColumn<QList<unsigned>>("refused");
    QTest::addColumn<int>("taken");
    QTest::newRow("all taken") << QList<unsigned>{} << 3;
    QTest::newRow("first refused") << QList<unsigned>{2} << 2;
    QTest::newRow("middle refused") << QList<unsigned>{3} << 2;
    QTest::newRow("all refused") << QList<unsigned>{2, 3, 4} << 0;
}

// One interface that refuses its copy must not cost the others theirs.
void TestDiscovery::copiesAfterARefusal() {
    QFETCH(QList<unsigned>, refused);
    QFETCH(int, taken);
    const SendInterfaces three{sendable(2, "198.18.0.1", true, true),
                               sendable(3, "198.19.0.1", true, true),
                               sendable(4, "198.19.9.1", true, true)};
    const std::vector<SendRoute> routes =
        sendRoutes(ExchangeKind::Broadcast, ipv4("255.255.255.255"), three);
    QList<unsigned> tried;
    // The callback takes the place of the real send. Its answer tells whether the copy was taken,
    // and sendCopies counts the positive answers.
    const int result = sendCopies(routes, [&](const SendRoute& route) {
        tried.append(route.index);
        return !refused.contains(route.index);
    });
    // Every route is tried in its order even if an earlier one failed; stopping at the first
    // refusal would leave just 2 here. The parentheses keep the macro from splitting the braces at
    // their commas.
    QCOMPARE(tried, (QList<unsigned>{2, 3, 4}));
    QCOMPARE(result, taken);
}

// Zero has its own sentence and one takes the singular, so the wording changes at 0, 1 and 2.
void TestDiscovery::endText_data() {
    QTest::addColumn<int>("entries");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << 0 << "No camera answered";
    QTest::newRow("one") << 1 << "1 camera answered";
    QTest::newRow("three") << 3 << "3 cameras answered";
    QTest::newRow("five hundred") << 500 << "500 cameras answered";
}

void TestDiscovery::endText() {
    QFETCH(int, entries);
    QFETCH(QString, text);
    QCOMPARE(searchEndText(entries), text);
}

void TestDiscovery::noAnswerText_data() {
    const QString firewall = "A firewall must let UDP answers in to ports 10000 and 8002.";
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<QStringList>("failures");
    QTest::addColumn<QString>("text");
    QTest::newRow("one interface") << QStringList{"eth0 (198.18.0.1)"} << QStringList{}
                                   << "Asked through eth0 (198.18.0.1).\n" + firewall;
    QTest::newRow("two interfaces")
        << QStringList{"eth0 (198.18.0.1)", "wlan0 (198.19.0.1)"} << QStringList{}
        << "Asked through eth0 (198.18.0.1) and wlan0 (198.19.0.1).\n" + firewall;
    QTest::newRow("three interfaces")
        << QStringList{"a (1.1.1.1)", "b (2.2.2.2)", "c (3.3.3.3)"} << QStringList{}
        << "Asked through a (1.1.1.1), b (2.2.2.2) and c (3.3.3.3).\n" + firewall;
    // At most three interfaces are named and the rest are counted, which keeps the message short.
    // Four is the smallest case with a rest, and a rest of 1 needs the singular.
    QTest::newRow("four interfaces")
        << QStringList{"a (1.1.1.1)", "b (2.2.2.2)", "c (3.3.3.3)", "d (4.4.4.4)"} << QStringList{}
        << "Asked through a (1.1.1.1), b (2.2.2.2), c (3.3.3.3) and 1 more interface.\n" + firewall;
    // One arg() call replaces both places marked %1, so 5 gives "d5" and an address ending in 5.
    // Of the 201 names three are written out, which leaves 198.
    QStringList many;
    for (int i = 0; i < 201; ++i)
        many.append(QStringLiteral("d%1 (198.19.1.%1)").arg(i));
    QTest::newRow("two hundred interfaces")
        << many << QStringList{}
        << "Asked through d0 (198.19.1.0), d1 (198.19.1.1), d2 (198.19.1.2) and 198 more "
           "interfaces.\n" +
               firewall;
    // An empty list of interfaces is not a failure: the requests were still sent, on the way the
    // routing chose. The text says so instead of naming nobody.
    QTest::newRow("no interface")
        << QStringList{} << QStringList{}
        << "No network interface was up to ask; the requests went where the routing sends "
           "them.\n" +
               firewall;
    // Failures come first, each closed with a full stop and a line end that the function adds. The
    // text passed in must not bring its own full stop.
    QTest::newRow("a failed exchange")
        << QStringList{"eth0 (198.18.0.1)"}
        << QStringList{"VGA search: the socket could not be bound"}
        << "VGA search: the socket could not be bound.\nAsked through eth0 (198.18.0.1).\n" +
               firewall;
}

void TestDiscovery::noAnswerText() {
    QFETCH(QStringList, asked);
    QFETCH(QStringList, failures);
    QFETCH(QString, text);
    // The namespace has to be written out: inside this class the plain name finds the test slot
    // and hides the function under test.
    QCOMPARE(discovery::noAnswerText(asked, failures), text);
}

void TestDiscovery::failureText() {
    // The kind gives the first half of the text and the result the second. There is no full stop
    // at the end, because noAnswerText adds it.
    QCOMPARE(exchangeFailureText(ExchangeKind::Broadcast, ExchangeResult::BindFailed),
             QStringLiteral("VGA search: the socket could not be bound"));
    QCOMPARE(exchangeFailureText(ExchangeKind::Multicast, ExchangeResult::LeaveFailed),
             QStringLiteral("HD1 search: the multicast group could not be left"));
    // This form, the name with the address in brackets, is the one the rows for noAnswerText use
    // for the interfaces asked.
    QCOMPARE(interfaceText(sendable(2, "198.18.0.1", true, true)),
             QStringLiteral("if2 (198.18.0.1)"));
}

// Only loop-back destinations here: a unit test never broadcasts.
void TestDiscovery::refusedBeforeSending_data() {
    QTest::addColumn<ExchangeKind>("kind");
    QTest::addColumn<QString>("address");
    QTest::addColumn<uint>("timeout");
    QTest::addColumn<ExchangeResult>("result");
    QTest::newRow("wait of one second")
        << ExchangeKind::Broadcast << "127.0.0.1" << 1000000u << ExchangeResult::OptionFailed;
    // The value fits an unsigned 32-bit number but not a signed one. Taken as signed it would be
    // negative and could slip under the upper limit.
    QTest::newRow("wait far too long")
        << ExchangeKind::Broadcast << "127.0.0.1" << 4000000000u << ExchangeResult::OptionFailed;
    QTest::newRow("no group") << ExchangeKind::Multicast << "127.0.0.1" << 500000u
                              << ExchangeResult::JoinFailed;
    QTest::newRow("not an address")
        << ExchangeKind::Broadcast << "camera.local" << 500000u << ExchangeResult::BadAddress;
}

void TestDiscovery::refusedBeforeSending() {
    QFETCH(ExchangeKind, kind);
    QFETCH(QString, address);
    QFETCH(uint, timeout);
    QFETCH(ExchangeResult, result);
    const QByteArray addressText = address.toLatin1();
    const QByteArray request = broadcastSearchRequest();
    ExchangeRequest exchange;
    exchange.address = addressText;
    // Every row is refused, so no datagram needs a real port and 0 is enough.
    exchange.port = 0;
    exchange.datagram = request;
    exchange.timeoutUs = timeout;
    Exchange running(kind);
    // The spies are connected before start(), so that a signal emitted during the call itself
    // would be counted too.
    QSignalSpy datagrams(&running, &Exchange::datagramReceived);
    QSignalSpy finished(&running, &Exchange::finished);
    QCOMPARE(running.start(exchange), result);
    // A refused start leaves the object idle. A caller can rely on the return value alone and must
    // not wait for finished, which would not come.
    QVERIFY(!running.isRunning());
    // No signal follows a refusal, not even on a later turn of the event loop.
    QCoreApplication::processEvents();
    QCOMPARE(datagrams.count(), 0);
    QCOMPARE(finished.count(), 0);
}

namespace {

// A free port on loop-back; the request then goes to the exchange's own bound socket.
quint16 freeLoopbackPort() {
    // The port in the zeroed address is 0, so the bind makes the system choose one. getsockname
    // reads it back, and closing the socket frees it for the exchange. A return of 0 means that a
    // step failed, which callers have to check.
    const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (probe < 0 || ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    ::close(probe);
    return ntohs(address.sin_port);
}

} // namespace

// Destination and own port are the same, so the exchange receives its own request and needs no
// partner. The port is passed with 65536 added: 40000 becomes 105536, whose low 16 bits are 40000
// again.
void TestDiscovery::loopbackExchangeSeesItsOwnDatagram() {
    const quint16 port = freeLoopbackPort();
    QVERIFY(port != 0);
    const QByteArray request = multicastSearchRequest();
    ExchangeRequest exchange;
    exchange.address = "127.0.0.1";
    // Only the low 16 bits of the port count.
    exchange.port = port + 65536u;
    exchange.datagram = request;
    exchange.timeoutUs = 100000;
    Exchange running(ExchangeKind::Broadcast);
    QSignalSpy datagrams(&running, &Exchange::datagramReceived);
    QSignalSpy finished(&running, &Exchange::finished);
    QCOMPARE(running.start(exchange), ExchangeResult::Completed);
    // start() returns once the request is out; the answer comes through the event loop.
    QCOMPARE(datagrams.count(), 0);
    QVERIFY(running.isRunning());
    // The socket stays bound while the exchange is running, which is what shows that answers can
    // still come in after start() has returned.
    QVERIFY(!portFree(port));
    // The exchange waits 100 ms for datagrams; the 5000 ms are slack for a slow machine and are
    // not used up in a normal run.
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.count(), 1);
    // The end carries a result of its own, since an exchange that started well can still fail
    // later. Reading it from the spy needs the metatype registered at the top.
    QCOMPARE(finished.first().first().value<ExchangeResult>(), ExchangeResult::Completed);
    // The exchange hands on its own datagram like any other. Filtering out this machine is the
    // task of classifyDatagram, which the last check covers.
    QCOMPARE(datagrams.count(), 1);
    QCOMPARE(datagrams.first().first().toString(), QStringLiteral("127.0.0.1"));
    QVERIFY(!running.isRunning());
    // finished must mean that the port has been given back, so that a following search can bind it
    // straight away.
    QVERIFY(portFree(port));
    QVERIFY(!classifyDatagram(ExchangeKind::Broadcast, "127.0.0.1", ownAddressTexts()).accepted);
}

// stop() from within the datagram signal: nothing more is handed on, no finished, port free.
void TestDiscovery::loopbackExchangeStoppedEarly() {
    const quint16 port = freeLoopbackPort();
    QVERIFY(port != 0);
    const QByteArray request = broadcastSearchRequest();
    ExchangeRequest exchange;
    exchange.address = "127.0.0.1";
    exchange.port = port;
    exchange.datagram = request;
    exchange.timeoutUs = 500000;
    // The object is on the heap because it is deleted from within its own signal, through the
    // event loop.
    auto* running = new Exchange(ExchangeKind::Broadcast);
    QSignalSpy finished(running, &Exchange::finished);
    QSignalSpy destroyed(running, &QObject::destroyed);
    int datagrams = 0;
    // Using the exchange as context ties the connection to its life. deleteLater() is needed
    // instead of delete, because the exchange is still inside the emission and its code runs on
    // after the slot returns.
    QObject::connect(running, &Exchange::datagramReceived, running, [&] {
        ++datagrams;
        running->stop();
        running->deleteLater();
    });
    QCOMPARE(running->start(exchange), ExchangeResult::Completed);
    // A second datagram in the queue that must not be handed on.
    const int extra = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The byte goes to the port the exchange is bound to and queues up behind the request. No
    // event loop has run since start(), so both are waiting when the first is handed on.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    QCOMPARE(::sendto(extra, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 1);
    ::close(extra);
    // Destruction is the last thing to happen, so once it is seen no later signal can change the
    // counts below.
    QVERIFY(destroyed.wait(5000));
    QCOMPARE(datagrams, 1);
    // After stop() the end is not announced. The caller asked for it and must not wait for
    // finished to clean up.
    QCOMPARE(finished.count(), 0);
    QVERIFY(portFree(port));
}

// The command-line search may wait longer than a second; the total bound still holds.
void TestDiscovery::longWaitWhereAllowed() {
    const QByteArray request = broadcastSearchRequest();
    ExchangeRequest exchange;
    exchange.address = "127.0.0.2";
    exchange.port = freeLoopbackPort();
    exchange.datagram = request;
    exchange.timeoutUs = 1200000;
    // Without a raised limit 1200000 microseconds is too long. This start shows that the longer
    // wait has to be allowed explicitly.
    Exchange refused(ExchangeKind::Broadcast);
    QCOMPARE(refused.start(exchange), ExchangeResult::OptionFailed);
    // The bound is exclusive, as the name says: with 5000001 a wait of up to 5000000 microseconds
    // is accepted.
    exchange.waitBelowUs = 5000001;
    // The total is far shorter than a single wait. The wait is cut to the 100000 microseconds that
    // remain, so the end comes after about 0.1 s and not after 1.2 s.
    exchange.limitUs = 100000;
    Exchange running(ExchangeKind::Broadcast);
    QSignalSpy finished(&running, &Exchange::finished);
    QCOMPARE(running.start(exchange), ExchangeResult::Completed);
    QVERIFY(finished.wait(5000));
    // Tells an end forced by the total time from one where a whole period passed in silence. Here
    // the period could not run out first.
    QVERIFY(running.reachedBound());
}

// Creates a QCoreApplication, which supplies the event loop for the signals without needing a
// display. The moc output is included below because the class with Q_OBJECT is defined in a source
// file.
QTEST_GUILESS_MAIN(TestDiscovery)
#include "discovery_test.moc"
