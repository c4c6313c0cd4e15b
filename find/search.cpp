#include "search.h"

#include "discovery.h"
#include "interfaces.h"
#include "options.h"

#include <QHostAddress>

#include <algorithm>
#include <arpa/inet.h>

namespace find {

namespace {

using discovery::ExchangeKind;

Series seriesOf(ExchangeKind kind) {
    return kind == ExchangeKind::Broadcast ? Series::Vga : Series::Hd;
}

QString failureText(ExchangeKind kind, const QString& reason) {
    return QStringLiteral("%1 search: %2").arg(seriesName(seriesOf(kind)), reason);
}

QString interfaceText(const discovery::SendInterface& interface) {
    return QStringLiteral("%1 (%2)").arg(interface.name,
                                         QString::fromLatin1(::inet_ntoa(interface.address)));
}

} // namespace

QStringList searchInterfaceNames() {
    QStringList names;
    for (const discovery::SendInterface& interface : discovery::sendInterfaces())
        names.append(interface.name);
    return names;
}

QList<unsigned> answerPorts(const SearchPlan& plan) {
    QList<unsigned> ports;
    if (plan.vga)
        ports.append(discovery::kBroadcastPort);
    if (plan.hd)
        ports.append(discovery::kMulticastPort);
    return ports;
}

Search::Search(QObject* parent) : QObject(parent) {}

Search::~Search() {
    for (const QPointer<discovery::Exchange>& exchange : running_) {
        if (exchange)
            exchange->stop();
    }
}

bool Search::start(const SearchPlan& plan) {
    asked_.clear();
    askedNames_.clear();
    failures_.clear();
    std::optional<QList<discovery::SendInterface>> chosen;
    if (!plan.interfaces.isEmpty()) {
        chosen.emplace();
        for (const discovery::SendInterface& interface : discovery::sendInterfaces()) {
            if (plan.interfaces.contains(interface.name))
                chosen->append(interface);
        }
    }
    // Once for the whole search: the copies of our own broadcast come back one per link.
    const QStringList own = discovery::ownAddressTexts();
    const QByteArray broadcast = discovery::broadcastSearchRequest();
    const QByteArray multicast = discovery::multicastSearchRequest();

    QList<ExchangeKind> kinds;
    if (plan.vga)
        kinds.append(ExchangeKind::Broadcast);
    if (plan.hd)
        kinds.append(ExchangeKind::Multicast);
    for (const ExchangeKind kind : kinds) {
        const bool isBroadcast = kind == ExchangeKind::Broadcast;
        if (chosen && std::none_of(chosen->cbegin(), chosen->cend(),
                                   [isBroadcast](const discovery::SendInterface& interface) {
                                       return isBroadcast ? interface.canBroadcast
                                                          : interface.canMulticast;
                                   })) {
            failures_.append(failureText(
                kind, isBroadcast ? QStringLiteral("no interface asked can broadcast")
                                  : QStringLiteral("no interface asked can multicast")));
            continue;
        }
        const QByteArray& data = isBroadcast ? broadcast : multicast;
        discovery::ExchangeRequest request;
        request.ipAddress = isBroadcast ? discovery::kBroadcastAddress : discovery::kMulticastGroup;
        request.port = isBroadcast ? discovery::kBroadcastPort : discovery::kMulticastPort;
        request.data = data.constData();
        request.length = static_cast<unsigned long>(data.size());
        request.timeoutUs = static_cast<unsigned>(plan.waitMs) * 1000u;
        request.limitUs = exchangeLimitMs(plan.waitMs) * 1000;
        request.waitBelowUs = 5000001;
        request.onlyInterfaces = plan.interfaces;

        auto* exchange = new discovery::Exchange(kind, this);
        connect(exchange, &discovery::Exchange::datagramReceived, this,
                [this, kind, own](const QString& sender) {
                    if (!discovery::classifyDatagram(kind, sender, own).accepted)
                        return;
                    Answer answer;
                    answer.address = QHostAddress(sender).toIPv4Address();
                    answer.series = seriesOf(kind);
                    emit answered(answer);
                });
        connect(exchange, &discovery::Exchange::finished, this,
                [this, kind, exchange](discovery::ExchangeResult result) {
                    if (result != discovery::ExchangeResult::Completed)
                        failures_.append(failureText(
                            kind, QString::fromLatin1(discovery::exchangeResultText(result))));
                    exchangeEnded(exchange);
                });
        const discovery::ExchangeResult result = exchange->start(request);
        if (result != discovery::ExchangeResult::Completed) {
            failures_.append(
                failureText(kind, QString::fromLatin1(discovery::exchangeResultText(result))));
            delete exchange;
            continue;
        }
        for (const discovery::SendInterface& interface : exchange->askedInterfaces()) {
            if (!askedNames_.contains(interface.name)) {
                askedNames_.append(interface.name);
                asked_.append(interfaceText(interface));
            }
        }
        if (exchange->copiesSent() == 0) {
            failures_.append(failureText(
                kind, QStringLiteral("the system took no copy of the request (no route?)")));
            exchange->stop();
            delete exchange;
            continue;
        }
        running_.append(exchange);
    }
    return !running_.isEmpty();
}

void Search::exchangeEnded(discovery::Exchange* exchange) {
    running_.removeAll(QPointer<discovery::Exchange>(exchange));
    exchange->deleteLater();
    if (running_.isEmpty())
        emit finished();
}

} // namespace find
