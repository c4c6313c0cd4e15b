// The port check before a camera's upload: one connect on the event loop, answered once.
#include "guitestsupport.h"
#include "reachability.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Checks ReachabilityCheck against real loop-back sockets, and two plain functions by table. Each
// socket test hangs a QSignalSpy on done() before it calls start(), lets the spy's wait() run the
// event loop, and then reads the answer with resultOf(). The table tests open no socket: their
// _data slots fill the rows that QFETCH reads by column name, so the names in both must agree.
class ReachabilityTest : public QObject {
    Q_OBJECT

private slots:
    void listeningPortIsReachable();
    void closedPortIsNot();
    void noAddressIsNot();
    void silentPeerEndsAtTheBound();
    void errorMapping_data();
    void errorMapping();
    void reasonTexts_data();
    void reasonTexts();
};

namespace {

// Precondition: done() has been emitted, so call this after a successful wait; at(0) on an empty
// spy is out of range.
Reachability resultOf(const QSignalSpy& done) {
    return done.at(0).at(0).value<Reachability>();
}

// The check answers once: a second answer would come within this bound.
constexpr int kNoSecondAnswerMs = 200;

} // namespace

void ReachabilityTest::listeningPortIsReachable() {
    QTcpServer server;
    // Port 0 lets the kernel choose a free port; serverPort() gives the number it chose.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    ReachabilityCheck check;
    QSignalSpy done(&check, &ReachabilityCheck::done);
    check.start(QStringLiteral("127.0.0.1"), server.serverPort());
    QVERIFY(done.wait(5000));
    QCOMPARE(done.count(), 1);
    QCOMPARE(resultOf(done), Reachability::Reachable);
    // The connection is closed again without a byte.
    QVERIFY(server.hasPendingConnections() || server.waitForNewConnection(2000));
    QTcpSocket* peer = server.nextPendingConnection();
    QVERIFY(peer);
    // The state changes when the other end closes, which the macro's event processing has to
    // notice; the empty readAll() then shows that nothing was sent before.
    QTRY_COMPARE_WITH_TIMEOUT(peer->state(), QAbstractSocket::UnconnectedState, 3000);
    QCOMPARE(peer->readAll(), QByteArray());
    QVERIFY(!done.wait(kNoSecondAnswerMs));
    QCOMPARE(done.count(), 1);
}

void ReachabilityTest::closedPortIsNot() {
    const quint16 port = closedPort();
    QVERIFY(port != 0);
    ReachabilityCheck check;
    QSignalSpy done(&check, &ReachabilityCheck::done);
    check.start(QStringLiteral("127.0.0.1"), port);
    QVERIFY(done.wait(5000));
    QCOMPARE(resultOf(done), Reachability::Refused);
    QVERIFY(!done.wait(kNoSecondAnswerMs));
    QCOMPARE(done.count(), 1);
}

void ReachabilityTest::noAddressIsNot() {
    ReachabilityCheck check;
    QSignalSpy done(&check, &ReachabilityCheck::done);
    check.start(QStringLiteral("camera.example"), 80);
    // wait() counts signals from its own start, so this also demands that the answer comes through
    // the event loop and not from inside start().
    QVERIFY(done.wait(5000));
    QCOMPARE(resultOf(done), Reachability::NotAnAddress);
}

void ReachabilityTest::silentPeerEndsAtTheBound() {
    // A listener with a backlog of 0 that never accepts: once its queue is full the kernel drops
    // the next SYN, and the connect stays unanswered as with a camera that is away.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(listener >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed port asks the kernel for a free one; getsockname() writes it back into address,
    // which the fillers then connect to.
    QVERIFY(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    QVERIFY(::listen(listener, 0) == 0);
    QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0);
    const quint16 port = ntohs(address.sin_port);
    QList<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, so that a connect() the full queue leaves unanswered returns at once
        // instead of holding the test.
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers << filler;
    }
    // Lets the fillers' handshakes fill the queue first; a check started earlier could still find
    // a place and be answered as reachable.
    QTest::qWait(50);
    ReachabilityCheck check;
    QSignalSpy done(&check, &ReachabilityCheck::done);
    QElapsedTimer clock;
    clock.start();
    check.start(QStringLiteral("127.0.0.1"), port, 300);
    QVERIFY(done.wait(5000));
    const qint64 took = clock.elapsed();
    for (int filler : fillers) {
        ::close(filler);
    }
    ::close(listener);
    // Compared after the sockets are closed, since a failing QCOMPARE returns from the function.
    QCOMPARE(resultOf(done), Reachability::NoAnswer);
    // Measured against the bound of 300 ms given to start(): 250 leaves room for a timer that
    // fires a little early, 3000 for a busy machine.
    QVERIFY2(took >= 250 && took < 3000, qPrintable(QString::number(took)));
}

void ReachabilityTest::errorMapping_data() {
    QTest::addColumn<QAbstractSocket::SocketError>("error");
    QTest::addColumn<Reachability>("result");
    QTest::newRow("refused") << QAbstractSocket::ConnectionRefusedError << Reachability::Refused;
    QTest::newRow("time-out") << QAbstractSocket::SocketTimeoutError << Reachability::NoAnswer;
    QTest::newRow("host or network unreachable")
        << QAbstractSocket::NetworkError << Reachability::NoRoute;
    QTest::newRow("closed by the peer")
        << QAbstractSocket::RemoteHostClosedError << Reachability::Failed;
    QTest::newRow("no socket left") << QAbstractSocket::SocketResourceError << Reachability::Failed;
}

void ReachabilityTest::errorMapping() {
    QFETCH(QAbstractSocket::SocketError, error);
    QFETCH(Reachability, result);
    QCOMPARE(reachabilityOf(error), result);
}

void ReachabilityTest::reasonTexts_data() {
    QTest::addColumn<Reachability>("reason");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QString>("text");
    QTest::newRow("reachable") << Reachability::Reachable << 3000 << "";
    QTest::newRow("refused") << Reachability::Refused << 3000 << "port 80 refused the connection";
    QTest::newRow("no answer") << Reachability::NoAnswer << 3000 << "no answer within 3 s";
    // The bound is printed in seconds, with a fraction when needed: 3000 gives 3 s, 300 gives 0.3
    // s.
    QTest::newRow("no answer, short bound")
        << Reachability::NoAnswer << 300 << "no answer within 0.3 s";
    QTest::newRow("no route") << Reachability::NoRoute << 3000 << "no route to the camera";
    QTest::newRow("no address") << Reachability::NotAnAddress << 3000 << "not an IP address";
    QTest::newRow("other") << Reachability::Failed << 3000 << "the connection to port 80 failed";
}

void ReachabilityTest::reasonTexts() {
    QFETCH(Reachability, reason);
    QFETCH(int, timeoutMs);
    QFETCH(QString, text);
    QCOMPARE(reachabilityText(reason, 80, timeoutMs), text);
}

QTEST_GUILESS_MAIN(ReachabilityTest)
#include "reachability_test.moc"
