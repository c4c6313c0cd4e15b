/*
 * Works out which interface an answer arrived on, from the sender's address and the index the
 * system reported. interfaceNets lists the current addresses and subnets, and answerInterface only
 * compares against the list it is handed. An interface with several IPv4 addresses has one entry
 * for each, all with the same name and index.
 */
#include "answerinterface.h"

#include <QNetworkInterface>

namespace find {

QString answerInterface(quint32 sender, unsigned arrivalIndex, const QList<InterfaceNet>& nets,
                        const QStringList& askedNames) {
    // An index that matches no entry does not settle it: the subnet comparison below still gets
    // its turn.
    if (arrivalIndex != 0) {
        for (const InterfaceNet& net : nets) {
            if (net.index == arrivalIndex)
                return net.name;
        }
    }
    const InterfaceNet* best = nullptr;
    for (const InterfaceNet& net : nets) {
        if (net.prefixLength < 0 || net.prefixLength > 32)
            continue;
        const quint32 mask = net.prefixLength == 0 ? 0 : ~quint32(0) << (32 - net.prefixLength);
        if ((sender & mask) != (net.address & mask))
            continue;
        // Only a longer prefix replaces the match, so of two equally narrow subnets the first
        // listed stays.
        if (best == nullptr || net.prefixLength > best->prefixLength)
            best = &net;
    }
    if (best != nullptr)
        return best->name;
    if (askedNames.size() == 1)
        return askedNames.first();
    return QString();
}

QList<InterfaceNet> interfaceNets() {
    QList<InterfaceNet> nets;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        const auto flags = interface.flags();
        if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack))
            continue;
        const QList<QNetworkAddressEntry> entries = interface.addressEntries();
        for (const QNetworkAddressEntry& entry : entries) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            InterfaceNet net;
            net.name = interface.name();
            net.index = static_cast<unsigned>(interface.index());
            net.address = entry.ip().toIPv4Address();
            net.prefixLength = entry.prefixLength();
            nets.append(net);
        }
    }
    return nets;
}

} // namespace find
