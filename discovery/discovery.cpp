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
    // Best effort: the kernel caps the size at net.core.rmem_max, and a smaller buffer
    // still works with fewer cameras.
    setIntOption(fd_, SOL_SOCKET, SO_RCVBUF, kSocketReceiveBuffer);

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<uint16_t>(request.port & 0xffffu));
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return fail(ExchangeResult::BindFailed);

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
    char buffer[kAnswerBufferSize];
    for (int turn = 0; turn < kDatagramsPerTurn; ++turn) {
        if (datagrams_ >= kMaxDatagrams || Clock::now() >= deadline_) {
            finish();
            return;
        }
        sockaddr_in from{};
        iovec part{buffer, sizeof buffer};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t received = ::recvmsg(fd_, &message, 0);
        if (received < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return;
            // An error other than "nothing there" ends the collection, as a time-out would.
            finish();
            return;
        }
        ++datagrams_;
        // Every datagram restarts the wait; an empty one is no answer.
        restartWait();
        if (received == 0)
            continue;
        unsigned arrivedOn = 0;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(header), sizeof info);
                arrivedOn = static_cast<unsigned>(info.ipi_ifindex);
            }
        }
        emit datagramReceived(QString::fromLatin1(::inet_ntoa(from.sin_addr)),
                              interfaceName(arrivedOn));
        // A receiver may have stopped or deleted the exchange.
        if (!alive || !isRunning())
            return;
    }
}

void Exchange::finish() {
    if (!isRunning())
        return;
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
