#include "discovery.h"

#include "series_text.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <linux/sock_diag.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace discovery {

QByteArray broadcastSearchRequest() {
    static const char bytes[] = {'M', 'O', '_', 'I', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 0,   4,   0,   0,   0, 4, 0, 0, 0, 0, 0, 0, 1};
    return QByteArray(bytes, sizeof bytes);
}

QByteArray multicastSearchRequest() {
    QByteArray request;
    request += "SEARCH * HDS/1.0\r\n";
    request += "CSeq:1\r\n";
    request += "Client-ID:";
    request += kClientId;
    request += "\r\n";
    request += "Accept-Type:text/HDP\r\n";
    request += "Content-Length:0\r\n";
    request += "\r\n";
    return request;
}

QString packageType(ExchangeKind kind) {
    return series::text(series::byExchange(kind).packageType);
}

QString searchResultEntry(const QString& address, ExchangeKind kind) {
    return address + QStringLiteral(" | FileType = ") + packageType(kind);
}

EntryChoice splitSearchResultEntry(const QString& entry) {
    EntryChoice choice;
    choice.address = entry.split(QLatin1Char(' ')).value(0);
    // value() rather than at(): a text without "=" gives an empty type instead of a crash.
    choice.fileType = entry.split(QLatin1Char('=')).value(1).trimmed();
    return choice;
}

DatagramOutcome classifyDatagram(ExchangeKind kind, const QString& sender,
                                 const QStringList& ownAddresses) {
    DatagramOutcome outcome;
    outcome.bareAddressLine = kind == ExchangeKind::Broadcast;
    // The system hands our own broadcast back to the bound socket.
    outcome.accepted = !ownAddresses.contains(sender, Qt::CaseSensitive);
    if (outcome.accepted)
        outcome.entry = searchResultEntry(sender, kind);
    return outcome;
}

const char* exchangeResultText(ExchangeResult result) {
    switch (result) {
    case ExchangeResult::Completed:
        return "completed";
    case ExchangeResult::BadAddress:
        return "the address is no IPv4 address";
    case ExchangeResult::SocketFailed:
        return "the socket could not be created";
    case ExchangeResult::OptionFailed:
        return "a socket option could not be set";
    case ExchangeResult::JoinFailed:
        return "the multicast group could not be joined";
    case ExchangeResult::BindFailed:
        return "the socket could not be bound";
    case ExchangeResult::LeaveFailed:
        return "the multicast group could not be left";
    case ExchangeResult::NoInterface:
        return "no interface of the names given can send the request";
    }
    return "unknown";
}

int exchangeStatus(ExchangeResult result) {
    return result == ExchangeResult::Completed ? 0 : -1;
}

std::vector<SendRoute> sendRoutes(ExchangeKind kind, in_addr destination,
                                  const QList<SendInterface>& interfaces) {
    const bool broadcast =
        kind == ExchangeKind::Broadcast && destination.s_addr == htonl(INADDR_BROADCAST);
    const bool multicast =
        kind == ExchangeKind::Multicast && IN_MULTICAST(ntohl(destination.s_addr));
    std::vector<SendRoute> routes;
    for (const SendInterface& interface : interfaces) {
        if ((broadcast && interface.canBroadcast) || (multicast && interface.canMulticast))
            routes.push_back(SendRoute{interface.index, interface.address});
    }
    // A unicast destination has one way out, and without a fitting interface the routing
    // may still know one.
    if (routes.empty())
        routes.push_back(SendRoute{});
    return routes;
}

std::vector<unsigned> joinIndexes(const std::vector<SendRoute>& routes) {
    std::vector<unsigned> indexes;
    for (const SendRoute& route : routes) {
        if (std::find(indexes.begin(), indexes.end(), route.index) == indexes.end())
            indexes.push_back(route.index);
    }
    return indexes;
}

