#include "camerasearch.h"

#include "camera_series.h"
#include "debuglog.h"

#include <QHostInfo>
#include <QListWidget>

#include <arpa/inet.h>

namespace discovery {

namespace {

// A desktop may have dozens of links; the text names a few.
constexpr int kInterfacesNamed = 3;

const series::CameraSeries& seriesOf(ExchangeKind kind) {
    return series::byExchange(kind);
}

} // namespace

QString searchEndText(int entries) {
    if (entries <= 0)
        return QStringLiteral("No camera answered");
    if (entries == 1)
        return QStringLiteral("1 camera answered");
    return QStringLiteral("%1 cameras answered").arg(entries);
}

QString noAnswerText(const QStringList& askedInterfaces, const QStringList& failures) {
    QStringList sentences;
    for (const QString& failure : failures)
        sentences.append(failure + QLatin1Char('.'));
    if (askedInterfaces.isEmpty()) {
        sentences.append(QStringLiteral("No network interface was up to ask; the requests went "
                                        "where the routing sends them."));
    } else {
        const QStringList named = askedInterfaces.mid(0, kInterfacesNamed);
        const qsizetype more = askedInterfaces.size() - named.size();
        QString asked;
        if (more > 0)
            asked = named.join(QStringLiteral(", ")) +
                    QStringLiteral(" and %1 more interface%2").arg(more).arg(more == 1 ? "" : "s");
        else if (named.size() == 1)
            asked = named.first();
        else
            asked = named.mid(0, named.size() - 1).join(QStringLiteral(", ")) +
                    QStringLiteral(" and ") + named.last();
        sentences.append(QStringLiteral("Asked through %1.").arg(asked));
    }
    sentences.append(QStringLiteral("A firewall must let UDP answers in to ports %1 and %2.")
                         .arg(kBroadcastPort)
                         .arg(kMulticastPort));
    return sentences.join(QLatin1Char('\n'));
}

// inet_ntoa() returns a static buffer that the next call overwrites; fromLatin1() copies it at
// once.
QString interfaceText(const SendInterface& interface) {
    return QStringLiteral("%1 (%2)").arg(interface.name,
                                         QString::fromLatin1(::inet_ntoa(interface.address)));
}

QString exchangeFailureText(ExchangeKind kind, ExchangeResult result) {
    const std::string_view model = seriesOf(kind).model;
    return QStringLiteral("%1 search: %2")
        .arg(QString::fromLatin1(model.data(), static_cast<qsizetype>(model.size())),
             QString::fromLatin1(exchangeResultText(result)));
}

Exchange* startSearchExchange(ExchangeKind kind, const ExchangeRequest& request, QListWidget* list,
                              QObject* parent, ExchangeResult* result) {
    auto* exchange = new Exchange(kind, parent);
    // Once per exchange: listing the addresses costs about 0.1 ms per link, and the copies
    // of the request that come back number one per link.
    const QStringList own = ownAddressTexts();
    // The host names outlive the exchange; they are written while the list lives.
    QObject* lookupContext = list ? static_cast<QObject*>(list) : parent;
    const QPointer<QListWidget> target(list);
    QObject::connect(exchange, &Exchange::datagramReceived, exchange,
                     [kind, own, target, lookupContext](const QString& sender) {
                         const DatagramOutcome outcome = classifyDatagram(kind, sender, own);
                         if (outcome.bareAddressLine)
                             debugLine({sender});
                         if (!outcome.accepted)
                             return;
                         // Double blank kept as cameras' users know it; pinned by
                         // TestSearchNetns::listsEachSeries.
                         tarnwickLine({"Find IP: ", sender});
                         if (target)
                             target->insertItem(target->count(), outcome.entry);
                         // A blocking reverse lookup would hold up the exchange by the resolver's
                         // time-out.
                         QHostInfo::lookupHost(sender, lookupContext, [](const QHostInfo& info) {
                             tarnwickLine({"Hostname:", info.hostName()});
                         });
                     });
    *result = exchange->start(request);
    if (*result != ExchangeResult::Completed) {
        delete exchange;
        return nullptr;
    }
    return exchange;
}

CameraSearch::CameraSearch(QListWidget* list, QObject* parent) : QObject(parent), list_(list) {}

CameraSearch::~CameraSearch() {
    stop();
}

void CameraSearch::start() {
    stop();
    if (list_)
        list_->clear();
    asked_.clear();
    failures_.clear();
    running_ = true;
    startExchange(ExchangeKind::Broadcast);
}

void CameraSearch::stop() {
    running_ = false;
    if (exchange_) {
        exchange_->stop();
        exchange_->deleteLater();
        exchange_ = nullptr;
    }
}

void CameraSearch::startExchange(ExchangeKind kind) {
    const bool broadcast = kind == ExchangeKind::Broadcast;
    const QByteArray data = broadcast ? broadcastSearchRequest() : multicastSearchRequest();
    ExchangeRequest request;
    request.ipAddress = broadcast ? kBroadcastAddress : kMulticastGroup;
    request.port = broadcast ? kBroadcastPort : kMulticastPort;
    request.data = data.constData();
    request.length = static_cast<unsigned long>(data.size());
    request.timeoutUs = kWaitPeriodUs;
    ExchangeResult result = ExchangeResult::Completed;
    // A child of the list, so that its answers can never reach a list that is gone.
    QObject* parent = list_ ? static_cast<QObject*>(list_.data()) : this;
    exchange_ = startSearchExchange(kind, request, list_, parent, &result);
    if (!exchange_) {
        failures_.append(exchangeFailureText(kind, result));
        exchangeEnded(kind);
        return;
    }
    noteAsked(exchange_);
    Exchange* running = exchange_;
    connect(running, &Exchange::finished, this, [this, kind, running](ExchangeResult ended) {
        running->deleteLater();
        if (exchange_ != running)
            return;
        exchange_ = nullptr;
        if (ended != ExchangeResult::Completed)
            failures_.append(exchangeFailureText(kind, ended));
        exchangeEnded(kind);
    });
}

void CameraSearch::exchangeEnded(ExchangeKind kind) {
    if (!running_)
        return;
    // The broadcast answers come first in the list, as they always have.
    if (kind == ExchangeKind::Broadcast) {
        startExchange(ExchangeKind::Multicast);
        return;
    }
    running_ = false;
    emit finished();
}

// Both exchanges may use the same interface, which is listed once. The text includes the address,
// so one name with two addresses gives two entries.
void CameraSearch::noteAsked(const Exchange* exchange) {
    for (const SendInterface& interface : exchange->askedInterfaces()) {
        const QString text = interfaceText(interface);
        if (!asked_.contains(text))
            asked_.append(text);
    }
}

} // namespace discovery
