#pragma once
// One camera search: the broadcast exchange, then the multicast exchange, both on the event
// loop, each accepted answer handed out as a value as it arrives. Needs Qt Core and Network
// only, so that the command-line search can run it too.

#include "discovery.h"
#include "hostnames.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace discovery {

// One accepted answer.
struct FoundCamera {
    QString address;                             // dotted-decimal, as the entry shows it
    ExchangeKind kind = ExchangeKind::Broadcast; // the series, through the series table
    QString interfaceName; // the interface the answer came in on; empty where unknown
    QString hostName;      // from the reverse lookup; empty until (and unless) it found one
};

// The entry of the search list for a camera: its address and its package type.
QString searchResultEntry(const FoundCamera& camera);

// A reverse lookup's answer counts as a name only when it is not the address given back.
QString foundHostName(const QString& address, const QString& lookedUp, bool failed);

// The window's own: the 27 bytes to 255.255.255.255:10000, the 112 to 239.255.250.150:8002.
ExchangeRequest defaultRequest(ExchangeKind kind);

// The receive buffer a search asks for: kSocketReceiveBuffer, or the bytes that
// IPCAMERA_SEARCH_RECEIVE_BUFFER names (4096 to 67108864; anything else is ignored), so that
// a benchmark can stand for a user without the right to force a larger buffer.
int receiveBufferSetting();
int receiveBufferSetting(const QByteArray& value);

struct SearchPlan {
    ExchangeRequest broadcast = defaultRequest(ExchangeKind::Broadcast);
    ExchangeRequest multicast = defaultRequest(ExchangeKind::Multicast);
    // Send only out of these interfaces, for both exchanges; empty: every interface.
    QStringList onlyInterfaces;
    // Reverse look-ups of the cameras' names.
    bool lookUpNames = true;
    // Both exchanges at once, for one wait period in all; the window runs them one after the
    // other, so that its list shows the broadcast answers first.
    bool together = false;
    // Each exchange's socket receive buffer, in bytes as asked of the kernel.
    int receiveBuffer = receiveBufferSetting();
};

// Whether the kernel dropped answers for a full receive buffer, and what came of it.
enum class LostAnswers {
    None,
    AskedAgain, // the request went out once more, and that time nothing was dropped
    LostAgain,  // the second request's answers were dropped too
};

// Whether an exchange whose answers were dropped is asked once more: only its first request.
bool askAgain(unsigned dropped, bool secondRequest);

// What the latest exchange adds to what the search has lost so far.
LostAnswers lostAfterExchange(LostAnswers before, unsigned dropped, bool secondRequest);

// "some answers were lost: the receive buffer was full; asked again"; empty for None.
QString lostAnswersText(LostAnswers lost);

// The groups one socket may join: net.ipv4.igmp_max_memberships, or Linux's default.
int membershipLimit();

// "HD1 search: the multicast group could not be joined on 3 interfaces: the system's limit
// is 20 memberships", one line however many links were over the limit.
QString joinLimitText(ExchangeKind kind, int refused, int limit);

// The line under the list at the end: "3 cameras answered", counting the entries as listed.
QString searchEndText(int entries);

// The end line with what failed after it: "1 camera answered; HD1 search: the multicast
// group could not be joined". A failed exchange is said also when the other found cameras.
QString searchEndText(int entries, const QStringList& failures);

// "a", "a and b", "a, b and c".
QString listedText(const QStringList& items);

// The sentences that say why no camera may have answered: what failed, the interfaces asked
// (as the caller names them; empty when none was up) and the ports a firewall must let the
// answers in to. The dialog and ipcamera-find both say it this way.
QStringList noAnswerSentences(const QStringList& failures, const QString& askedText,
                              const QList<unsigned>& ports);

// Why no camera may have answered: the interfaces asked (at most a few named), what failed,
// and the ports a firewall must let the answers in to.
QString noAnswerText(const QStringList& askedInterfaces, const QStringList& failures);

// "eth0 (198.18.0.1)", as the no-answer text names an interface.
QString interfaceText(const SendInterface& interface);

// "VGA search: the socket could not be bound", for an exchange that did not complete.
QString exchangeFailureText(ExchangeKind kind, ExchangeResult result);

