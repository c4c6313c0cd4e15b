/*
 * Turns the text of the kernel's neighbour table into entries and looks a camera's address up
 * among them, so that a camera can be keyed by its MAC. Reading and parsing are separate, so the
 * parser works on any text. The MAC found here, or the empty string, then decides which form of
 * key is built.
 */
#include "camerakey.h"

#include <QFile>

namespace {

// ATF_COM in the table's flags: the link-layer address is known.
constexpr uint kComplete = 0x2;

// The table holds a few lines per neighbour; a kernel's table is capped far below this.
constexpr qint64 kTableBytes = 1 << 20;

// Tests position by position: in a word of 17 characters, indices 2, 5, 8, 11 and 14 must be
// colons and the other twelve hex digits.
bool isMac(const QByteArray& word) {
    if (word.size() != 17) {
        return false;
    }
    for (int i = 0; i < word.size(); ++i) {
        const char c = word[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (i % 3 == 2 ? c != ':' : !hex) {
            return false;
        }
    }
    return true;
}

} // namespace

QList<Neighbour> parseNeighbourTable(const QByteArray& text) {
    QList<Neighbour> table;
    for (const QByteArray& line : text.split('\n')) {
        // IP address, HW type, Flags, HW address, Mask, Device.
        const QList<QByteArray> words = line.simplified().split(' ');
        // The header line splits into nine words, since "IP address" and "HW type" hold blanks, so
        // the count drops it.
        if (words.size() != 6 || !words[2].startsWith("0x")) {
            continue;
        }
        bool ok = false;
        const uint flags = words[2].mid(2).toUInt(&ok, 16);
        if (!ok || (flags & kComplete) == 0 || !isMac(words[3]) ||
            words[3] == "00:00:00:00:00:00") {
            continue;
        }
        table.append({QString::fromLatin1(words[0]), QString::fromLatin1(words[3].toLower()),
                      QString::fromLatin1(words[5])});
    }
    return table;
}

QString neighbourMac(const QList<Neighbour>& table, const QString& address) {
    QString mac;
    for (const Neighbour& entry : table) {
        if (entry.address != address) {
            continue;
        }
        // The same MAC listed twice is no conflict.
        if (!mac.isEmpty() && mac != entry.mac) {
            return QString();
        }
        mac = entry.mac;
    }
    return mac;
}

QList<Neighbour> readNeighbourTable() {
    QFile file(QStringLiteral("/proc/net/arp"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return parseNeighbourTable(file.read(kTableBytes));
}

QString cameraKey(const QString& mac, const QString& address, quint16 port) {
    if (!mac.isEmpty()) {
        return mac.toLower();
    }
    return address + QLatin1Char(':') + QString::number(port);
}
