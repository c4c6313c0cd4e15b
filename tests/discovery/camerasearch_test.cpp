// The whole search on loop-back, without root: responders on 127.0.0.x answer the requests
// that the plan sends to them. Only unicast destinations here: a unit test never broadcasts,
// and no reverse look-ups, which would ask the machine's resolver.
#include "camerasearch.h"
#include "crowd_responder.h"
#include "udp_port.h"

#include <QNetworkDatagram>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <memory>
#include <vector>

using namespace discovery;

namespace {

// The responder listens here but answers from other addresses, so a found camera's address shows
// that it was read from the answer's sender and not from the request's destination.
const QHostAddress kResponder(QStringLiteral("127.0.0.2"));

// Binding to port 0 lets the system choose. The probe closes on return, so the port is only likely
// to be free when the caller binds it; 0 means that no port could be had.
quint16 freePort() {
    QUdpSocket probe;
    if (!probe.bind(QHostAddress::LocalHost, 0))
        return 0;
    return probe.localPort();
}

// Listens on 127.0.0.2 at the search's port; for each request, every answering address sends
// one datagram back to the sender, in the order given.
class Responder : public QObject {
public:
    // If one bind fails, bound stays false and the later answering sockets are not bound, so a
    // test checks bound before it starts the search.
    Responder(quint16 port, const QStringList& answerFrom) {
        // The search binds the same port number for its own socket, so the address has to be
        // shared for both to exist side by side.
        bound =
            listen.bind(kResponder, port, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
        for (const QString& address : answerFrom) {
            // A datagram carries the address its socket is bound to, so each answering address
            // needs its own socket. An address listed twice gets two sockets and so answers twice.
            auto socket = std::make_unique<QUdpSocket>();
            bound = bound && socket->bind(QHostAddress(address), 0);
            answerers.push_back(std::move(socket));
        }
        connect(&listen, &QUdpSocket::readyRead, this, [this] {
            // One readyRead can stand for several datagrams, so the queue is read until it is
            // empty.
            while (listen.hasPendingDatagrams()) {
                const QNetworkDatagram request = listen.receiveDatagram();
                requests.append(request.data());
                for (const auto& answerer : answerers)
                    answerer->writeDatagram("answer", request.senderAddress(),
                                            static_cast<quint16>(request.senderPort()));
            }
        });
    }

    bool bound = false;
    // The bytes of each request as received, so that a test can check both the content and how
    // often the search asked.
    QList<QByteArray> requests;

private:
    QUdpSocket listen;
    std::vector<std::unique_ptr<QUdpSocket>> answerers;
};

// Both exchanges go to the responder's address with a wait of 100000 microseconds, a tenth of a
// second instead of the default half, to keep the tests short. The VGA part can succeed; the HD
// part, if left enabled, adds its join failure to every search that reaches it.
SearchPlan loopbackPlan(quint16 vgaPort, quint16 hdPort) {
    SearchPlan plan;
    plan.broadcast.address = "127.0.0.2";
    plan.broadcast.port = vgaPort;
    plan.broadcast.timeoutUs = 100000;
    // No group: the HD exchange cannot join it, which is a failure the search collects.
    plan.multicast.address = "127.0.0.2";
    plan.multicast.port = hdPort;
    plan.multicast.timeoutUs = 100000;
    plan.lookUpNames = false;
    return plan;
}

QStringList addresses(const QSignalSpy& found) {
    QStringList texts;
    // cameraFound carries the index as argument 0 and the camera as argument 1.
    for (const QList<QVariant>& arguments : found)
        texts.append(arguments.at(1).value<FoundCamera>().address);
    return texts;
}

} // namespace

// QtTest runs each private slot as a test, and a slot ending in _data first fills the rows for its
// namesake. A failed QVERIFY or QCOMPARE returns from the slot, so searches and sockets are locals
// that close on the way out.
class TestCameraSearch : public QObject {
    Q_OBJECT

private slots:
    void defaultsAreTheWindowsOwn();
    void answersInOrderThenFinished();
    void stopWithinTheFirstAnswer();
    void exchangesOfThePlan_data();
    void exchangesOfThePlan();
    void failuresCollected();
    void copiesCounted_data();
    void copiesCounted();
    void endText_data();
    void endText();
    void droppedAnswersAskedAgain_data();
    void droppedAnswersAskedAgain();
    void lostAfterExchanges_data();
    void lostAfterExchanges();
    void receiveBufferFromTheEnvironment_data();
    void receiveBufferFromTheEnvironment();
    void joinLimitInOneLine();
};

void TestCameraSearch::defaultsAreTheWindowsOwn() {
    // Nothing is sent here. The other tests replace the addresses, ports and timeouts, so the
    // values a plan starts with are compared on their own.
    const SearchPlan plan;
    QCOMPARE(plan.broadcast.datagram, broadcastSearchRequest());
    QCOMPARE(plan.broadcast.address, QByteArray("255.255.255.255"));
    QCOMPARE(plan.broadcast.port, 10000u);
    QCOMPARE(plan.broadcast.timeoutUs, 500000u);
    QCOMPARE(plan.multicast.datagram, multicastSearchRequest());
    QCOMPARE(plan.multicast.address, QByteArray("239.255.250.150"));
    QCOMPARE(plan.multicast.port, 8002u);
    QCOMPARE(plan.multicast.timeoutUs, 500000u);
    QVERIFY(plan.onlyInterfaces.isEmpty());
    QVERIFY(plan.lookUpNames);
}

void TestCameraSearch::answersInOrderThenFinished() {
    const quint16 vgaPort = freePort();
    const quint16 hdPort = freePort();
    QVERIFY(vgaPort != 0 && hdPort != 0);
    Responder responder(vgaPort, {"127.0.0.3", "127.0.0.4", "127.0.0.3"});
    QVERIFY(responder.bound);
    CameraSearch search(nullptr, loopbackPlan(vgaPort, hdPort));
    // Both signals write to one list, because two separate spies could not show that finished came
    // after the last camera.
    QStringList events;
    connect(&search, &CameraSearch::cameraFound, this, [&](int index, const FoundCamera& camera) {
        events.append(QStringLiteral("%1 %2").arg(index).arg(camera.address));
    });
    connect(&search, &CameraSearch::finished, this, [&] { events.append("finished"); });
    QSignalSpy found(&search, &CameraSearch::cameraFound);
    QSignalSpy finished(&search, &CameraSearch::finished);
    search.start();
    QVERIFY(search.isRunning());
    QVERIFY(finished.wait(5000));
    QCOMPARE(events, QStringList({"0 127.0.0.3", "1 127.0.0.4", "2 127.0.0.3", "finished"}));
    // The plan's request went to the plan's destination, once.
    QCOMPARE(responder.requests, QList<QByteArray>{broadcastSearchRequest()});
    for (const QList<QVariant>& arguments : std::as_const(found)) {
        const FoundCamera camera = arguments.at(1).value<FoundCamera>();
        QCOMPARE(camera.kind, ExchangeKind::Broadcast);
        QCOMPARE(camera.interfaceName, QStringLiteral("lo"));
        QVERIFY(camera.hostName.isEmpty());
        QCOMPARE(searchResultEntry(camera), camera.address + " | FileType = bin");
    }
    QCOMPARE(search.cameras().size(), 3);
    QCOMPARE(search.failures(), QStringList{"HD1 search: the multicast group could not be joined"});
    QCOMPARE(searchEndText(static_cast<int>(search.cameras().size()), search.failures()),
             QStringLiteral("3 cameras answered; HD1 search: the multicast group could not be "
                            "joined"));
    QVERIFY(!search.isRunning());
    // The failed HD exchange must not keep its port bound.
    QVERIFY(portFree(hdPort));
}

// Stopped from within its first camera: no further camera, no finished, no second exchange.
void TestCameraSearch::stopWithinTheFirstAnswer() {
    const quint16 vgaPort = freePort();
    const quint16 hdPort = freePort();
    Responder responder(vgaPort, {"127.0.0.3", "127.0.0.4", "127.0.0.5"});
    QVERIFY(responder.bound);
    CameraSearch search(nullptr, loopbackPlan(vgaPort, hdPort));
    QSignalSpy found(&search, &CameraSearch::cameraFound);
    QSignalSpy finished(&search, &CameraSearch::finished);
    // The connection is direct, as sender and receiver live in one thread, so stop() runs inside
    // the emission of the first camera while more answers may already be waiting. The spy was
    // connected earlier and has counted that camera by then.
    connect(&search, &CameraSearch::cameraFound, &search, &CameraSearch::stop);
    search.start();
    QTRY_COMPARE_WITH_TIMEOUT(found.count(), 1, 5000);
    QVERIFY(!search.isRunning());
    // The search's socket is closed at once: a late answer finds nobody.
    for (const Exchange* exchange : search.findChildren<Exchange*>())
        QVERIFY(!exchange->isRunning());
    QUdpSocket late;
    QVERIFY(late.bind(QHostAddress(QStringLiteral("127.0.0.6")), 0));
    QCOMPARE(late.writeDatagram("answer", QHostAddress::LocalHost, vgaPort), qint64(6));
    // Twice the plan's wait of 100 ms, so an exchange that was still running would have had time
    // to show itself.
    QTest::qWait(200);
    QCOMPARE(found.count(), 1);
    QCOMPARE(finished.count(), 0);
    // The HD exchange fails as soon as it starts, so an empty list proves that it was never begun.
    QVERIFY(search.failures().isEmpty());
    QCOMPARE(responder.requests.size(), 1);
}

void TestCameraSearch::exchangesOfThePlan_data() {
    QTest::addColumn<bool>("together");
    QTest::addColumn<bool>("multicast");
    QTest::addColumn<QStringList>("failedAtFirstCamera");
    QTest::addColumn<QStringList>("failedAtEnd");
    const QStringList hd{"HD1 search: the multicast group could not be joined"};
    // One after the other, the HD exchange starts (and fails) only after the VGA one.
    QTest::newRow("one after the other") << false << true << QStringList{} << hd;
    // Started together, the HD exchange fails before an answer can be handled, so its failure is
    // already listed when the first camera is reported.
    QTest::newRow("together") << true << true << hd << hd;
    QTest::newRow("VGA only") << false << false << QStringList{} << QStringList{};
    QTest::newRow("VGA only, together") << true << false << QStringList{} << QStringList{};
}

void TestCameraSearch::exchangesOfThePlan() {
    QFETCH(bool, together);
    QFETCH(bool, multicast);
    QFETCH(QStringList, failedAtFirstCamera);
    QFETCH(QStringList, failedAtEnd);
    const quint16 vgaPort = freePort();
    Responder responder(vgaPort, {"127.0.0.3"});
    QVERIFY(responder.bound);
    SearchPlan plan = loopbackPlan(vgaPort, freePort());
    plan.together = together;
    plan.multicast.enabled = multicast;
    CameraSearch search(nullptr, plan);
    // A placeholder that no row expects: if cameraFound never came, the comparison would fail
    // instead of passing on an empty list.
    QStringList atFirst{"no camera"};
    connect(&search, &CameraSearch::cameraFound, this, [&] { atFirst = search.failures(); });
    QSignalSpy finished(&search, &CameraSearch::finished);
    search.start();
    QVERIFY(finished.wait(5000));
    QCOMPARE(atFirst, failedAtFirstCamera);
    QCOMPARE(search.failures(), failedAtEnd);
    QCOMPARE(search.cameras().size(), 1);
    QCOMPARE(finished.count(), 1);
}

// Neither exchange can start: both failures, in order, and the search still ends.
void TestCameraSearch::failuresCollected() {
    const quint16 hdPort = freePort();
    QUdpSocket holder;
    // An exclusive bind on every IPv4 address makes the search's own bind to this port fail.
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::DontShareAddress));
    CameraSearch search(nullptr, loopbackPlan(holder.localPort(), hdPort));
    QSignalSpy found(&search, &CameraSearch::cameraFound);
    QSignalSpy finished(&search, &CameraSearch::finished);
    search.start();
    // The count is polled instead of calling wait(), which would miss a finished emitted within
    // start().
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
    QCOMPARE(found.count(), 0);
    QCOMPARE(search.failures(), QStringList({"VGA search: the socket could not be bound",
                                             "HD1 search: the multicast group could not be "
                                             "joined"}));
    QVERIFY(!search.isRunning());
    // A second start forgets them.
    holder.close();
    // The VGA port is free now but nobody listens there, so this run ends with no camera and only
    // the HD failure. Had the list not been cleared, the VGA failure would still stand first.
    search.start();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 5000);
    QCOMPARE(search.failures(), QStringList{"HD1 search: the multicast group could not be joined"});
    QVERIFY(addresses(found).isEmpty());
}

