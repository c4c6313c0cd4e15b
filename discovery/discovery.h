#pragma once
// Camera search: request datagrams, result entries and the two UDP exchanges.

#include "camera_series.h"
#include "interfaces.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <deque>
#include <functional>
#include <netinet/in.h>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace discovery {

// Sent unchanged in every multicast request; HD cameras echo it but do not check it.
inline constexpr char kClientId[] = "TarnwickLinuxWebUiSearchClientId";

inline constexpr char kBroadcastAddress[] = "255.255.255.255";
inline constexpr unsigned kBroadcastPort = 10000;
inline constexpr char kMulticastGroup[] = "239.255.250.150";
inline constexpr unsigned kMulticastPort = 8002;
inline constexpr unsigned kWaitPeriodUs = 500000;

// Steady traffic to the port would otherwise keep an exchange running for ever.
inline constexpr long long kExchangeLimitUs = 3000000;
// A hard cap on the datagrams one exchange handles, in case a peer floods the port.
inline constexpr int kMaxDatagrams = 100000;
// Answers handed on between two looks at the socket's queue.
inline constexpr int kAnswersBetweenDrains = 8;
// Answers land here and are never read; longer ones are cut.
inline constexpr int kAnswerBufferSize = 1024;
// 250 cameras answering at once overflow the default socket buffer; the kernel caps a plain
// request at net.core.rmem_max, a forced one (CAP_NET_ADMIN) is taken as asked.
inline constexpr int kSocketReceiveBuffer = 4 * 1024 * 1024;
// The receive capacity a search wants: what the forced buffer gives root. A process that gets
// less per socket spreads the answers over up to kMaxReceiveSockets sockets on one port.
inline constexpr long long kWantedReceiveCapacity = 2LL * kSocketReceiveBuffer;
inline constexpr int kMaxReceiveSockets = 8;
// Linux's default of net.ipv4.igmp_max_memberships, the groups one socket may join.
inline constexpr int kDefaultMembershipLimit = 20;

// The 27-byte request of the VGA series, sent to the limited broadcast address.
QByteArray broadcastSearchRequest();
// The 112-byte request of the HD series, sent to the multicast group.
QByteArray multicastSearchRequest();

// Which search: the series table says which camera series each one finds.
using ExchangeKind = series::Exchange;

// "bin" for answers to the broadcast exchange, "pkg" for the multicast one: the package type of
// the series the exchange finds.
QString packageType(ExchangeKind kind);

// One line of the search list: the sender's address and the package type.
QString searchResultEntry(const QString& address, ExchangeKind kind);

// An entry's text taken apart, as a user copies it out of the list: the text before the first
// blank, and the text after the first "=" (up to the next one), trimmed. The dialog itself takes
// the camera stored with the entry.
struct EntryChoice {
    QString address;
    QString fileType;
};
EntryChoice splitSearchResultEntry(const QString& entry);

// What the window does with one received datagram.
struct DatagramOutcome {
    bool bareAddressLine = false; // broadcast only, written before the own-address test
    bool accepted = false;        // false for the machine's own datagrams
    QString entry;                // the search list line when accepted
};
DatagramOutcome classifyDatagram(ExchangeKind kind, const QString& sender,
                                 const QStringList& ownAddresses);

enum class ExchangeResult {
    Completed,
    BadAddress,
    SocketFailed,
    OptionFailed,
    JoinFailed,
    BindFailed,
    LeaveFailed,
    NoInterface,
};
const char* exchangeResultText(ExchangeResult result);
// The slots' result: 0 for a completed exchange, -1 for every failure.
int exchangeStatus(ExchangeResult result);

// The receive time-out for the next wait: the wait period, shortened to what is left of
// the exchange's total bound; 0 when nothing is left. A zero wait period would mean an
// endless wait to the socket, so it stands for "the rest of the bound".
long long nextWaitUs(unsigned timeoutUs, long long remainingUs);

// The addresses no answer can come from on an interface: the network and broadcast address of
// each of its subnets, for prefixes up to /30 (a /31 or /32 has neither), host byte order.
QList<quint32> reservedSources(const std::vector<InterfaceAddress>& addresses,
                               const QString& interfaceName);

// Whether an answer from source (host byte order) is passed over: 0.0.0.0, a multicast
// address, the limited broadcast, or one of the receiving interface's reserved addresses.
// A camera on another subnet is none of these and stays listed.
bool sourcePassedOver(quint32 source, const QList<quint32>& reserved);

// How many sockets share an exchange's port (SO_REUSEPORT spreads unicast answers over them
// by their sender) when the kernel granted each this receive buffer: enough to hold the wanted
// capacity, at least one, at most kMaxReceiveSockets.
int receiveSockets(int granted, long long wanted = kWantedReceiveCapacity);

// The most drops that SO_RXQ_OVFL or SO_MEMINFO told; the kernel's counter only grows.
unsigned latestDropCount(unsigned known, unsigned told);

// One copy of an exchange's request: out of the interface with this index, or, with index 0,
// wherever the system's routing sends it.
struct SendRoute {
    unsigned index = 0;
    in_addr address{}; // the interface's address, the copy's source
};

// The copies of one exchange's request: the limited broadcast once out of every interface
// that can broadcast, a group once out of every interface that can multicast. Any other
// destination, or no such interface, gives one copy that the routing sends.
std::vector<SendRoute> sendRoutes(ExchangeKind kind, in_addr destination,
                                  const QList<SendInterface>& interfaces);

// How one copy of the request leaves along its route; true when the system took it.
using CopySender = std::function<bool(const SendRoute& route)>;

