// The camera's key: the neighbour table's text taken apart, the MAC for an address, and the key
// with and without a MAC.
#include "camerakey.h"

#include <QTest>

// Follows a camera's identity from the neighbour table's text to the key: parseNeighbourTable
// keeps the usable entries, neighbourMac looks up one address among them, and cameraKey prefers
// the MAC and falls back to address and port. The first three tests use text made up here, so they
// do not depend on the network. The last one reads the running machine's table and can check only
// the form of what it finds.
class CameraKeyTest : public QObject {
    Q_OBJECT

private slots:
    void table_data();
    void table();
    void mac_data();
    void mac();
    void key_data();
    void key();
    void readsThisMachinesTable();
};

namespace {

// Put before the entries as the kernel does; the parser must pass over this line and not take it
// for a neighbour.
const QByteArray kHeader =
    "IP address       HW type     Flags       HW address            Mask     Device\n";

} // namespace

void CameraKeyTest::table_data() {
    QTest::addColumn<QByteArray>("text");
    // "address mac device" per entry found, ";" between them.
    QTest::addColumn<QString>("entries");
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("header only") << kHeader << "";
    // Pads the columns with runs of spaces and gives the MAC in capitals; single words and a
    // lower-case MAC are expected back.
    QTest::newRow("one complete") << kHeader + "198.18.0.5       0x1         0x2         "
                                               "02:00:C6:12:00:05     *        br0\n"
                                  << "198.18.0.5 02:00:c6:12:00:05 br0";
    // 0x6 is the complete bit 0x2 together with the permanent bit 0x4, so the flags have to be
    // tested by bit and not compared with 0x2.
    QTest::newRow("permanent and complete")
        << kHeader + "198.18.0.6 0x1 0x6 02:00:c6:12:00:06 * veth1\n"
        << "198.18.0.6 02:00:c6:12:00:06 veth1";
    QTest::newRow("still resolving") << kHeader + "198.18.0.7 0x1 0x0 00:00:00:00:00:00 * br0\n"
                                     << "";
    // The flag alone is not enough: an address of zeros must be dropped even if the entry is
    // marked complete.
    QTest::newRow("complete flag but no address")
        << kHeader + "198.18.0.8 0x1 0x2 00:00:00:00:00:00 * br0\n"
        << "";
    QTest::newRow("no line end at the end")
        << kHeader + "198.18.0.5 0x1 0x2 02:00:c6:12:00:05 * br0\n"
                     "198.18.0.9 0x1 0x2 02:00:c6:12:00:09 * br1"
        << "198.18.0.5 02:00:c6:12:00:05 br0;198.18.0.9 02:00:c6:12:00:09 br1";
    // Cut off within the fourth of six words, as a partial read would leave it; no half MAC may
    // come out.
    QTest::newRow("a torn line") << kHeader + "198.18.0.5 0x1 0x2 02:00:c6:12"
                                 << "";
    // InfiniBand link addresses are longer than the six octets of a MAC; this one has ten.
    QTest::newRow("a link address of another length")
        << kHeader + "198.18.0.5 0x20 0x2 80:00:00:48:fe:80:00:00:00:00 * ib0\n"
        << "";
    QTest::newRow("flags not hex") << kHeader + "198.18.0.5 0x1 0xZ 02:00:c6:12:00:05 * br0\n"
                                   << "";
    QTest::newRow("a word too many")
        << kHeader + "198.18.0.5 0x1 0x2 02:00:c6:12:00:05 * br0 extra\n"
        << "";
}

// Joining the entries into one text compares their number, order and fields at once.
void CameraKeyTest::table() {
    QFETCH(QByteArray, text);
    QFETCH(QString, entries);
    QStringList found;
    for (const Neighbour& entry : parseNeighbourTable(text)) {
        found.append(entry.address + QLatin1Char(' ') + entry.mac + QLatin1Char(' ') +
                     entry.interfaceName);
    }
    QCOMPARE(found.join(QLatin1Char(';')), entries);
}