void TestCameraSearch::copiesCounted_data() {
    QTest::addColumn<bool>("vgaSends");
    QTest::addColumn<bool>("together");
    QTest::addColumn<int>("copies");
    QTest::addColumn<QStringList>("failures");
    const QString joinFailed =
        QStringLiteral("HD1 search: the multicast group could not be joined");
    const QString noCopy =
        QStringLiteral("VGA search: the system took no copy of the request (no route?)");
    // One copy although both exchanges are enabled: the HD one fails to join and adds none.
    QTest::newRow("one copy") << true << true << 1 << QStringList{joinFailed};
    // Port 0 is no destination: the system refuses the copy, and nothing leaves.
    QTest::newRow("no copy, together") << false << true << 0 << QStringList{noCopy, joinFailed};
    QTest::newRow("no copy, one after the other")
        << false << false << 0 << QStringList{noCopy, joinFailed};
}

// What the system took of the requests; an exchange that sent nothing ends at once, named as
// a failure, instead of waiting for answers that cannot come.
void TestCameraSearch::copiesCounted() {
    QFETCH(bool, vgaSends);
    QFETCH(bool, together);
    QFETCH(int, copies);
    QFETCH(QStringList, failures);
    const quint16 vgaPort = vgaSends ? freePort() : 0;
    SearchPlan plan = loopbackPlan(vgaPort, freePort());
    plan.together = together;
    CameraSearch search(nullptr, plan);
    QSignalSpy finished(&search, &CameraSearch::finished);
    search.start();
    QCOMPARE(search.copiesSent(), copies);
    // With nothing sent, the search is over within start().
    QCOMPARE(finished.count(), copies == 0 ? 1 : 0);
    // The count is looked at first because wait() sees only signals emitted during the call, and
    // with no copy sent finished has already come.
    QVERIFY(finished.count() == 1 || finished.wait(5000));
    QCOMPARE(search.copiesSent(), copies);
    QCOMPARE(search.failures(), failures);
    QCOMPARE(search.lookUpsRunning(), 0);
    // A second start counts anew.
    search.start();
    // Adding to the old count would give 2 in the first row instead of 1. The run is then stopped
    // without waiting for its end.
    QCOMPARE(search.copiesSent(), copies);
    search.stop();
}