// Hands every route to send in order, also after a copy was refused; the number taken.
int sendCopies(const std::vector<SendRoute>& routes, const CopySender& send);

// The request, the destination and the waits of one exchange.
struct ExchangeRequest {
    QByteArray datagram; // the request, sent once along each route
    QByteArray address;  // dotted-decimal destination; for multicast also the group joined
    unsigned port = 0;   // only the low 16 bits count
    unsigned timeoutUs = kWaitPeriodUs; // the wait period; must be below waitBelowUs
    long long limitUs = kExchangeLimitUs;
    // The window's wait period is the microseconds part of a receive time-out, so below a
    // second; the command-line search allows longer ones.
    unsigned long long waitBelowUs = 1000000;
    // Send only out of the interfaces of these names; empty: every interface.
    QStringList onlyInterfaces;
    // The socket's receive buffer in bytes, as asked of the kernel (which doubles it).
    int receiveBuffer = kSocketReceiveBuffer;
    // In a search plan: false leaves this exchange out.
    bool enabled = true;
};

// The group memberships of a multicast exchange: one per interface that gets a copy of the
// request, by index, so that a link without a default route still joins; index 0 lets the
// system pick, as for a copy that the routing sends.
std::vector<unsigned> joinIndexes(const std::vector<SendRoute>& routes);

// The interfaces that remain when only those of the given names are wanted (all for none).
QList<SendInterface> keepInterfaces(const QList<SendInterface>& interfaces,
                                    const QStringList& names);

// One exchange on the event loop of its thread, which it never blocks. start() sends the
// request along every route of sendRoutes and returns; every datagram that reaches the port
// afterwards is handed on by datagramReceived, until one wait period passes without a
// datagram or the total bound is reached: then the exchange closes its socket, leaves the
// group and emits finished. A datagram of zero length restarts the wait and is passed over.
// A receiver of its signals ends it with stop() and deletes it later, never within them.
class Exchange : public QObject {
    Q_OBJECT

public:
    explicit Exchange(ExchangeKind kind, QObject* parent = nullptr);
    // As stop(): a running exchange ends without finished.
    ~Exchange() override;

    // Makes, sets up and binds the socket and sends the request. Any other result than
    // Completed comes before anything is sent, and no signal follows it.
    ExchangeResult start(const ExchangeRequest& request);
    // Ends a running exchange at once, without finished: group left, socket closed, and no
    // datagram handed on any more.
    void stop();
    bool isRunning() const { return fd_ >= 0; }
    ExchangeKind kind() const { return kind_; }
    // The interfaces that got a copy of the request; empty when the routing chose the way.
    const QList<SendInterface>& askedInterfaces() const { return asked_; }
    // How many copies of the request the system took in the latest start.
    int copiesSent() const { return copiesSent_; }
    // Whether the latest run ended at its total bound or datagram cap, not after a quiet wait.
    bool reachedBound() const { return reachedBound_; }
    // The interfaces whose group membership the system refused; the others still search.
    // Those refused for the system's limit of memberships are only counted.
    const QStringList& refusedJoins() const { return refusedJoins_; }
    int joinsOverLimit() const { return joinsOverLimit_; }
    // The sockets that receive the answers while it runs: 1, or more where the buffer fell short.
    int receivingSockets() const { return isRunning() ? 1 + static_cast<int>(spread_.size()) : 0; }
    // The answers the kernel dropped in the latest run because the receive buffer was full.
    unsigned dropped() const { return dropped_; }

signals:
    // The sender's dotted-decimal address, and the name of the interface it came in on
    // (empty where the system did not say).
    void datagramReceived(const QString& sender, const QString& interfaceName);
    // Completed, or LeaveFailed when the group could not be left; the socket is closed.
    void finished(discovery::ExchangeResult result);

private:
    struct Arrived {
        in_addr from;
        unsigned interfaceIndex;
    };
    // Hands on what arrived, taking the socket's queue off again every few answers, so that
    // the kernel's buffer never waits for the receivers' work.
    void readDatagrams();
    // Takes every datagram queued off the sockets; false when the collection must end.
    bool drain();
    bool drainSocket(int fd, size_t index, int* taken);
    // The sockets beside the first one on its port, for the answers of more cameras than the
    // first one's buffer holds; they only receive.
    void openSpread(const sockaddr_in& local, int count, int receiveBuffer);
    void restartWait();
    // Takes the drop counter from SO_MEMINFO, for drops after the last datagram read.
    void noteFinalDrops();
    void finish();
    // Leaves every group joined and closes the socket; false when a leave failed.
    bool release();
    // Joins the group once per index; the number of memberships taken.
    int join(const std::vector<unsigned>& indexes, const QList<SendInterface>& interfaces);
    QString interfaceName(unsigned index);

    ExchangeKind kind_;
    int fd_ = -1;
    std::vector<unsigned> joined_;
    QStringList refusedJoins_;
    int joinsOverLimit_ = 0;
    unsigned dropped_ = 0;
    std::deque<Arrived> arrived_;
    struct Spread {
        int fd = -1;
        QSocketNotifier* notifier = nullptr;
    };
    std::vector<Spread> spread_;
    // The kernel's drop counter of each socket, the first one's first.
    std::vector<unsigned> drops_;
    QHash<unsigned, QString> names_;
    in_addr group_{};
    unsigned timeoutUs_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    int datagrams_ = 0;
    bool reachedBound_ = false;
    int copiesSent_ = 0;
    QList<SendInterface> asked_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* wait_ = nullptr;
};

} // namespace discovery
