#include "camerasearch.h"

#include "debuglog.h"
#include "series_text.h"

#include <QCoreApplication>
#include <QHostInfo>

#include <arpa/inet.h>

namespace discovery {

namespace {

// A desktop may have dozens of links; the text names a few.
constexpr int kInterfacesNamed = 3;

// "HD1", as the failure texts name the search of a series.
QString searchName(ExchangeKind kind) {
    return series::text(series::byExchange(kind).searchName);
}

} // namespace

QString searchResultEntry(const FoundCamera& camera) {
    return searchResultEntry(camera.address, camera.kind);
}

QString foundHostName(const QString& address, const QString& lookedUp, bool failed) {
    // Without a name the resolver hands the address back.
    if (failed || lookedUp.isEmpty() || lookedUp == address)
        return QString();
    return lookedUp;
}

ExchangeRequest defaultRequest(ExchangeKind kind) {
    ExchangeRequest request;
    const bool broadcast = kind == ExchangeKind::Broadcast;
    request.datagram = broadcast ? broadcastSearchRequest() : multicastSearchRequest();
    request.address = broadcast ? kBroadcastAddress : kMulticastGroup;
    request.port = broadcast ? kBroadcastPort : kMulticastPort;
    return request;
}

QString searchEndText(int entries) {
    if (entries <= 0)
        return QStringLiteral("No camera answered");
    if (entries == 1)
        return QStringLiteral("1 camera answered");
    return QStringLiteral("%1 cameras answered").arg(entries);
}

QString searchEndText(int entries, const QStringList& failures) {
    QStringList parts{searchEndText(entries)};
    parts.append(failures);
    return parts.join(QStringLiteral("; "));
}

QString listedText(const QStringList& items) {
    if (items.size() <= 1)
        return items.value(0);
    return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
           items.last();
}

QStringList noAnswerSentences(const QStringList& failures, const QString& askedText,
                              const QList<unsigned>& ports) {
    QStringList sentences;
    for (const QString& failure : failures)
        sentences.append(failure + QLatin1Char('.'));
    if (askedText.isEmpty())
        sentences.append(QStringLiteral("No network interface was up to ask; the requests went "
                                        "where the routing sends them."));
    else
        sentences.append(QStringLiteral("Asked through %1.").arg(askedText));
    QStringList portTexts;
    for (const unsigned port : ports)
        portTexts.append(QString::number(port));
    sentences.append(QStringLiteral("A firewall must let UDP answers in to port%1 %2.")
                         .arg(ports.size() == 1 ? "" : "s", listedText(portTexts)));
    return sentences;
}

QString noAnswerText(const QStringList& askedInterfaces, const QStringList& failures) {
    // The dialog has room for a few names only.
    const QStringList named = askedInterfaces.mid(0, kInterfacesNamed);
    const qsizetype more = askedInterfaces.size() - named.size();
    const QString asked =
        more > 0
            ? named.join(QStringLiteral(", ")) +
                  QStringLiteral(" and %1 more interface%2").arg(more).arg(more == 1 ? "" : "s")
            : listedText(named);
    return noAnswerSentences(failures, asked, {kBroadcastPort, kMulticastPort})
        .join(QLatin1Char('\n'));
}

QString interfaceText(const SendInterface& interface) {
    return QStringLiteral("%1 (%2)").arg(interface.name,
                                         QString::fromLatin1(::inet_ntoa(interface.address)));
}

QString exchangeFailureText(ExchangeKind kind, ExchangeResult result) {
    return QStringLiteral("%1 search: %2")
        .arg(searchName(kind), QString::fromLatin1(exchangeResultText(result)));
}

QString refusedJoinText(ExchangeKind kind, const QString& interfaceName) {
    return QStringLiteral("%1 search: the multicast group could not be joined on %2")
        .arg(searchName(kind), interfaceName);
}

QString noCopySentText(ExchangeKind kind) {
    return QStringLiteral("%1 search: the system took no copy of the request (no route?)")
        .arg(searchName(kind));
}

Exchange* startSearchExchange(ExchangeKind kind, const ExchangeRequest& request, QObject* parent,
                              ExchangeResult* result, const FoundHandler& found,
                              const FoundHandler& named, const LookUpCounter& lookUps) {
    auto* exchange = new Exchange(kind, parent);
    // Once per exchange: listing the addresses costs about 0.1 ms per link, and the copies
    // of the request that come back number one per link.
    const QStringList own = ownAddressTexts();
    // The host names outlive the exchange; they are written while the parent lives.
    const QPointer<QObject> lookupContext(parent);
    QObject::connect(
        exchange, &Exchange::datagramReceived, exchange,
        [kind, own, lookupContext, found, named, lookUps](const QString& sender,
                                                          const QString& interfaceName) {
            const DatagramOutcome outcome = classifyDatagram(kind, sender, own);
            if (outcome.bareAddressLine)
                debugLine({sender});
            if (!outcome.accepted)
                return;
            // Double blank kept as cameras' users know it; pinned by
            // TestSearchNetns::listsEachSeries.
            tarnwickLine({"Find IP: ", sender});
            FoundCamera camera{sender, kind, interfaceName, QString()};
            if (found)
                found(camera);
            if (!lookupContext || !named)
                return;
            if (lookUps)
                lookUps(+1);
            // A blocking reverse lookup would hold up the exchange by the resolver's
            // time-out. The application is the lookup's context: Qt 6.4 leaks the
            // handler of a lookup whose context is gone before it ends, so the
            // guarded parent decides inside.
            QHostInfo::lookupHost(
                sender, QCoreApplication::instance(),
                [camera, named, lookupContext, lookUps](const QHostInfo& info) mutable {
                    // The counter belongs to the search that the context is part of.
                    if (!lookupContext)
                        return;
                    tarnwickLine({"Hostname:", info.hostName()});
                    camera.hostName = foundHostName(camera.address, info.hostName(),
                                                    info.error() != QHostInfo::NoError);
                    if (!camera.hostName.isEmpty())
                        named(camera);
                    if (lookUps)
                        lookUps(-1);
                });
        });
    *result = exchange->start(request);
    if (*result != ExchangeResult::Completed) {
        delete exchange;
        return nullptr;
    }
    return exchange;
}

CameraSearch::CameraSearch(QObject* parent, const SearchPlan& plan) : QObject(parent), plan_(plan) {
    qRegisterMetaType<FoundCamera>();
}

CameraSearch::~CameraSearch() {
    stop();
}

void CameraSearch::start() {
    stop();
    cameras_.clear();
    asked_.clear();
    failures_.clear();
    copiesSent_ = 0;
    round_ = new QObject(this);
    running_ = true;
    // The broadcast first: the list shows the VGA answers above the HD ones.
    queue_.clear();
    if (plan_.broadcast.enabled)
        queue_.append(ExchangeKind::Broadcast);
    if (plan_.multicast.enabled)
        queue_.append(ExchangeKind::Multicast);
    startNext();
}

void CameraSearch::stop() {
    running_ = false;
    queue_.clear();
    for (const QPointer<Exchange>& exchange : std::as_const(exchanges_)) {
        if (exchange)
            exchange->stop();
    }
    exchanges_.clear();
    // Their look-ups end unheard with the round.
    lookUps_ = 0;
    // Its exchanges and pending look-ups with it; later, since a signal of one may run this.
    if (round_) {
        round_->deleteLater();
        round_ = nullptr;
    }
}

void CameraSearch::startNext() {
    while (running_ && !queue_.isEmpty() && (plan_.together || exchanges_.isEmpty()))
        startExchange(queue_.takeFirst());
    if (running_ && queue_.isEmpty() && exchanges_.isEmpty()) {
        running_ = false;
        emit finished();
    }
}

void CameraSearch::startExchange(ExchangeKind kind) {
    ExchangeRequest request = kind == ExchangeKind::Broadcast ? plan_.broadcast : plan_.multicast;
    request.onlyInterfaces = plan_.onlyInterfaces;
    ExchangeResult result = ExchangeResult::Completed;
    QObject* round = round_.data();
    const FoundHandler found = [this](const FoundCamera& camera) {
        if (!running_)
            return;
        cameras_.append(camera);
        emit cameraFound(static_cast<int>(cameras_.size() - 1), camera);
    };
    FoundHandler named;
    if (plan_.lookUpNames) {
        named = [this, round](const FoundCamera& camera) {
            // Matched by address and series: the index of a camera answered twice is the first.
            if (round != round_.data())
                return;
            for (qsizetype i = 0; i < cameras_.size(); ++i) {
                FoundCamera& listed = cameras_[i];
                if (listed.address == camera.address && listed.kind == camera.kind &&
                    listed.hostName.isEmpty()) {
                    listed.hostName = camera.hostName;
                    emit hostNameFound(static_cast<int>(i), listed);
                    return;
                }
            }
        };
    }
    LookUpCounter lookUps;
    if (plan_.lookUpNames) {
        lookUps = [this, round](int change) {
            if (round != round_.data())
                return;
            lookUps_ += change;
            if (change < 0 && lookUps_ == 0)
                emit lookUpsEnded();
        };
    }
    Exchange* exchange = startSearchExchange(kind, request, round, &result, found, named, lookUps);
    if (!exchange) {
        failures_.append(exchangeFailureText(kind, result));
        return;
    }
    for (const QString& name : exchange->refusedJoins())
        failures_.append(refusedJoinText(kind, name));
    noteAsked(exchange);
    copiesSent_ += exchange->copiesSent();
    // Nothing can answer a request that never left; waiting for it would only hold up the end.
    if (exchange->copiesSent() == 0) {
        failures_.append(noCopySentText(kind));
        exchange->stop();
        exchange->deleteLater();
        return;
    }
    exchanges_.append(exchange);
    connect(exchange, &Exchange::finished, this, [this, kind, exchange](ExchangeResult ended) {
        exchange->deleteLater();
        if (!exchanges_.removeOne(exchange))
            return;
        if (ended != ExchangeResult::Completed)
            failures_.append(exchangeFailureText(kind, ended));
        startNext();
    });
}

void CameraSearch::noteAsked(const Exchange* exchange) {
    for (const SendInterface& interface : exchange->askedInterfaces()) {
        const QString text = interfaceText(interface);
        if (!asked_.contains(text))
            asked_.append(text);
    }
}

} // namespace discovery
