#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// One complete entry of this machine's neighbour table (IPv4, as /proc/net/arp lists it).
struct Neighbour {
    QString address;
    // Lower case, "aa:bb:cc:dd:ee:ff".
    QString mac;
    QString interfaceName;
};

// The entries of /proc/net/arp's text that name a link-layer address: its header line, entries
// still being resolved (no complete flag) and lines of any other form are passed over.
QList<Neighbour> parseNeighbourTable(const QByteArray& text);

// The MAC the table gives for address; empty when it has none, or two different ones (the same
// address on two links says nothing about which camera answered).
QString neighbourMac(const QList<Neighbour>& table, const QString& address);

// This machine's neighbour table, as this process's network namespace sees it; empty when it
// cannot be read.
QList<Neighbour> readNeighbourTable();

// A camera as the journal knows it again: its MAC where this machine's neighbour table knows
// it, so that a camera that got another address is still itself and two sites that use the same
// addresses are two sets of cameras; else "address:port".
QString cameraKey(const QString& mac, const QString& address, quint16 port);
