/*
 * Reads the machine's IPv4 addresses from the system, one record per address, and reduces them to
 * one entry per usable interface. The listing also keeps links that are down or loop-back; only
 * the selection drops them, working on the records alone without a system call. Nothing is cached,
 * so a later call sees interfaces that came or went.
 */
#include "interfaces.h"

#include <QHostAddress>
#include <QNetworkInterface>

#include <algorithm>
#include <ifaddrs.h>
#include <net/if.h>

namespace discovery {

QList<SendInterface> selectSendInterfaces(const std::vector<InterfaceAddress>& addresses) {
    QList<SendInterface> interfaces;
    for (const InterfaceAddress& entry : addresses) {
        // Index 0 is what if_nametoindex gives for a name it can't resolve, such as an interface
        // removed since the listing; in a SendRoute it would mean "let the routing choose".
        if (!entry.up || entry.loopback || entry.index == 0)
            continue;
        // An interface with several addresses still gets one request per exchange.
        const bool listed =
            std::any_of(interfaces.cbegin(), interfaces.cend(),
                        [&](const SendInterface& i) { return i.index == entry.index; });
        if (listed)
            continue;
        SendInterface send;
        send.name = entry.name;
        send.index = entry.index;
        send.address = entry.address;
        send.canBroadcast = entry.broadcast;
        send.canMulticast = entry.multicast;
        interfaces.append(send);
    }
    return interfaces;
}

std::vector<InterfaceAddress> listInterfaceAddresses() {
    std::vector<InterfaceAddress> addresses;
    ifaddrs* list = nullptr;
    // A failure looks to the caller like a machine without IPv4 addresses.
    if (::getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // Entries without an address carry a null pointer, so that test comes first.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        InterfaceAddress address;
        address.name = QString::fromLocal8Bit(entry->ifa_name);
        address.index = ::if_nametoindex(entry->ifa_name);
        address.address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        if (entry->ifa_netmask != nullptr && entry->ifa_netmask->sa_family == AF_INET)
            address.netmask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr;
        address.up = (entry->ifa_flags & IFF_UP) != 0;
        address.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        address.broadcast = (entry->ifa_flags & IFF_BROADCAST) != 0;
        address.multicast = (entry->ifa_flags & IFF_MULTICAST) != 0;
        addresses.push_back(address);
    }
    ::freeifaddrs(list);
    return addresses;
}

QList<SendInterface> sendInterfaces() {
    return selectSendInterfaces(listInterfaceAddresses());
}

// Includes IPv6 addresses, unlike the listing above.
QStringList ownAddressTexts() {
    QStringList texts;
    const QList<QHostAddress> addresses = QNetworkInterface::allAddresses();
    for (const QHostAddress& address : addresses)
        texts.append(address.toString());
    return texts;
}

} // namespace discovery
