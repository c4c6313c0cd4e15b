#pragma once
// The network interfaces that a camera search sends through.

#include <QList>
#include <QString>
#include <QStringList>

#include <netinet/in.h>
#include <vector>

namespace discovery {

// One IPv4 address of an interface, as the system lists it.
struct InterfaceAddress {
    QString name;
    unsigned index = 0;
    in_addr address{};
    in_addr netmask{};
    bool up = false;
    bool loopback = false;
    bool broadcast = false;
    bool multicast = false;
};

// An interface that a search request can leave through.
struct SendInterface {
    QString name;
    unsigned index = 0;
    in_addr address{}; // the first IPv4 address listed for it
    bool canBroadcast = false;
    bool canMulticast = false;
};

// The interfaces that are up and not loop-back, once each, in the order listed.
QList<SendInterface> selectSendInterfaces(const std::vector<InterfaceAddress>& addresses);

// The IPv4 addresses of the machine's interfaces, from getifaddrs.
std::vector<InterfaceAddress> listInterfaceAddresses();

// selectSendInterfaces of listInterfaceAddresses: lists only, sends nothing.
QList<SendInterface> sendInterfaces();

// The text form of every address of every interface of the machine, loop-back included.
QStringList ownAddressTexts();

} // namespace discovery
