#include "discovery.h"

#include "camera_series.h"

#include <QHostAddress>
#include <QNetworkInterface>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace discovery {

// The length is passed because the array contains zero bytes and has no terminator; read as a C
// string it would end after the four letters.
QByteArray broadcastSearchRequest() {
    static const char bytes[] = {'M', 'O', '_', 'I', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 0,   4,   0,   0,   0, 4, 0, 0, 0, 0, 0, 0, 1};
    return QByteArray(bytes, sizeof bytes);
}

// Each header line ends in CR LF and an empty line closes the request. kClientId supplies 32 of
// the 112 bytes, so another length there changes the total.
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
    const std::string_view type =
        series::byExchange(kind == ExchangeKind::Broadcast ? series::Exchange::Broadcast
                                                           : series::Exchange::Multicast)
            .packageType;
    return QString::fromLatin1(type.data(), qsizetype(type.size()));
}

QString searchResultEntry(const QString& address, ExchangeKind kind) {
    return address + QStringLiteral(" | FileType = ") + packageType(kind);
}

// Reverses searchResultEntry: "A | FileType = pkg" splits at the blanks to "A" and at "=" to "
// pkg", which is trimmed to "pkg". The address must therefore contain no blank, and the entry's
// layout cannot change in one function alone.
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

QStringList ownAddressTexts() {
    QStringList texts;
    const QList<QHostAddress> addresses = QNetworkInterface::allAddresses();
    for (const QHostAddress& address : addresses)
        texts.append(address.toString());
    return texts;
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
    }
    return "unknown";
}

int exchangeStatus(ExchangeResult result) {
    return result == ExchangeResult::Completed ? 0 : -1;
}

std::vector<SendRoute> sendRoutes(ExchangeKind kind, in_addr destination,
                                  const QList<SendInterface>& interfaces) {
    // s_addr is in network byte order. The broadcast constant is converted to match it, while
    // IN_MULTICAST expects host order, so there the address is converted instead. Kind and
    // destination must agree: a broadcast exchange aimed at a unicast address sets neither flag
    // and ends with the single default route.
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

// With a period of 500000 and 2800000 left the wait is 500000; with 200000 left it is 200000. The
// remainder is tested first, so a zero period with no time left gives 0 too.
long long nextWaitUs(unsigned timeoutUs, long long remainingUs) {
    if (remainingUs <= 0)
        return 0;
    if (timeoutUs == 0)
        return remainingUs;
    return timeoutUs < remainingUs ? static_cast<long long>(timeoutUs) : remainingUs;
}

namespace {

// Closes the socket on every return path.
class SocketHolder {
public:
    SocketHolder() : fd_(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)) {}
    ~SocketHolder() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    SocketHolder(const SocketHolder&) = delete;
    SocketHolder& operator=(const SocketHolder&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

bool setIntOption(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

bool setReceiveTimeout(int fd, long long us) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(us / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

using Clock = std::chrono::steady_clock;

void collectAnswers(int fd, unsigned timeoutUs, Clock::time_point deadline,
                    const DatagramHandler& onDatagram) {
    char buffer[kAnswerBufferSize];
    long long currentWait = timeoutUs;
    for (int count = 0; count < kMaxDatagrams; ++count) {
        const long long remaining =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        const long long wait = nextWaitUs(timeoutUs, remaining);
        if (wait <= 0)
            return;
        if (wait != currentWait) {
            if (!setReceiveTimeout(fd, wait))
                return;
            currentWait = wait;
        }
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t received = ::recvfrom(fd, buffer, sizeof buffer, 0,
                                            reinterpret_cast<sockaddr*>(&from), &fromLength);
        // A time-out or an error ends the collection; an empty datagram is no answer.
        if (received < 0)
            return;
        if (received == 0)
            continue;
        onDatagram(QString::fromLatin1(::inet_ntoa(from.sin_addr)));
    }
}

// Sends one copy of the request out of the route's interface; a refusal is not fatal, the
// other interfaces still get theirs.
void sendCopy(int fd, ExchangeKind kind, const SendRoute& route, const sockaddr_in& target,
              const char* data, unsigned long length) {
    if (route.index == 0) {
        ::sendto(fd, data, length, 0, reinterpret_cast<const sockaddr*>(&target), sizeof target);
        return;
    }
    if (kind == ExchangeKind::Multicast) {
        ip_mreqn outgoing{};
        outgoing.imr_address = route.address;
        outgoing.imr_ifindex = static_cast<int>(route.index);
        if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing) != 0)
            return;
        ::sendto(fd, data, length, 0, reinterpret_cast<const sockaddr*>(&target), sizeof target);
        return;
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
    ::sendmsg(fd, &message, 0);
}

} // namespace

ExchangeResult runExchange(ExchangeKind kind, const ExchangeRequest& request,
                           const DatagramHandler& onDatagram) {
    const Clock::time_point deadline = Clock::now() + std::chrono::microseconds(request.limitUs);

    // inet_aton rather than inet_addr: a mistyped address must not turn into a broadcast.
    in_addr destination{};
    if (request.ipAddress == nullptr || ::inet_aton(request.ipAddress, &destination) == 0)
        return ExchangeResult::BadAddress;

    SocketHolder socket;
    const int fd = socket.fd();
    if (fd < 0)
        return ExchangeResult::SocketFailed;

    ip_mreq membership{};
    membership.imr_multiaddr = destination;
    membership.imr_interface.s_addr = htonl(INADDR_ANY);
    bool joined = false;

    auto fail = [&](ExchangeResult result) {
        if (joined)
            ::setsockopt(fd, IPPROTO_IP, IP_DROP_MEMBERSHIP, &membership, sizeof membership);
        ::shutdown(fd, SHUT_RDWR);
        return result;
    };

    if (!setIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1))
        return fail(ExchangeResult::OptionFailed);
    if (kind == ExchangeKind::Broadcast) {
        if (!setIntOption(fd, SOL_SOCKET, SO_BROADCAST, 1))
            return fail(ExchangeResult::OptionFailed);
    } else {
        if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0)
            return fail(ExchangeResult::JoinFailed);
        joined = true;
        if (!setIntOption(fd, IPPROTO_IP, IP_MULTICAST_LOOP, 0))
            return fail(ExchangeResult::OptionFailed);
    }
    // A second or more cannot be written as the microseconds part of the time-out.
    if (request.timeoutUs >= 1000000 || !setReceiveTimeout(fd, request.timeoutUs))
        return fail(ExchangeResult::OptionFailed);
    // Best effort: the kernel caps the size at net.core.rmem_max, and a smaller buffer
    // still works with fewer cameras.
    setIntOption(fd, SOL_SOCKET, SO_RCVBUF, kSocketReceiveBuffer);

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<uint16_t>(request.port & 0xffffu));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return fail(ExchangeResult::BindFailed);

    sockaddr_in target = local;
    target.sin_addr = destination;
    // A failed send is not fatal: whatever answers anyway is still listed.
    for (const SendRoute& route : sendRoutes(kind, destination, sendInterfaces()))
        sendCopy(fd, kind, route, target, request.data, request.length);
    ::shutdown(fd, SHUT_WR);

    collectAnswers(fd, request.timeoutUs, deadline, onDatagram);

    if (joined) {
        joined = false;
        if (::setsockopt(fd, IPPROTO_IP, IP_DROP_MEMBERSHIP, &membership, sizeof membership) != 0)
            return fail(ExchangeResult::LeaveFailed);
    }
    ::shutdown(fd, SHUT_RD);
    return ExchangeResult::Completed;
}

} // namespace discovery