void TestCameraSearch::endText_data() {
    QTest::addColumn<int>("entries");
    QTest::addColumn<QStringList>("failures");
    QTest::addColumn<QString>("text");
    // The rows cover the wording for no camera and for one; the plural is checked in
    // answersInOrderThenFinished. Failures follow in list order, each after "; ".
    QTest::newRow("none, nothing failed") << 0 << QStringList{} << "No camera answered";
    QTest::newRow("one, HD failed")
        << 1 << QStringList{"HD1 search: the multicast group could not be joined"}
        << "1 camera answered; HD1 search: the multicast group could not be joined";
    QTest::newRow("none, both failed") << 0 << QStringList{"VGA search: a", "HD1 search: b"}
                                       << "No camera answered; VGA search: a; HD1 search: b";
}

void TestCameraSearch::endText() {
    QFETCH(int, entries);
    QFETCH(QStringList, failures);
    QFETCH(QString, text);
    QCOMPARE(searchEndText(entries, failures), text);
}

using Answers = QList<CrowdResponder::Answer>;
// QFETCH and addColumn keep values in the meta-type system, so these types have to be declared to
// it.
Q_DECLARE_METATYPE(Answers)
Q_DECLARE_METATYPE(discovery::LostAnswers)

void TestCameraSearch::droppedAnswersAskedAgain_data() {
    using Answer = CrowdResponder::Answer;
    QTest::addColumn<int>("receiveBuffer");
    QTest::addColumn<Answers>("answers");
    QTest::addColumn<int>("requests");
    QTest::addColumn<LostAnswers>("lost");
    QTest::newRow("room for all") << kSocketReceiveBuffer << Answers{Answer::AllAtOnce} << 1
                                  << LostAnswers::None;
    // The list holds one way of answering for each request: here a burst that overflows the
    // 4096-byte buffer, then answers spread out so that it can keep up. Both small-buffer rows
    // expect 2 requests, so even a second loss brings no third.
    QTest::newRow("dropped, then all heard")
        << 4096 << Answers{Answer::AllAtOnce, Answer::Paced} << 2 << LostAnswers::AskedAgain;
    QTest::newRow("dropped twice")
        << 4096 << Answers{Answer::AllAtOnce, Answer::AllAtOnce} << 2 << LostAnswers::LostAgain;
}