QList<SendInterface> keepInterfaces(const QList<SendInterface>& interfaces,
                                    const QStringList& names) {
    if (names.isEmpty())
        return interfaces;
    QList<SendInterface> kept;
    for (const SendInterface& interface : interfaces) {
        if (names.contains(interface.name))
            kept.append(interface);
    }
    return kept;
}

QList<quint32> reservedSources(const std::vector<InterfaceAddress>& addresses,
                               const QString& interfaceName) {
    QList<quint32> reserved;
    for (const InterfaceAddress& entry : addresses) {
        if (entry.name != interfaceName)
            continue;
        const quint32 mask = ntohl(entry.netmask.s_addr);
        // A /31 (two hosts, RFC 3021) or /32 has no network or broadcast address.
        if (mask == 0 || (~mask) < 3)
            continue;
        const quint32 network = ntohl(entry.address.s_addr) & mask;
        for (const quint32 address : {network, network | ~mask}) {
            if (!reserved.contains(address))
                reserved.append(address);
        }
    }
    return reserved;
}

bool sourcePassedOver(quint32 source, const QList<quint32>& reserved) {
    return source == INADDR_ANY || source == INADDR_BROADCAST || IN_MULTICAST(source) ||
           reserved.contains(source);
}

int receiveSockets(int granted, long long wanted) {
    if (granted <= 0)
        return 1;
    const long long needed = (wanted + granted - 1) / granted;
    return static_cast<int>(std::clamp<long long>(needed, 1, kMaxReceiveSockets));
}

unsigned latestDropCount(unsigned known, unsigned told) {
    return told > known ? told : known;
}

long long nextWaitUs(unsigned timeoutUs, long long remainingUs) {
    if (remainingUs <= 0)
        return 0;
    if (timeoutUs == 0)
        return remainingUs;
    return timeoutUs < remainingUs ? static_cast<long long>(timeoutUs) : remainingUs;
}

int sendCopies(const std::vector<SendRoute>& routes, const CopySender& send) {
    int taken = 0;
    for (const SendRoute& route : routes) {
        if (send(route))
            ++taken;
    }
    return taken;
}

namespace {

using Clock = std::chrono::steady_clock;

bool setIntOption(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

bool sentWhole(ssize_t sent, unsigned long length) {
    return sent >= 0 && static_cast<unsigned long>(sent) == length;
}

// Sends one copy of the request out of the route's interface.
bool sendCopy(int fd, ExchangeKind kind, const SendRoute& route, const sockaddr_in& target,
              const char* data, unsigned long length) {
    if (route.index == 0)
        return sentWhole(::sendto(fd, data, length, 0, reinterpret_cast<const sockaddr*>(&target),
                                  sizeof target),
                         length);
    if (kind == ExchangeKind::Multicast) {
        ip_mreqn outgoing{};
        outgoing.imr_address = route.address;
        outgoing.imr_ifindex = static_cast<int>(route.index);
        if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing) != 0)
            return false;
        return sentWhole(::sendto(fd, data, length, 0, reinterpret_cast<const sockaddr*>(&target),
                                  sizeof target),
                         length);
    }
    // The limited broadcast has no route of its own; the control message names the interface.
    iovec part{const_cast<char*>(data), length};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = const_cast<sockaddr_in*>(&target);
    message.msg_namelen = sizeof target;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_ifindex = static_cast<int>(route.index);
    info.ipi_spec_dst = route.address;
    std::memcpy(CMSG_DATA(header), &info, sizeof info);
    return sentWhole(::sendmsg(fd, &message, 0), length);
}

} // namespace

Exchange::Exchange(ExchangeKind kind, QObject* parent) : QObject(parent), kind_(kind) {}

Exchange::~Exchange() {
    stop();
}

