/*
 * Translates between the program's options and the discovery code: options become a search plan
 * before the search, and each answer becomes a listing row during it.
 */
#include "search.h"

#include "discovery.h"
#include "interfaces.h"

#include <QHostAddress>

namespace find {

discovery::SearchPlan searchPlan(const FindOptions& options) {
    discovery::SearchPlan plan;
    for (discovery::ExchangeRequest* target : {&plan.broadcast, &plan.multicast}) {
        // Milliseconds become microseconds: a wait of 500 gives a timeout of 500000 and a limit of
        // 3000000. Both exchanges get the times, even one that is disabled below.
        target->timeoutUs = static_cast<unsigned>(options.waitMs) * 1000u;
        target->limitUs = exchangeLimitMs(options.waitMs) * 1000;
        // The longest --wait must still be a wait the exchange accepts.
        target->waitBelowUs = static_cast<unsigned long long>(kWaitMaxMs) * 1000u + 1u;
    }
    plan.broadcast.enabled = options.vga;
    plan.multicast.enabled = options.hd;
    plan.onlyInterfaces = options.interfaces;
    plan.lookUpNames = options.names;
    // Nothing depends on the order of the two, so one wait period serves both.
    plan.together = true;
    return plan;
}

// runFind compares --interface values with these names before it starts a search.
QStringList searchInterfaceNames() {
    QStringList names;
    for (const discovery::SendInterface& interface : discovery::sendInterfaces())
        names.append(interface.name);
    return names;
}

QList<unsigned> answerPorts(const FindOptions& options) {
    QList<unsigned> ports;
    if (options.vga)
        ports.append(discovery::kBroadcastPort);
    if (options.hd)
        ports.append(discovery::kMulticastPort);
    return ports;
}

// The MAC stays empty here, and runFind sets it when reporting. It also replaces the host name
// then, finding it by this same IPv4 number, so both places must convert the address alike.
FoundCamera listedCamera(const discovery::FoundCamera& found) {
    FoundCamera camera;
    camera.address = QHostAddress(found.address).toIPv4Address();
    camera.series = series::byExchange(found.kind).id;
    camera.interfaceName = found.interfaceName;
    camera.hostname = found.hostName;
    return camera;
}

} // namespace find