// 150 cameras answer at once into a receive buffer of a few datagrams: the kernel's drops are
// counted, the request goes out once more, and its answers are merged, each camera once.
void TestCameraSearch::droppedAnswersAskedAgain() {
    QFETCH(int, receiveBuffer);
    QFETCH(Answers, answers);
    QFETCH(int, requests);
    QFETCH(LostAnswers, lost);
    constexpr int kCameras = 150;
    // Port 0 lets the system choose, and port() then tells the plan where to send.
    CrowdResponder crowd(0, kCameras, answers);
    QVERIFY(crowd.bound);
    SearchPlan plan = loopbackPlan(crowd.port(), freePort());
    // With the HD exchange off, the requests, the losses and the empty failure list belong to the
    // VGA exchange alone.
    plan.multicast.enabled = false;
    plan.receiveBuffer = receiveBuffer;
    CameraSearch search(nullptr, plan);
    QSignalSpy finished(&search, &CameraSearch::finished);
    search.start();
    QVERIFY(finished.count() > 0 || finished.wait(10000));
    QCOMPARE(search.failures(), QStringList());
    QCOMPARE(crowd.requests, requests);
    QCOMPARE(search.lostAnswers(), lost);
    QStringList listed;
    for (const FoundCamera& camera : search.cameras())
        listed.append(camera.address);
    // Cameras heard in both rounds would be listed twice without the merge, and the set would then
    // be smaller than the list.
    const QSet<QString> distinct(listed.cbegin(), listed.cend());
    QCOMPARE(distinct.size(), listed.size());
    // After a second loss the number heard depends on timing, so the test asks only that some of
    // the 150 are missing.
    if (lost != LostAnswers::LostAgain)
        QCOMPARE(listed.size(), kCameras);
    else
        QVERIFY2(listed.size() < kCameras, qPrintable(QString::number(listed.size())));
    QVERIFY(search.failures().isEmpty());
}