ExchangeResult Exchange::start(const ExchangeRequest& request) {
    if (isRunning())
        stop();
    asked_.clear();
    datagrams_ = 0;
    reachedBound_ = false;
    copiesSent_ = 0;
    dropped_ = 0;
    drops_.assign(1, 0);
    joinsOverLimit_ = 0;
    deadline_ = Clock::now() + std::chrono::microseconds(request.limitUs);
    timeoutUs_ = request.timeoutUs;

    // inet_aton rather than inet_addr: a mistyped address must not turn into a broadcast.
    in_addr destination{};
    // inet_aton stops at a NUL: "127.0.0.1\0x" must not pass for 127.0.0.1.
    if (request.address.contains('\0') ||
        ::inet_aton(request.address.constData(), &destination) == 0)
        return ExchangeResult::BadAddress;

    const QList<SendInterface> interfaces =
        keepInterfaces(sendInterfaces(), request.onlyInterfaces);
    const std::vector<SendRoute> routes = sendRoutes(kind_, destination, interfaces);
    // Asked for certain interfaces, the request must not leave where the routing sends it.
    if (!request.onlyInterfaces.isEmpty() && routes.size() == 1 && routes.front().index == 0)
        return ExchangeResult::NoInterface;

    // Non-blocking: the answers are read when the event loop reports them.
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd_ < 0)
        return ExchangeResult::SocketFailed;
    group_ = destination;
    joined_.clear();
    refusedJoins_.clear();

    auto fail = [&](ExchangeResult result) {
        release();
        return result;
    };

    if (!setIntOption(fd_, SOL_SOCKET, SO_REUSEADDR, 1))
        return fail(ExchangeResult::OptionFailed);
    if (kind_ == ExchangeKind::Broadcast) {
        if (!setIntOption(fd_, SOL_SOCKET, SO_BROADCAST, 1))
            return fail(ExchangeResult::OptionFailed);
    } else {
        // With "any interface" the system needs a route for the group, and a link without a
        // default route has none; one membership per interface needs no route.
        if (join(joinIndexes(routes), interfaces) == 0)
            return fail(ExchangeResult::JoinFailed);
        if (!setIntOption(fd_, IPPROTO_IP, IP_MULTICAST_LOOP, 0))
            return fail(ExchangeResult::OptionFailed);
    }
    // The window's callers pass the microseconds part of a receive time-out; a second or more
    // is no such part and is refused.
    if (request.timeoutUs >= request.waitBelowUs)
        return fail(ExchangeResult::OptionFailed);
    // Names the interface each answer came in on.
    if (!setIntOption(fd_, IPPROTO_IP, IP_PKTINFO, 1))
        return fail(ExchangeResult::OptionFailed);
    // Best effort: the forced size needs CAP_NET_ADMIN, the plain one is capped at
    // net.core.rmem_max; a smaller buffer still works with fewer cameras, and the drops
    // counted below say when it did not.
    if (!setIntOption(fd_, SOL_SOCKET, SO_RCVBUFFORCE, request.receiveBuffer))
        setIntOption(fd_, SOL_SOCKET, SO_RCVBUF, request.receiveBuffer);
    // Every datagram then tells how many the kernel dropped for a full buffer.
    setIntOption(fd_, SOL_SOCKET, SO_RXQ_OVFL, 1);
    int granted = 0;
    socklen_t grantedLength = sizeof granted;
    ::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &granted, &grantedLength);
    const int sockets = receiveSockets(granted);
    // Only where the buffer fell short: the port is then shared among this exchange's sockets.
    if (sockets > 1)
        setIntOption(fd_, SOL_SOCKET, SO_REUSEPORT, 1);

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<uint16_t>(request.port & 0xffffu));
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return fail(ExchangeResult::BindFailed);
    drops_.assign(1, 0);
    if (sockets > 1)
        openSpread(local, sockets - 1, request.receiveBuffer);

    sockaddr_in target = local;
    target.sin_addr = destination;
    // A refused copy is not fatal: the other interfaces still get theirs, and whatever
    // answers anyway is still listed.
    copiesSent_ = sendCopies(routes, [&](const SendRoute& route) {
        if (!sendCopy(fd_, kind_, route, target, request.datagram.constData(),
                      static_cast<unsigned long>(request.datagram.size())))
            return false;
        for (const SendInterface& interface : interfaces) {
            if (route.index != 0 && interface.index == route.index)
                asked_.append(interface);
        }
        return true;
    });
    ::shutdown(fd_, SHUT_WR);

    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &Exchange::readDatagrams);
    for (Spread& socket : spread_) {
        socket.notifier = new QSocketNotifier(socket.fd, QSocketNotifier::Read, this);
        connect(socket.notifier, &QSocketNotifier::activated, this, &Exchange::readDatagrams);
    }
    wait_ = new QTimer(this);
    wait_->setSingleShot(true);
    wait_->setTimerType(Qt::PreciseTimer);
    connect(wait_, &QTimer::timeout, this, &Exchange::finish);
    restartWait();
    return ExchangeResult::Completed;
}