void CameraKeyTest::mac_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("mac");
    // One address is the beginning of the other, so a lookup that compares only the start of a
    // line would confuse the two.
    const QByteArray two = kHeader + "198.18.0.5 0x1 0x2 02:00:c6:12:00:05 * br0\n"
                                     "198.18.0.50 0x1 0x2 02:00:c6:12:00:50 * br0\n";
    QTest::newRow("known") << two << "198.18.0.5"
                           << "02:00:c6:12:00:05";
    QTest::newRow("a prefix of another address is not it") << two << "198.18.0.50"
                                                           << "02:00:c6:12:00:50";
    QTest::newRow("unknown") << two << "198.18.0.6"
                             << "";
    QTest::newRow("loopback is never a neighbour") << two << "127.0.0.1"
                                                   << "";
    // Nothing tells which of the two links leads to the camera, so no MAC is expected rather than
    // a guess.
    QTest::newRow("the same address on two links, two MACs")
        << kHeader + "198.18.0.5 0x1 0x2 02:00:c6:12:00:05 * br0\n"
                     "198.18.0.5 0x1 0x2 02:00:c6:12:00:99 * br1\n"
        << "198.18.0.5"
        << "";
    // The MACs differ only in case; put in lower case they are one, and the answer is unambiguous.
    QTest::newRow("the same address on two links, one MAC")
        << kHeader + "198.18.0.5 0x1 0x2 02:00:c6:12:00:05 * br0\n"
                     "198.18.0.5 0x1 0x2 02:00:C6:12:00:05 * br1\n"
        << "198.18.0.5"
        << "02:00:c6:12:00:05";
}

void CameraKeyTest::mac() {
    QFETCH(QByteArray, text);
    QFETCH(QString, address);
    QFETCH(QString, mac);
    QCOMPARE(neighbourMac(parseNeighbourTable(text), address), mac);
}

void CameraKeyTest::key_data() {
    QTest::addColumn<QString>("mac");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("key");
    QTest::newRow("with a MAC") << "02:00:c6:12:00:05"
                                << "198.18.0.5" << 80 << "02:00:c6:12:00:05";
    // Differs from the row above in address and port but expects the same key: a camera keeps its
    // key when it moves.
    QTest::newRow("with a MAC, another address and port")
        << "02:00:c6:12:00:05"
        << "198.18.0.77" << 8080 << "02:00:c6:12:00:05";
    QTest::newRow("a MAC in capitals") << "02:00:C6:12:00:0A"
                                       << "198.18.0.5" << 80 << "02:00:c6:12:00:0a";
    QTest::newRow("without a MAC") << ""
                                   << "198.18.0.5" << 80 << "198.18.0.5:80";
    // Without a MAC the port belongs to the key, so two ports at one address count as two cameras.
    QTest::newRow("without a MAC, another port") << ""
                                                 << "198.18.0.5" << 8080 << "198.18.0.5:8080";
}

void CameraKeyTest::key() {
    QFETCH(QString, mac);
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(QString, key);
    // The column is an int because the table's literals are; the ports used fit quint16.
    QCOMPARE(cameraKey(mac, address, quint16(port)), key);
}

void CameraKeyTest::readsThisMachinesTable() {
    if (!QFile::exists(QStringLiteral("/proc/net/arp"))) {
        QSKIP("this machine has no /proc/net/arp");
    }
    // Whatever this namespace's neighbours are, every entry read is a complete one.
    for (const Neighbour& entry : readNeighbourTable()) {
        // Six pairs of digits and five colons: 12 + 5 = 17.
        QCOMPARE(entry.mac.size(), 17);
        QVERIFY(entry.mac != QLatin1String("00:00:00:00:00:00"));
        QVERIFY(!entry.address.isEmpty());
    }
}

QTEST_GUILESS_MAIN(CameraKeyTest)
#include "camerakey_test.moc"