void TestCameraSearch::lostAfterExchanges_data() {
    QTest::addColumn<LostAnswers>("before");
    QTest::addColumn<uint>("dropped");
    QTest::addColumn<bool>("secondRequest");
    QTest::addColumn<bool>("again");
    QTest::addColumn<LostAnswers>("after");
    // The request is repeated only after a drop on a first request: 3 dropped there gives again
    // and AskedAgain. A clean second request keeps AskedAgain and does not return to None, while
    // one more drop turns it into LostAgain.
    QTest::newRow("nothing dropped")
        << LostAnswers::None << 0u << false << false << LostAnswers::None;
    QTest::newRow("first request dropped")
        << LostAnswers::None << 3u << false << true << LostAnswers::AskedAgain;
    QTest::newRow("second request clean")
        << LostAnswers::AskedAgain << 0u << true << false << LostAnswers::AskedAgain;
    QTest::newRow("second request dropped")
        << LostAnswers::AskedAgain << 1u << true << false << LostAnswers::LostAgain;
    // The other series' first request does not undo what one series lost twice.
    QTest::newRow("other series dropped after a loss")
        << LostAnswers::LostAgain << 5u << false << true << LostAnswers::LostAgain;
}

void TestCameraSearch::lostAfterExchanges() {
    QFETCH(LostAnswers, before);
    QFETCH(uint, dropped);
    QFETCH(bool, secondRequest);
    QFETCH(bool, again);
    QFETCH(LostAnswers, after);
    QCOMPARE(askAgain(dropped, secondRequest), again);
    QCOMPARE(lostAfterExchange(before, dropped, secondRequest), after);
    // The text is empty for None and for no other state, so it can be tested for emptiness to
    // decide whether there is anything to show.
    QCOMPARE(lostAnswersText(after).isEmpty(), after == LostAnswers::None);
    QCOMPARE(lostAnswersText(LostAnswers::AskedAgain),
             QStringLiteral("some answers were lost: the receive buffer was full; asked again"));
    QVERIFY(lostAnswersText(LostAnswers::LostAgain)
                .startsWith(lostAnswersText(LostAnswers::AskedAgain)));
}