void Exchange::restartWait() {
    const long long remaining =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - Clock::now()).count();
    const long long waitUs = nextWaitUs(timeoutUs_, remaining);
    // Rounded up: the wait must not end before its period.
    wait_->start(static_cast<int>((waitUs + 999) / 1000));
}

void Exchange::readDatagrams() {
    const QPointer<Exchange> alive(this);
    bool ended = !drain();
    int handed = 0;
    while (!arrived_.empty()) {
        const Arrived answer = arrived_.front();
        arrived_.pop_front();
        emit datagramReceived(QString::fromLatin1(::inet_ntoa(answer.from)),
                              interfaceName(answer.interfaceIndex));
        // A receiver may have stopped or deleted the exchange.
        if (!alive || !isRunning())
            return;
        // Every few answers, so that a burst of a thousand never overflows the buffer while
        // the receivers list the first ones.
        if (++handed % kAnswersBetweenDrains == 0 && !ended)
            ended = !drain();
    }
    if (ended)
        finish();
}

void Exchange::openSpread(const sockaddr_in& local, int count, int receiveBuffer) {
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
        if (fd < 0)
            return;
        if (!setIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1) ||
            !setIntOption(fd, SOL_SOCKET, SO_REUSEPORT, 1) ||
            !setIntOption(fd, IPPROTO_IP, IP_PKTINFO, 1) ||
            ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            // Best effort: the sockets opened so far still share the answers.
            ::close(fd);
            return;
        }
        if (!setIntOption(fd, SOL_SOCKET, SO_RCVBUFFORCE, receiveBuffer))
            setIntOption(fd, SOL_SOCKET, SO_RCVBUF, receiveBuffer);
        setIntOption(fd, SOL_SOCKET, SO_RXQ_OVFL, 1);
        ::shutdown(fd, SHUT_WR);
        spread_.push_back(Spread{fd, nullptr});
        drops_.push_back(0);
    }
}

bool Exchange::drain() {
    int taken = 0;
    bool more = drainSocket(fd_, 0, &taken);
    for (size_t i = 0; more && i < spread_.size(); ++i)
        more = drainSocket(spread_[i].fd, i + 1, &taken);
    unsigned total = 0;
    for (const unsigned drops : drops_)
        total += drops;
    dropped_ = latestDropCount(dropped_, total);
    if (taken > 0)
        restartWait();
    return more;
}

bool Exchange::drainSocket(int fd, size_t index, int* taken) {
    char buffer[kAnswerBufferSize];
    while (true) {
        if (datagrams_ >= kMaxDatagrams || Clock::now() >= deadline_)
            return false;
        sockaddr_in from{};
        iovec part{buffer, sizeof buffer};
        alignas(cmsghdr) char
            control[CMSG_SPACE(sizeof(in_pktinfo)) + CMSG_SPACE(sizeof(uint32_t))] = {};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t received = ::recvmsg(fd, &message, 0);
        if (received < 0) {
            if (errno == EINTR)
                continue;
            // An error other than "nothing there" ends the collection, as a time-out would.
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        unsigned arrivedOn = 0;
        bool copy = false;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(header), sizeof info);
                arrivedOn = static_cast<unsigned>(info.ipi_ifindex);
                // Every socket of the port gets a broadcast or multicast datagram; only the
                // first one counts it. For unicast the header's destination is the local one.
                copy = index > 0 && info.ipi_addr.s_addr != info.ipi_spec_dst.s_addr;
            } else if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SO_RXQ_OVFL) {
                uint32_t drops = 0;
                std::memcpy(&drops, CMSG_DATA(header), sizeof drops);
                drops_[index] = latestDropCount(drops_[index], drops);
            }
        }
        if (copy)
            continue;
        ++datagrams_;
        ++*taken;
        // An empty datagram is no answer, but it restarts the wait as every datagram does.
        if (received > 0)
            arrived_.push_back(Arrived{from.sin_addr, arrivedOn});
    }
}