// "HD1 search: the multicast group could not be joined on eth1", for a refused membership
// while the other interfaces still searched.
QString refusedJoinText(ExchangeKind kind, const QString& interfaceName);

// "VGA search: the system took no copy of the request (no route?)", for an exchange that
// started but could send its request nowhere.
QString noCopySentText(ExchangeKind kind);

using FoundHandler = std::function<void(const FoundCamera& camera)>;
// +1 as a reverse look-up starts, -1 once it has ended, with a name or without.
using LookUpCounter = std::function<void(int change)>;

// Starts one exchange that writes the search's debug lines and hands each accepted answer to
// found, with the machine's own addresses taken once for the whole exchange; named gets the
// camera again once its reverse lookup found a name (without named, nothing is looked up,
// and no host-name line is written); lookUps, where given, counts the look-ups running. Null,
// with *result set, when it could not start; otherwise it is a child of parent, which also
// outlives it for the late names, and runs until it emits finished.
Exchange* startSearchExchange(ExchangeKind kind, const ExchangeRequest& request, QObject* parent,
                              ExchangeResult* result, const FoundHandler& found,
                              const FoundHandler& named, const LookUpCounter& lookUps = {});

class CameraSearch : public QObject {
    Q_OBJECT

public:
    explicit CameraSearch(QObject* parent = nullptr, const SearchPlan& plan = SearchPlan());
    // As stop().
    ~CameraSearch() override;

    void setPlan(const SearchPlan& plan) { plan_ = plan; }
    const SearchPlan& plan() const { return plan_; }

    // Forgets the latest search's cameras and starts the broadcast exchange; the multicast
    // exchange follows when it has ended (or starts with it, with the plan's together), and
    // finished when both have ended. Where neither can start, finished comes within start().
    // An exchange whose request the system took no copy of ends at once, as a failure.
    void start();
    // Ends a running search at once, without finished: sockets closed, group left, and no
    // camera handed out any more (late host names included).
    void stop();
    bool isRunning() const { return running_; }

    // Of the latest search: the cameras in the order found, the interfaces either exchange
    // sent through, and what failed.
    const QList<FoundCamera>& cameras() const { return cameras_; }
    const QStringList& askedInterfaces() const { return asked_; }
    const QStringList& failures() const { return failures_; }
    // Copies of its requests that the system took, both exchanges together; 0 after a start
    // with the plan's together means that nothing was sent and nothing will be.
    int copiesSent() const { return copiesSent_; }
    // The reverse look-ups of the latest search still running; they may outlast finished.
    int lookUpsRunning() const { return names_ ? names_->running() : 0; }
    // Whether answers were dropped for a full receive buffer, and asked for again.
    LostAnswers lostAnswers() const { return lost_; }

signals:
    // index counts the cameras of this search from 0, in the order found.
    void cameraFound(int index, const discovery::FoundCamera& camera);
    // The same camera again, now with its host name.
    void hostNameFound(int index, const discovery::FoundCamera& camera);
    void finished();
    // The last look-up running has ended (each time none is left, before or after finished).
    void lookUpsEnded();

private:
    // Starts what the queue and the plan allow; finished once nothing runs or waits.
    void startNext();
    void startExchange(ExchangeKind kind);
    void noteAsked(const Exchange* exchange);
    // Lists an answer; the second request of a series lists only what the first did not.
    void listCamera(const FoundCamera& camera, bool secondRequest);
    void nameCameras(const QString& address, const QString& answer);

    SearchPlan plan_;
    QList<ExchangeKind> queue_;
    QList<QPointer<Exchange>> exchanges_;
    // Parent of the exchanges and the look-ups of one search; gone at stop().
    QPointer<QObject> round_;
    bool running_ = false;
    QList<FoundCamera> cameras_;
    QStringList asked_;
    QStringList failures_;
    int copiesSent_ = 0;
    // The latest search's look-ups, one per address, and the cameras still waiting for theirs.
    QPointer<HostNames> names_;
    QHash<QString, QList<int>> unnamed_;
    // Address, series and interface of every camera listed, for the second request's merge.
    QSet<QString> listed_;
    QList<ExchangeKind> askedAgain_;
    LostAnswers lost_ = LostAnswers::None;
};

} // namespace discovery

Q_DECLARE_METATYPE(discovery::FoundCamera)