void TestCameraSearch::receiveBufferFromTheEnvironment_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("bytes");
    // The bounds of 4096 and 67108864 bytes are themselves accepted. A value outside them is not
    // moved to the nearest bound: "4095" gives the default, just like an unset variable or a word.
    QTest::newRow("unset") << QByteArray() << kSocketReceiveBuffer;
    QTest::newRow("Debian's rmem_max") << QByteArray("212992") << 212992;
    QTest::newRow("smallest") << QByteArray("4096") << 4096;
    QTest::newRow("below") << QByteArray("4095") << kSocketReceiveBuffer;
    QTest::newRow("largest") << QByteArray("67108864") << 67108864;
    QTest::newRow("above") << QByteArray("67108865") << kSocketReceiveBuffer;
    QTest::newRow("a word") << QByteArray("large") << kSocketReceiveBuffer;
    QTest::newRow("negative") << QByteArray("-212992") << kSocketReceiveBuffer;
    // Too large for 64 bits, so the conversion itself has to report failure; a wrapped number
    // might land inside the bounds.
    QTest::newRow("overflowing") << QByteArray("99999999999999999999") << kSocketReceiveBuffer;
}

void TestCameraSearch::receiveBufferFromTheEnvironment() {
    QFETCH(QByteArray, value);
    QFETCH(int, bytes);
    QCOMPARE(receiveBufferSetting(value), bytes);
}

void TestCameraSearch::joinLimitInOneLine() {
    // One line stands for all the interfaces that could not join, and each of the two numbers
    // picks its own singular or plural.
    QCOMPARE(joinLimitText(ExchangeKind::Multicast, 681, 20),
             QStringLiteral("HD1 search: the multicast group could not be joined on 681 "
                            "interfaces: the system's limit is 20 memberships"));
    QCOMPARE(joinLimitText(ExchangeKind::Multicast, 1, 1),
             QStringLiteral("HD1 search: the multicast group could not be joined on 1 "
                            "interface: the system's limit is 1 membership"));
}

// Runs the tests under a QCoreApplication: the sockets and timers need its event loop, but no
// display. The .moc file is included below because a class with Q_OBJECT is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TestCameraSearch)
#include "camerasearch_test.moc"