void Exchange::noteFinalDrops() {
    unsigned total = 0;
    for (size_t i = 0; i < drops_.size(); ++i) {
        const int fd = i == 0 ? fd_ : spread_[i - 1].fd;
        uint32_t memory[SK_MEMINFO_VARS] = {};
        socklen_t length = sizeof memory;
        if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, memory, &length) == 0 &&
            length >= static_cast<socklen_t>((SK_MEMINFO_DROPS + 1) * sizeof(uint32_t)))
            drops_[i] = latestDropCount(drops_[i], memory[SK_MEMINFO_DROPS]);
        total += drops_[i];
    }
    dropped_ = latestDropCount(dropped_, total);
}

void Exchange::finish() {
    if (!isRunning())
        return;
    noteFinalDrops();
    reachedBound_ = datagrams_ >= kMaxDatagrams || Clock::now() >= deadline_;
    const bool left = release();
    emit finished(left ? ExchangeResult::Completed : ExchangeResult::LeaveFailed);
}

void Exchange::stop() {
    if (isRunning())
        release();
}

bool Exchange::release() {
    // Later: either may be the one whose signal runs this.
    if (notifier_) {
        notifier_->setEnabled(false);
        notifier_->deleteLater();
        notifier_ = nullptr;
    }
    if (wait_) {
        wait_->stop();
        wait_->deleteLater();
        wait_ = nullptr;
    }
    bool left = true;
    for (unsigned index : joined_) {
        ip_mreqn membership{};
        membership.imr_multiaddr = group_;
        membership.imr_ifindex = static_cast<int>(index);
        if (::setsockopt(fd_, IPPROTO_IP, IP_DROP_MEMBERSHIP, &membership, sizeof membership) != 0)
            left = false;
    }
    joined_.clear();
    arrived_.clear();
    for (Spread& socket : spread_) {
        if (socket.notifier) {
            socket.notifier->setEnabled(false);
            socket.notifier->deleteLater();
        }
        ::close(socket.fd);
    }
    spread_.clear();
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
    return left;
}

int Exchange::join(const std::vector<unsigned>& indexes, const QList<SendInterface>& interfaces) {
    for (unsigned index : indexes) {
        ip_mreqn membership{};
        membership.imr_multiaddr = group_;
        membership.imr_ifindex = static_cast<int>(index);
        if (::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0) {
            joined_.push_back(index);
            continue;
        }
        // The system's cap on one socket's memberships; said once for all, not per link.
        if (errno == ENOBUFS && index != 0) {
            ++joinsOverLimit_;
            continue;
        }
        for (const SendInterface& interface : interfaces) {
            if (interface.index == index && index != 0)
                refusedJoins_.append(interface.name);
        }
    }
    return static_cast<int>(joined_.size());
}

QString Exchange::interfaceName(unsigned index) {
    if (index == 0)
        return QString();
    const auto known = names_.constFind(index);
    if (known != names_.cend())
        return *known;
    char name[IF_NAMESIZE] = {};
    const QString text =
        ::if_indextoname(index, name) ? QString::fromLocal8Bit(name) : QString::number(index);
    names_.insert(index, text);
    return text;
}

} // namespace discovery
