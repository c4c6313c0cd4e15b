#include "camerasearch.h"

#include "debuglog.h"
#include "series_text.h"

#include <QCoreApplication>
#include <QFile>

#include <arpa/inet.h>
#include <cstdlib>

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

int receiveBufferSetting(const QByteArray& value) {
    bool number = false;
    const long long bytes = value.toLongLong(&number);
    if (!number || bytes < 4096 || bytes > 64LL * 1024 * 1024)
        return kSocketReceiveBuffer;
    return static_cast<int>(bytes);
}

int receiveBufferSetting() {
    return receiveBufferSetting(qgetenv("IPCAMERA_SEARCH_RECEIVE_BUFFER"));
}

bool askAgain(unsigned dropped, bool secondRequest) {
    return dropped > 0 && !secondRequest;
}

LostAnswers lostAfterExchange(LostAnswers before, unsigned dropped, bool secondRequest) {
    if (dropped == 0 || before == LostAnswers::LostAgain)
        return before;
    return secondRequest ? LostAnswers::LostAgain : LostAnswers::AskedAgain;
}

QString lostAnswersText(LostAnswers lost) {
    switch (lost) {
    case LostAnswers::None:
        return QString();
    case LostAnswers::AskedAgain:
        return QStringLiteral("some answers were lost: the receive buffer was full; asked again");
    case LostAnswers::LostAgain:
        return QStringLiteral("some answers were lost: the receive buffer was full; asked "
                              "again, and answers were lost again");
    }
    return QString();
}

int membershipLimit() {
    QFile limit(QStringLiteral("/proc/sys/net/ipv4/igmp_max_memberships"));
    if (!limit.open(QIODevice::ReadOnly))
        return kDefaultMembershipLimit;
    bool number = false;
    const int value = limit.readLine(32).trimmed().toInt(&number);
    return number && value >= 0 ? value : kDefaultMembershipLimit;
}

QString joinLimitText(ExchangeKind kind, int refused, int limit) {
    return QStringLiteral("%1 search: the multicast group could not be joined on %2 interface%3: "
                          "the system's limit is %4 membership%5")
        .arg(searchName(kind))
        .arg(refused)
        .arg(refused == 1 ? "" : "s")
        .arg(limit)
        .arg(limit == 1 ? "" : "s");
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
    QHash<QString, QList<quint32>> reserved;
    const std::vector<InterfaceAddress> addresses = listInterfaceAddresses();
    for (const InterfaceAddress& address : addresses)
        reserved.insert(address.name, reservedSources(addresses, address.name));
    // One look-up per address; the names outlive the exchange and are written while the
    // parent lives.
    HostNames* names = named ? new HostNames(parent) : nullptr;
    QHash<QString, QList<FoundCamera>>* waiting =
        names ? new QHash<QString, QList<FoundCamera>>() : nullptr;
    if (names) {
        QObject::connect(names, &QObject::destroyed, [waiting] { delete waiting; });
        QObject::connect(names, &HostNames::answered, names,
                         [named, lookUps, waiting](const QString& address, const QString& answer) {
                             tarnwickLine({"Hostname:", escapeControls(answer)});
                             const QString name = foundHostName(address, answer, false);
                             for (FoundCamera camera : waiting->take(address)) {
                                 if (name.isEmpty())
                                     break;
                                 camera.hostName = name;
                                 named(camera);
                             }
                             if (lookUps)
                                 lookUps(-1);
                         });
    }
    QObject::connect(exchange, &Exchange::datagramReceived, exchange,
                     [kind, own, reserved, found, named, lookUps, names,
                      waiting](const QString& sender, const QString& interfaceName) {
                         DatagramOutcome outcome = classifyDatagram(kind, sender, own);
                         if (outcome.bareAddressLine)
                             debugLine({sender});
                         in_addr source{};
                         if (::inet_aton(sender.toLatin1().constData(), &source) == 0 ||
                             sourcePassedOver(ntohl(source.s_addr), reserved.value(interfaceName)))
                             outcome.accepted = false;
                         if (!outcome.accepted)
                             return;
                         // Double blank kept as cameras' users know it; pinned by
                         // TestSearchNetns::listsEachSeries.
                         tarnwickLine({"Find IP: ", sender});
                         FoundCamera camera{sender, kind, interfaceName, QString()};
                         if (found)
                             found(camera);
                         if (!names)
                             return;
                         if (names->hasEnded(sender)) {
                             camera.hostName = foundHostName(sender, names->answer(sender), false);
                             if (!camera.hostName.isEmpty())
                                 named(camera);
                             return;
                         }
                         (*waiting)[sender].append(camera);
                         if (names->lookUp(sender) && lookUps)
                             lookUps(+1);
                     });
    *result = exchange->start(request);
    if (*result != ExchangeResult::Completed) {
        delete exchange;
        delete names;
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
    unnamed_.clear();
    listed_.clear();
    askedAgain_.clear();
    lost_ = LostAnswers::None;
    round_ = new QObject(this);
    if (plan_.lookUpNames) {
        names_ = new HostNames(round_);
        connect(names_, &HostNames::answered, this, &CameraSearch::nameCameras);
    }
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
    if (names_) {
        names_->disconnect(this);
        names_ = nullptr;
    }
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

void CameraSearch::listCamera(const FoundCamera& camera, bool secondRequest) {
    if (!running_)
        return;
    const QString key = camera.address + QLatin1Char(' ') +
                        QString::number(static_cast<int>(camera.kind)) + QLatin1Char(' ') +
                        camera.interfaceName;
    if (secondRequest && listed_.contains(key))
        return;
    listed_.insert(key);
    cameras_.append(camera);
    const int index = static_cast<int>(cameras_.size() - 1);
    emit cameraFound(index, camera);
    if (!names_ || !running_)
        return;
    if (!names_->hasEnded(camera.address)) {
        unnamed_[camera.address].append(index);
        names_->lookUp(camera.address);
        return;
    }
    // Its address was answered before: the name is known already.
    FoundCamera& listed = cameras_[index];
    listed.hostName = foundHostName(camera.address, names_->answer(camera.address), false);
    if (!listed.hostName.isEmpty())
        emit hostNameFound(index, listed);
}

void CameraSearch::nameCameras(const QString& address, const QString& answer) {
    tarnwickLine({"Hostname:", escapeControls(answer)});
    const QString name = foundHostName(address, answer, false);
    // Matched through the hash: every camera of this address, whatever its series.
    const QList<int> indexes = unnamed_.take(address);
    for (const int index : indexes) {
        if (name.isEmpty() || index >= cameras_.size())
            break;
        FoundCamera& listed = cameras_[index];
        listed.hostName = name;
        emit hostNameFound(index, listed);
    }
    if (names_ && names_->running() == 0)
        emit lookUpsEnded();
}

void CameraSearch::startExchange(ExchangeKind kind) {
    ExchangeRequest request = kind == ExchangeKind::Broadcast ? plan_.broadcast : plan_.multicast;
    request.onlyInterfaces = plan_.onlyInterfaces;
    request.receiveBuffer = plan_.receiveBuffer;
    ExchangeResult result = ExchangeResult::Completed;
    const bool secondRequest = askedAgain_.contains(kind);
    const FoundHandler found = [this, secondRequest](const FoundCamera& camera) {
        listCamera(camera, secondRequest);
    };
    // The search looks the names up itself, once per address for both series.
    Exchange* exchange = startSearchExchange(kind, request, round_.data(), &result, found, {});
    if (!exchange) {
        failures_.append(exchangeFailureText(kind, result));
        return;
    }
    // A second request meets the same links; what they refused is said once.
    if (!secondRequest) {
        for (const QString& name : exchange->refusedJoins())
            failures_.append(refusedJoinText(kind, name));
        if (exchange->joinsOverLimit() > 0)
            failures_.append(joinLimitText(kind, exchange->joinsOverLimit(), membershipLimit()));
    }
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
    connect(exchange, &Exchange::finished, this,
            [this, kind, exchange, secondRequest](ExchangeResult ended) {
                exchange->deleteLater();
                if (!exchanges_.removeOne(exchange))
                    return;
                if (ended != ExchangeResult::Completed)
                    failures_.append(exchangeFailureText(kind, ended));
                lost_ = lostAfterExchange(lost_, exchange->dropped(), secondRequest);
                // Once more at once, ahead of anything queued, with the answers merged.
                if (askAgain(exchange->dropped(), secondRequest)) {
                    askedAgain_.append(kind);
                    queue_.prepend(kind);
                }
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
