// The camera search through the real window, inside the PC namespace of a test network made
// by lan.sh. Each ctest entry builds one network and names the functions that fit it; the
// hosts' addresses arrive in LAN_HOSTS, in the order lan.sh was given them.
#include "camerasearch.h"
#include "discovery.h"
#include "ipcamera.h"
#include "netns_guard.h"
#include "series_text.h"

#include <QDialog>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <functional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QStringList capturedLines;
// Lets a test look at the window at the moment a line is written.
std::function<void(const QString&)> lineHook;

void captureMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    capturedLines.append(message);
    if (lineHook)
        lineHook(message);
}

QStringList envList(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

QString host(int number) {
    return envList("LAN_HOSTS").value(number - 1);
}

QString bin(int number) {
    return host(number) + " | FileType = bin";
}

QString pkg(int number) {
    return host(number) + " | FileType = pkg";
}

QStringList itemTexts(const QListWidget* list) {
    QStringList texts;
    for (int row = 0; row < list->count(); ++row)
        texts.append(list->item(row)->text());
    return texts;
}

// Answers of different hosts within one exchange arrive in any order; the exchanges do not.
QStringList sortedWithinExchanges(QStringList entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const QString& a, const QString& b) {
        const bool aBin = a.endsWith(QLatin1String("bin"));
        const bool bBin = b.endsWith(QLatin1String("bin"));
        if (aBin != bBin)
            return aBin;
        return a < b;
    });
    return entries;
}

int countLines(const QString& line) {
    return static_cast<int>(capturedLines.count(line));
}

QByteArray hostLog(int number) {
    QFile log(qEnvironmentVariable("LAN_DIR") + QStringLiteral("/h%1.log").arg(number));
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

int witnessCount(int number) {
    QFile log(qEnvironmentVariable("LAN_DIR") + QStringLiteral("/h%1.log").arg(number));
    if (!log.open(QIODevice::ReadOnly))
        return -1;
    return static_cast<int>(log.readAll().count("datagram of"));
}

// Sends a unicast datagram to a witness; datagrams sent before it reach the witness first.
bool sendBarrier(const QString& address, quint16 port) {
    QUdpSocket socket;
    return socket.writeDatagram("barrier", QHostAddress(address), port) == 7;
}

// The witness's lines before the barrier, once the barrier has arrived; empty until then.
QStringList linesBeforeBarrier(int number, quint16 port) {
    const QString barrier = QStringLiteral(" to %1:%2: ").arg(host(number)).arg(port);
    QStringList before;
    const QStringList lines = QString::fromLatin1(hostLog(number)).split('\n');
    for (const QString& line : lines) {
        if (line.contains(barrier))
            return before;
        if (line.startsWith(QLatin1String("datagram of")))
            before.append(line);
    }
    return {};
}

// Whether a socket without address re-use can take the UDP port, that is, nobody holds it.
bool portFree(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    ::close(fd);
    return free;
}

// Whether this namespace is a member of the search group on any interface; the kernel lists
// the group as the address's bytes read as a little-endian number.
bool searchGroupJoined() {
    QFile igmp(QStringLiteral("/proc/net/igmp"));
    if (!igmp.open(QIODevice::ReadOnly))
        return false;
    return igmp.readAll().contains("96FAFFEF");
}

// The interfaces on which this namespace is a member of the search group.
QStringList searchGroupDevices() {
    QFile igmp(QStringLiteral("/proc/net/igmp"));
    if (!igmp.open(QIODevice::ReadOnly))
        return {};
    QStringList devices;
    QString device;
    for (const QByteArray& line : igmp.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (!line.startsWith('\t') && fields.size() >= 2 && fields.at(0) != "Idx")
            device = QString::fromLatin1(fields.at(1));
        else if (line.startsWith('\t') && fields.value(0) == "96FAFFEF")
            devices.append(device);
    }
    return devices;
}

bool hasDefaultRoute() {
    QFile routes(QStringLiteral("/proc/net/route"));
    if (!routes.open(QIODevice::ReadOnly))
        return true;
    for (const QByteArray& line : routes.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 7 && fields.at(1) == "00000000" && fields.at(7) == "00000000")
            return true;
    }
    return false;
}

// The most group memberships one socket may hold in this namespace; the old value.
QByteArray setMaxMemberships(const QByteArray& value) {
    QFile sysctl(QStringLiteral("/proc/sys/net/ipv4/igmp_max_memberships"));
    if (!sysctl.open(QIODevice::ReadWrite))
        return {};
    const QByteArray old = sysctl.readAll().trimmed();
    sysctl.seek(0);
    sysctl.write(value + '\n');
    return old;
}

QLabel* statusOf(const QDialog* dialog) {
    return dialog ? dialog->findChild<QLabel*>(QStringLiteral("searchStatus")) : nullptr;
}

QLabel* hintOf(const QDialog* dialog) {
    return dialog ? dialog->findChild<QLabel*>(QStringLiteral("searchHint")) : nullptr;
}

QPushButton* againOf(const QDialog* dialog) {
    return dialog ? dialog->findChild<QPushButton*>(QStringLiteral("searchAgainButton")) : nullptr;
}

// Notes whether the dialog was painted while its search ran.
class PaintWhileSearching : public QObject {
public:
    explicit PaintWhileSearching(const discovery::CameraSearch* search) : search(search) {}
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && search->isRunning())
            painted = true;
        return QObject::eventFilter(watched, event);
    }

private:
    const discovery::CameraSearch* search;
};

} // namespace

class TestSearchNetns : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Network "series": 1 VGA, 2 HD, 3 both.
    void listsEachSeries();
    void ownBroadcastOnlyAsBareLine_data();
    void ownBroadcastOnlyAsBareLine();
    void hostNameLinesArrive();
    void dialogShape();
    void searchStepsInOrder();
    void secondSearchGetsNewList();
    void okFillsFields_data();
    void okFillsFields();
    void okWithoutSelection();
    void okOnEmptyList();
    void searchClearsPackageFile();
    void refusedBroadcastSendsNothing_data();
    void refusedBroadcastSendsNothing();
    void searchLinesOnStandardError();
    void entriesArriveWhileSearching();
    void closingEndsTheSearch_data();
    void closingEndsTheSearch();
    void windowGoneMidSearch();
    void searchAgainInTheSameDialog();
    void hostNamesBesideTheEntries();
    void lookUpsCountedToTheEnd();
    void updateSelectedHandsOnTheCameras();
    // Network "witness": 1 only listens on the search group.
    void refusedMulticastSendsNothing_data();
    void refusedMulticastSendsNothing();
    void wordsWhenNoCameraAnswers();
    // Network "press": 1 listens on the broadcast port, 2 on the search group.
    void secondPressStartsNoSecondSearch();

    // Network "wire": 1 listens on the broadcast port, 2 on the search group.
    void requestsAtTheWire();
    // Network "links": the PC on two bridges; 1 on the first, 2 on the second in the PC's
    // subnet there, 3 on the second on a subnet of its own; all of both series.
    void listsCamerasOnEveryLink();

    // Network "twice": 1 both series, answering twice.
    void answerTwiceGivesTwoEntries();
    void endLineCountsEntriesAsListed();
    // Network "many": 1 VGA, and the PC given 700 more interfaces by the test.
    void manyInterfacesStillListTheCamera();
    // Network "zero": 1 and 2 send an empty datagram back on the two ports; 3 and 4 the same,
    // each followed by its answer; 5 answers both series with an empty datagram between two
    // copies.
    void zeroDatagramIsPassedOver();
    // Network "foreign": 1 echoes the request, 2 sends binary bytes, 3 HD with 1400 bytes.
    void foreignDatagramsCount();
    // Network "flood": 1 sends datagrams for longer than the exchange's bound.
    void floodEndsAtBound();
    // Network "road": 1 HD camera with a password.
    void wholeRoad();

    // Network "no-default": no default route; 1 VGA, 2 HD.
    void hdFoundWithoutDefaultRoute();
    void failedExchangeSaidBesideCameras();
    // Network "no-default-links": no default route, two links; 1 HD on the first, 2 HD on
    // the second.
    void hdFoundOnEveryLinkWithoutDefaultRoute();
    void refusedJoinLeavesTheOtherLink();

private:
    QListWidget* latestList() const;
    QDialog* latestDialog() const;
    discovery::CameraSearch* latestSearch() const;
    // Runs a search through the window and waits for its end; the entries listed.
    QStringList search();

    std::unique_ptr<IPCamera> window;
};

void TestSearchNetns::initTestCase() {
    QVERIFY2(!envList("LAN_HOSTS").isEmpty(), "run me through tools/lan/lan.sh");
    QVERIFY2(inTestNetworkNamespace(),
             "refusing to search outside the PC namespace of tools/lan/lan.sh");
    qInstallMessageHandler(captureMessage);
}

void TestSearchNetns::init() {
    window = std::make_unique<IPCamera>();
    window->show();
    capturedLines.clear();
}

void TestSearchNetns::cleanup() {
    lineHook = nullptr;
    window.reset();
}

QListWidget* TestSearchNetns::latestList() const {
    const auto lists = window->findChildren<QListWidget*>(QStringLiteral("searchList"));
    return lists.isEmpty() ? nullptr : lists.last();
}

QDialog* TestSearchNetns::latestDialog() const {
    const auto dialogs =
        window->findChildren<QDialog*>(QStringLiteral("searchDialog"), Qt::FindDirectChildrenOnly);
    return dialogs.isEmpty() ? nullptr : dialogs.last();
}

QStringList TestSearchNetns::search() {
    window->FindIPCamera();
    // The search runs on the event loop; its end is the finished signal.
    discovery::CameraSearch* running = latestSearch();
    if (!running)
        return {"no search"};
    if (running->isRunning()) {
        QSignalSpy ended(running, &discovery::CameraSearch::finished);
        if (!ended.wait(20000))
            return {"the search did not end"};
    }
    QListWidget* list = latestList();
    return list ? itemTexts(list) : QStringList{"no search list"};
}

discovery::CameraSearch* TestSearchNetns::latestSearch() const {
    QDialog* dialog = latestDialog();
    return dialog ? dialog->findChild<discovery::CameraSearch*>() : nullptr;
}

void TestSearchNetns::listsEachSeries() {
    const QStringList entries = search();
    int lastBin = -1;
    int firstPkg = static_cast<int>(entries.size());
    for (int row = 0; row < entries.size(); ++row) {
        if (entries[row].endsWith(QLatin1String("bin")))
            lastBin = row;
        else if (firstPkg == entries.size())
            firstPkg = row;
    }
    QVERIFY2(lastBin < firstPkg, qPrintable(entries.join(", ")));
    QCOMPARE(sortedWithinExchanges(entries),
             sortedWithinExchanges({bin(1), bin(3), pkg(2), pkg(3)}));
    for (int number : {1, 2, 3})
        QVERIFY2(countLines(QStringLiteral("[Tarnwick] Find IP:  \"%1\" ").arg(host(number))) >= 1,
                 qPrintable(capturedLines.join('\n')));
}

void TestSearchNetns::ownBroadcastOnlyAsBareLine_data() {
    QTest::addColumn<QByteArray>("receiveBuffer");
    QTest::addColumn<int>("sockets");
    QTest::newRow("the programs' own buffer, one socket") << QByteArray() << 1;
    // A stock Debian's rmem_max for a user without CAP_NET_ADMIN: the answers are spread over
    // several sockets of the port, and each of them gets a copy of every broadcast.
    QTest::newRow("a small buffer, the port shared") << QByteArray("212992") << 8;
}

void TestSearchNetns::ownBroadcastOnlyAsBareLine() {
    QFETCH(QByteArray, receiveBuffer);
    QFETCH(int, sockets);
    if (receiveBuffer.isEmpty())
        qunsetenv("IPCAMERA_SEARCH_RECEIVE_BUFFER");
    else
        qputenv("IPCAMERA_SEARCH_RECEIVE_BUFFER", receiveBuffer);
    const QString own = qEnvironmentVariable("LAN_PC_ADDR");
    window->FindIPCamera();
    qunsetenv("IPCAMERA_SEARCH_RECEIVE_BUFFER");
    const auto exchanges = latestList()->findChildren<discovery::Exchange*>();
    QCOMPARE(exchanges.size(), 1);
    QCOMPARE(exchanges.first()->receivingSockets(), sockets);
    QSignalSpy ended(latestSearch(), &discovery::CameraSearch::finished);
    QVERIFY(ended.wait(20000));
    const QStringList entries = itemTexts(latestList());
    QCOMPARE(sortedWithinExchanges(entries),
             sortedWithinExchanges({bin(1), bin(3), pkg(2), pkg(3)}));
    for (const QString& entry : entries)
        QVERIFY2(!entry.startsWith(own + ' '), qPrintable(entry));
    QCOMPARE(countLines('"' + own + "\" "), 1);
    // The bare line belongs to the broadcast exchange alone: none for the HD-only camera,
    // one for the camera of both series.
    QCOMPARE(countLines('"' + host(1) + "\" "), 1);
    QCOMPARE(countLines('"' + host(2) + "\" "), 0);
    QCOMPARE(countLines('"' + host(3) + "\" "), 1);
    QCOMPARE(countLines(QStringLiteral("[Tarnwick] Find IP:  \"%1\" ").arg(own)), 0);
    // Every broadcast answer gets its bare line too, before its found line.
    const int bare = static_cast<int>(capturedLines.indexOf('"' + host(1) + "\" "));
    const int found = static_cast<int>(
        capturedLines.indexOf(QStringLiteral("[Tarnwick] Find IP:  \"%1\" ").arg(host(1))));
    QVERIFY(bare >= 0);
    QVERIFY(found > bare);
}

void TestSearchNetns::hostNameLinesArrive() {
    search();
    // The names come from the namespace's own hosts file, asynchronously.
    for (int number : {1, 2, 3}) {
        const QString line = QStringLiteral("[Tarnwick] Hostname: \"camera-%1\" ").arg(number);
        QTRY_VERIFY_WITH_TIMEOUT(capturedLines.contains(line), 10000);
    }
}

void TestSearchNetns::dialogShape() {
    search();
    QDialog* dialog = latestDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->parent(), window.get());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Find IP-Camera"));
    QVERIFY(dialog->isModal());
    QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
    QCOMPARE(dialog->windowFlags() & Qt::WindowType_Mask, Qt::Dialog);
    QVERIFY(!(dialog->windowFlags() & (Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)));
    QVERIFY(dialog->isVisible());
    // Grown by a row for "Update selected ..."; what was there keeps its place.
    QCOMPARE(dialog->size(), QSize(300, 290));
    QListWidget* list = latestList();
    QCOMPARE(list->parent(), dialog);
    QCOMPARE(list->geometry(), QRect(10, 10, 280, 180));
    auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("okButton"));
    QVERIFY(ok);
    QCOMPARE(ok->text(), QStringLiteral("OK"));
    QCOMPARE(ok->geometry(), QRect(200, 210, 80, 32));
}

// While the exchanges run, the dialog with its list and button is already shown, each found
// line comes before its entry, and the package file is cleared only after both exchanges.
void TestSearchNetns::searchStepsInOrder() {
    auto* package = window->findChild<QLineEdit*>(QStringLiteral("packageFileEdit"));
    package->setText("/tmp/firmware.pkg");
    QStringList problems;
    int foundLines = 0;
    QHash<QString, int> foundBefore;
    lineHook = [&](const QString& line) {
        const QString prefix = QStringLiteral("[Tarnwick] Find IP:  \"");
        if (!line.startsWith(prefix))
            return;
        ++foundLines;
        QDialog* dialog = latestDialog();
        QListWidget* list = latestList();
        QPushButton* ok =
            dialog ? dialog->findChild<QPushButton*>(QStringLiteral("okButton")) : nullptr;
        if (!dialog || !dialog->isVisible() || !list || !list->isVisible() || !ok ||
            !ok->isVisible())
            problems.append(line + ": dialog, list or OK not shown yet");
        // As many entries of this address as found lines before this one: its own comes later.
        const QString address = line.mid(prefix.size()).chopped(2);
        const auto listed = list ? itemTexts(list).filter(QRegularExpression(
                                       '^' + QRegularExpression::escape(address) + ' '))
                                 : QStringList();
        if (listed.size() != foundBefore.value(address))
            problems.append(line + ": entry first");
        foundBefore[address] += 1;
        if (package->text().isEmpty())
            problems.append(line + ": package file already cleared");
    };
    search();
    lineHook = nullptr;
    QCOMPARE(foundLines, 4);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    QCOMPARE(package->text(), QString());
}

// A closed dialog is deleted with its list; the next search has its own.
void TestSearchNetns::secondSearchGetsNewList() {
    const QStringList first = search();
    const QPointer<QDialog> firstDialog = latestDialog();
    const QPointer<QListWidget> firstList = latestList();
    QCOMPARE(firstDialog->parent(), window.get());
    firstDialog->close();
    QVERIFY(!firstDialog->isVisible());
    const QStringList second = search();
    QTRY_VERIFY_WITH_TIMEOUT(!firstDialog && !firstList, 5000);
    QVERIFY(latestDialog() && latestList());
    QCOMPARE(sortedWithinExchanges(second), sortedWithinExchanges(first));
    QCOMPARE(window->findChildren<QDialog*>(QStringLiteral("searchDialog")).size(), 1);
}

void TestSearchNetns::okFillsFields_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("fileType");
    QTest::newRow("VGA camera") << 1 << "bin";
    QTest::newRow("HD camera") << 2 << "pkg";
    QTest::newRow("both series, taken as VGA") << 3 << "bin";
    QTest::newRow("both series, taken as HD") << 3 << "pkg";
}

void TestSearchNetns::okFillsFields() {
    QFETCH(int, number);
    QFETCH(QString, fileType);
    auto* port = window->findChild<QLineEdit*>(QStringLiteral("portEdit"));
    auto* user = window->findChild<QLineEdit*>(QStringLiteral("userEdit"));
    port->setText("8080");
    user->setText("admin");
    const QStringList entries = search();
    QListWidget* list = latestList();
    const QString wanted = host(number) + " | FileType = " + fileType;
    const int row = static_cast<int>(entries.indexOf(wanted));
    QVERIFY2(row >= 0, qPrintable(entries.join(", ")));
    list->setCurrentRow(row);
    QTest::mouseClick(latestDialog()->findChild<QPushButton*>(QStringLiteral("okButton")),
                      Qt::LeftButton);
    QCOMPARE(window->findChild<QLineEdit*>(QStringLiteral("ipAddressEdit"))->text(), host(number));
    QCOMPARE(window->findChild<QLineEdit*>(QStringLiteral("fileTypeEdit"))->text(), fileType);
    QVERIFY(!latestDialog()->isVisible());
    QCOMPARE(port->text(), QStringLiteral("8080"));
    QCOMPARE(user->text(), QStringLiteral("admin"));
}

void TestSearchNetns::okWithoutSelection() {
    auto* ip = window->findChild<QLineEdit*>(QStringLiteral("ipAddressEdit"));
    auto* type = window->findChild<QLineEdit*>(QStringLiteral("fileTypeEdit"));
    ip->setText("198.18.9.7");
    type->setText("bin");
    QVERIFY(!search().isEmpty());
    latestList()->setCurrentItem(nullptr);
    QVERIFY(!latestList()->currentItem());
    window->okPushButton();
    QCOMPARE(ip->text(), QStringLiteral("198.18.9.7"));
    QCOMPARE(type->text(), QStringLiteral("bin"));
    QVERIFY(!latestDialog()->isVisible());
}

void TestSearchNetns::okOnEmptyList() {
    auto* ip = window->findChild<QLineEdit*>(QStringLiteral("ipAddressEdit"));
    ip->setText("198.18.9.7");
    search();
    latestList()->clear();
    window->okPushButton();
    QCOMPARE(ip->text(), QStringLiteral("198.18.9.7"));
    QVERIFY(!latestDialog()->isVisible());
}

void TestSearchNetns::searchClearsPackageFile() {
    auto* package = window->findChild<QLineEdit*>(QStringLiteral("packageFileEdit"));
    package->setText("/tmp/firmware.pkg");
    search();
    QCOMPARE(package->text(), QString());
}

// A witness socket on the broadcast port sees any broadcast that leaves this namespace,
// because the system hands a copy to every socket bound there with address re-use.
void TestSearchNetns::refusedBroadcastSendsNothing_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<uint>("timeout");
    QTest::newRow("wait of one second") << discovery::kBroadcastAddress << 1000000u;
    QTest::newRow("wait of ten seconds") << discovery::kBroadcastAddress << 10000000u;
    QTest::newRow("not an address") << "broadcast" << 500000u;
}

void TestSearchNetns::refusedBroadcastSendsNothing() {
    QFETCH(QString, address);
    QFETCH(uint, timeout);
    const int witness = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    QVERIFY(witness >= 0);
    const int one = 1;
    ::setsockopt(witness, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(discovery::kBroadcastPort);
    QCOMPARE(::bind(witness, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);

    search();
    QListWidget* list = latestList();
    const int before = list->count();
    const QByteArray request = discovery::broadcastSearchRequest();
    const QByteArray addressText = address.toLatin1();
    QCOMPARE(window->sendBroadcast(addressText.constData(), discovery::kBroadcastPort,
                                   request.constData(), 27, timeout),
             -1);
    QCOMPARE(list->count(), before);
    // Drain what the search itself left with the witness, then look for anything new.
    char buffer[64];
    int stray = 0;
    while (::recv(witness, buffer, sizeof buffer, MSG_DONTWAIT) >= 0 && stray < 1000)
        ++stray;
    QVERIFY(stray >= 1); // the search's own broadcast reached the witness
    QCOMPARE(window->sendBroadcast(addressText.constData(), discovery::kBroadcastPort,
                                   request.constData(), 27, timeout),
             -1);
    QCOMPARE(::recv(witness, buffer, sizeof buffer, MSG_DONTWAIT), -1);
    ::close(witness);
}

// What a user sees on the terminal: Qt's own handler, the lines with their closing blanks.
void TestSearchNetns::searchLinesOnStandardError() {
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    // Without a terminal Qt may hand the lines to the journal instead.
    environment.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    environment.insert(QStringLiteral("TMPDIR"), temporary.path());
    QProcess click;
    click.setProcessEnvironment(environment);
    click.start(QStringLiteral(SEARCH_CLICK), {});
    QVERIFY2(click.waitForFinished(30000), "search-click did not end");
    const QByteArray output = click.readAllStandardError();
    QCOMPARE(click.exitStatus(), QProcess::NormalExit);
    QVERIFY2(click.exitCode() == 0, output.constData());

    const QByteArray start = "search-click: click\n";
    const QByteArray end = "search-click: done\n";
    const qsizetype from = output.indexOf(start);
    const qsizetype to = output.indexOf(end);
    QVERIFY2(from >= 0 && to > from, output.constData());
    const QByteArray searchBytes = output.mid(from + start.size(), to - from - start.size());
    QVERIFY2(searchBytes.endsWith('\n'), searchBytes.constData());
    QList<QByteArray> lines = searchBytes.chopped(1).split('\n');

    // 1 VGA, 2 HD, 3 both; the PC's own broadcast gives the first bare line.
    const QByteArray own = qgetenv("LAN_PC_ADDR");
    const QByteArray a1 = host(1).toLatin1();
    const QByteArray a2 = host(2).toLatin1();
    const QByteArray a3 = host(3).toLatin1();
    QList<QByteArray> expected{
        "\"" + own + "\" ",
        "\"" + a1 + "\" ",
        "[Tarnwick] Find IP:  \"" + a1 + "\" ",
        "\"" + a3 + "\" ",
        "[Tarnwick] Find IP:  \"" + a3 + "\" ",
        "[Tarnwick] Find IP:  \"" + a2 + "\" ",
        "[Tarnwick] Find IP:  \"" + a3 + "\" ",
        "[Tarnwick] Hostname: \"camera-1\" ",
        "[Tarnwick] Hostname: \"camera-2\" ",
        // One look-up per address: camera 3 answered both searches under one name.
        "[Tarnwick] Hostname: \"camera-3\" ",
    };
    // Answers of different cameras come in any order; the order itself is tested above.
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(lines, expected);
}

void TestSearchNetns::refusedMulticastSendsNothing_data() {
    QTest::addColumn<QString>("group");
    QTest::addColumn<uint>("timeout");
    QTest::newRow("wait of one second") << discovery::kMulticastGroup << 1000000u;
    QTest::newRow("limited broadcast is no group") << discovery::kBroadcastAddress << 500000u;
    QTest::newRow("a camera's address is no group") << "198.18.1.2" << 500000u;
}

// Host 1 listens on the group and counts what reaches it; a normal exchange afterwards is
// the barrier that shows nothing came before it.
void TestSearchNetns::refusedMulticastSendsNothing() {
    QFETCH(QString, group);
    QFETCH(uint, timeout);
    const int initial = witnessCount(1); // no exchange is in flight between rows
    QVERIFY(initial >= 0);
    search();
    QTRY_COMPARE_WITH_TIMEOUT(witnessCount(1), initial + 1, 10000);
    const QByteArray request = discovery::multicastSearchRequest();
    const QByteArray groupText = group.toLatin1();
    QCOMPARE(window->sendMulticast(groupText.constData(), discovery::kMulticastPort,
                                   request.constData(), 112, timeout),
             -1);
    QCOMPARE(window->sendMulticast(discovery::kMulticastGroup, discovery::kMulticastPort,
                                   request.constData(), 112, discovery::kWaitPeriodUs),
             0);
    QTRY_COMPARE_WITH_TIMEOUT(witnessCount(1), initial + 2, 10000);
    QCOMPARE(latestList()->count(), 0);
}

// The search runs on the event loop: FindIPCamera returns at once, the dialog is painted and
// says that it searches, and the entries arrive one by one while the loop runs.
void TestSearchNetns::entriesArriveWhileSearching() {
    bool insideFind = true;
    int foundInside = 0;
    int foundLines = 0;
    lineHook = [&](const QString& line) {
        if (!line.startsWith(QLatin1String("[Tarnwick] Find IP:")))
            return;
        ++foundLines;
        foundInside += insideFind ? 1 : 0;
    };
    window->FindIPCamera();
    insideFind = false;
    QDialog* dialog = latestDialog();
    QListWidget* list = latestList();
    discovery::CameraSearch* running = latestSearch();
    QVERIFY(dialog && list && running);
    QVERIFY(running->isRunning());
    QCOMPARE(list->count(), 0);
    QCOMPARE(statusOf(dialog)->text(), QStringLiteral("Searching ..."));
    QVERIFY(statusOf(dialog)->isVisible());
    QVERIFY(!againOf(dialog)->isEnabled());
    QVERIFY(!hintOf(dialog)->isVisible());
    PaintWhileSearching paint(running);
    dialog->installEventFilter(&paint);
    bool loopRanWhileSearching = false;
    QTimer::singleShot(0, this, [&] { loopRanWhileSearching = running->isRunning(); });
    QSignalSpy inserted(list->model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy ended(running, &discovery::CameraSearch::finished);

    QVERIFY(ended.wait(20000));
    dialog->removeEventFilter(&paint);
    lineHook = nullptr;
    QVERIFY(loopRanWhileSearching);
    QVERIFY(paint.painted);
    QCOMPARE(foundLines, 4);
    QCOMPARE(foundInside, 0);
    QCOMPARE(inserted.count(), 4);
    QCOMPARE(sortedWithinExchanges(itemTexts(list)),
             sortedWithinExchanges({bin(1), bin(3), pkg(2), pkg(3)}));
    QCOMPARE(statusOf(dialog)->text(), QStringLiteral("4 cameras answered"));
    QVERIFY(againOf(dialog)->isEnabled());
    QVERIFY(!hintOf(dialog)->isVisible());
}

void TestSearchNetns::closingEndsTheSearch_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("during");
    for (const char* how : {"OK", "Escape", "close control"}) {
        for (const char* during : {"bin", "pkg"})
            QTest::addRow("%s while the %s answers come", how, during) << how << during;
    }
}

// Closed from within the first entry of one exchange: nothing more is listed, the ports are
// free at once, the group is left, the package file is cleared as after every search.
void TestSearchNetns::closingEndsTheSearch() {
    QFETCH(QString, how);
    QFETCH(QString, during);
    auto* package = window->findChild<QLineEdit*>(QStringLiteral("packageFileEdit"));
    auto* ip = window->findChild<QLineEdit*>(QStringLiteral("ipAddressEdit"));
    auto* type = window->findChild<QLineEdit*>(QStringLiteral("fileTypeEdit"));
    package->setText("/tmp/firmware.pkg");
    window->FindIPCamera();
    const QPointer<QDialog> dialog = latestDialog();
    const QPointer<QListWidget> list = latestList();
    const QPointer<discovery::CameraSearch> running = latestSearch();
    QVERIFY(dialog && list && running && running->isRunning());
    QSignalSpy ended(running.data(), &discovery::CameraSearch::finished);
    QString taken;
    QStringList listed;
    bool joinedBeforeClosing = false;
    connect(list->model(), &QAbstractItemModel::rowsInserted, this,
            [&](const QModelIndex&, int first) {
                const QString entry = list->item(first)->text();
                if (!taken.isEmpty() || !entry.endsWith(during))
                    return;
                taken = entry;
                listed = itemTexts(list);
                joinedBeforeClosing = searchGroupJoined();
                if (how == "OK") {
                    list->setCurrentRow(first);
                    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("okButton")),
                                      Qt::LeftButton);
                } else if (how == "Escape") {
                    QTest::keyClick(dialog, Qt::Key_Escape);
                } else {
                    dialog->close();
                }
            });
    QTRY_VERIFY_WITH_TIMEOUT(!taken.isEmpty(), 10000);
    // Closed, then deleted with its list and search.
    QVERIFY(!dialog || !dialog->isVisible());
    QVERIFY(!running || !running->isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!dialog && !list && !running, 5000);
    QVERIFY(portFree(discovery::kBroadcastPort));
    QVERIFY(portFree(discovery::kMulticastPort));
    QCOMPARE(joinedBeforeClosing, during == "pkg");
    QVERIFY(!searchGroupJoined());
    QCOMPARE(package->text(), QString());
    if (how == "OK") {
        QCOMPARE(ip->text(), taken.section(' ', 0, 0));
        QCOMPARE(type->text(), during);
    } else {
        QCOMPARE(type->text(), QString());
    }
    QVERIFY2(listed.last() == taken, qPrintable(listed.join(", ")));
    QVERIFY(listed.filter("pkg").size() <= 1);
    // A whole search in a new dialog. A late answer to the closed search's request may land
    // in it.
    const QStringList next = search();
    for (const QString& entry : {bin(1), bin(3), pkg(2), pkg(3)})
        QVERIFY2(next.contains(entry), qPrintable(next.join(", ")));
    QCOMPARE(ended.count(), 0);
}

// Destroyed while both of its sockets could still be open; the sanitizer build watches.
void TestSearchNetns::windowGoneMidSearch() {
    window->FindIPCamera();
    QListWidget* list = latestList();
    QVERIFY(list);
    QTRY_VERIFY_WITH_TIMEOUT(list->count() > 0, 10000);
    QVERIFY(latestSearch()->isRunning());
    window.reset();
    QVERIFY(portFree(discovery::kBroadcastPort));
    QVERIFY(portFree(discovery::kMulticastPort));
    QVERIFY(!searchGroupJoined());
    QCoreApplication::processEvents();
}

void TestSearchNetns::searchAgainInTheSameDialog() {
    const QStringList first = search();
    QDialog* dialog = latestDialog();
    QListWidget* list = latestList();
    discovery::CameraSearch* running = latestSearch();
    QPushButton* again = againOf(dialog);
    QVERIFY(again && again->isEnabled());
    QCOMPARE(again->text(), QStringLiteral("Search again"));
    QCOMPARE(again->geometry(), QRect(90, 210, 100, 32));
    auto* package = window->findChild<QLineEdit*>(QStringLiteral("packageFileEdit"));
    package->setText("/tmp/firmware.pkg");
    list->setCurrentRow(0);
    QSignalSpy ended(running, &discovery::CameraSearch::finished);
    QTest::mouseClick(again, Qt::LeftButton);
    QCOMPARE(list->count(), 0);
    QVERIFY(running->isRunning());
    QVERIFY(!again->isEnabled());
    QCOMPARE(statusOf(dialog)->text(), QStringLiteral("Searching ..."));
    // Disabled while it searches: a second click starts nothing.
    QTest::mouseClick(again, Qt::LeftButton);
    QVERIFY(ended.wait(20000));
    QCOMPARE(ended.count(), 1);
    QCOMPARE(window->findChildren<QDialog*>(QStringLiteral("searchDialog")).size(), 1);
    QCOMPARE(latestList(), list);
    QCOMPARE(sortedWithinExchanges(itemTexts(list)), sortedWithinExchanges(first));
    QCOMPARE(statusOf(dialog)->text(), QStringLiteral("4 cameras answered"));
    QVERIFY(again->isEnabled());
    QCOMPARE(package->text(), QString());
    QVERIFY(dialog->isVisible());
}

// The reverse look-ups reach the entries and the values, while the entries' texts stay.
void TestSearchNetns::hostNamesBesideTheEntries() {
    const QStringList entries = search();
    QListWidget* list = latestList();
    QCOMPARE(sortedWithinExchanges(itemTexts(list)), sortedWithinExchanges(entries));
    for (int row = 0; row < list->count(); ++row) {
        const QString address = list->item(row)->text().section(' ', 0, 0);
        const QString name =
            QStringLiteral("camera-%1").arg(envList("LAN_HOSTS").indexOf(address) + 1);
        QTRY_COMPARE_WITH_TIMEOUT(list->item(row)->toolTip(), name, 10000);
        QCOMPARE(list->item(row)->data(Qt::AccessibleDescriptionRole).toString(), name);
    }
    discovery::CameraSearch* running = latestSearch();
    for (const discovery::FoundCamera& camera : running->cameras()) {
        QVERIFY(!camera.hostName.isEmpty());
        QCOMPARE(camera.interfaceName, QStringLiteral("eth0"));
    }
    QCOMPARE(sortedWithinExchanges(itemTexts(list)), sortedWithinExchanges(entries));
}

// Both exchanges at once, as the command-line search runs them: the last look-up's end is
// told once every camera has its name, and none is left running.
void TestSearchNetns::lookUpsCountedToTheEnd() {
    discovery::SearchPlan plan;
    plan.together = true;
    discovery::CameraSearch search(nullptr, plan);
    QSignalSpy finished(&search, &discovery::CameraSearch::finished);
    QSignalSpy named(&search, &discovery::CameraSearch::hostNameFound);
    QList<qsizetype> namedAtEnd;
    connect(&search, &discovery::CameraSearch::lookUpsEnded, this, [&] {
        QCOMPARE(search.lookUpsRunning(), 0);
        namedAtEnd.append(named.count());
    });
    search.start();
    QVERIFY(finished.wait(10000));
    QCOMPARE(search.cameras().size(), 4);
    QTRY_VERIFY_WITH_TIMEOUT(!namedAtEnd.isEmpty() && namedAtEnd.last() == 4, 10000);
    QCOMPARE(search.lookUpsRunning(), 0);
}

// The VGA entries of cameras 1 and 3, handed to whoever listens at the window, with names.
void TestSearchNetns::updateSelectedHandsOnTheCameras() {
    QSignalSpy asked(window->batchRequests(), &BatchRequests::batchRequested);
    search();
    const QPointer<QDialog> dialog = latestDialog();
    QListWidget* list = latestList();
    for (int row = 0; row < list->count(); ++row) {
        QTRY_VERIFY_WITH_TIMEOUT(!list->item(row)->toolTip().isEmpty(), 10000);
        list->item(row)->setSelected(list->item(row)->text().endsWith(QLatin1String("bin")));
    }
    auto* update = dialog->findChild<QPushButton*>(QStringLiteral("updateSelectedButton"));
    QVERIFY(update && update->isEnabled());
    QTest::mouseClick(update, Qt::LeftButton);
    QCOMPARE(asked.count(), 1);
    QStringList handed;
    for (const discovery::FoundCamera& camera :
         asked.first().first().value<QList<discovery::FoundCamera>>())
        handed.append(camera.address + ' ' + camera.hostName + ' ' +
                      series::text(series::byExchange(camera.kind).model));
    handed.sort();
    QCOMPARE(handed, QStringList({host(1) + " camera-1 VGA", host(3) + " camera-3 VGA"}));
    QTRY_VERIFY_WITH_TIMEOUT(!dialog, 5000);
}

void TestSearchNetns::wordsWhenNoCameraAnswers() {
    QVERIFY(search().isEmpty());
    QDialog* dialog = latestDialog();
    QCOMPARE(statusOf(dialog)->text(), QStringLiteral("No camera answered"));
    QLabel* hint = hintOf(dialog);
    QVERIFY(hint->isVisible());
    QCOMPARE(hint->text(),
             QStringLiteral("Asked through eth0 (%1).\n"
                            "A firewall must let UDP answers in to ports 10000 and 8002.")
                 .arg(qEnvironmentVariable("LAN_PC_ADDR")));
    // Inside the empty list, where the entries would be.
    QVERIFY(latestList()->viewport()->rect().contains(hint->geometry()));
    QVERIFY(!hint->text().isEmpty());
    // Search again hides it until the new search has ended.
    QSignalSpy ended(latestSearch(), &discovery::CameraSearch::finished);
    QTest::mouseClick(againOf(dialog), Qt::LeftButton);
    QVERIFY(!hint->isVisible());
    QVERIFY(ended.wait(20000));
    QVERIFY(hint->isVisible());
}

void TestSearchNetns::secondPressStartsNoSecondSearch() {
    auto* button = window->findChild<QPushButton*>(QStringLiteral("searchButton"));
    QVERIFY(button);
    button->click();
    QDialog* dialog = latestDialog();
    discovery::CameraSearch* running = latestSearch();
    QVERIFY(running && running->isRunning());
    QSignalSpy ended(running, &discovery::CameraSearch::finished);
    button->click();
    QCOMPARE(window->findChildren<QDialog*>(QStringLiteral("searchDialog")).size(), 1);
    QCOMPARE(latestDialog(), dialog);
    QVERIFY(running->isRunning());
    QVERIFY(ended.wait(20000));
    QVERIFY(sendBarrier(host(1), 10000));
    QVERIFY(sendBarrier(host(2), 8002));
    QTRY_VERIFY_WITH_TIMEOUT(!linesBeforeBarrier(1, 10000).isEmpty(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!linesBeforeBarrier(2, 8002).isEmpty(), 10000);
    QCOMPARE(linesBeforeBarrier(1, 10000).size(), 1);
    QCOMPARE(linesBeforeBarrier(2, 8002).size(), 1);
}

// The bytes as the cameras' own tools send them, written out here rather than taken from the
// program, so that a change of the request cannot go unnoticed.
void TestSearchNetns::requestsAtTheWire() {
    const QByteArray broadcastRequest = QByteArray::fromHex(
        "4D 4F 5F 49 00 00 00 00 00 00 00 00 00 00 00 04 00 00 00 04 00 00 00 00 00 00 01");
    const QByteArray multicastRequest("SEARCH * HDS/1.0\r\n"
                                      "CSeq:1\r\n"
                                      "Client-ID:TarnwickLinuxWebUiSearchClientId\r\n"
                                      "Accept-Type:text/HDP\r\n"
                                      "Content-Length:0\r\n"
                                      "\r\n");
    QCOMPARE(broadcastRequest.size(), 27);
    QCOMPARE(multicastRequest.size(), 112);
    const QString pc = qEnvironmentVariable("LAN_PC_ADDR");

    search();
    QVERIFY(sendBarrier(host(1), 10000));
    QVERIFY(sendBarrier(host(2), 8002));
    QTRY_VERIFY_WITH_TIMEOUT(!linesBeforeBarrier(1, 10000).isEmpty(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!linesBeforeBarrier(2, 8002).isEmpty(), 10000);
    // One datagram per exchange out of the one interface, to the limited broadcast and the
    // group, on the fixed ports.
    QCOMPARE(linesBeforeBarrier(1, 10000),
             QStringList{QStringLiteral("datagram of 27 bytes from %1 to 255.255.255.255:10000: %2")
                             .arg(pc, QString::fromLatin1(broadcastRequest.toHex()))});
    QCOMPARE(linesBeforeBarrier(2, 8002),
             QStringList{QStringLiteral("datagram of 112 bytes from %1 to 239.255.250.150:8002: %2")
                             .arg(pc, QString::fromLatin1(multicastRequest.toHex()))});
}

void TestSearchNetns::listsCamerasOnEveryLink() {
    QVERIFY2(!qEnvironmentVariable("LAN_PC_ADDR2").isEmpty(), "needs lan.sh --second-link");
    QStringList interfaces;
    for (const discovery::SendInterface& i : discovery::sendInterfaces())
        interfaces.append(QStringLiteral("%1 %2 %3 %4")
                              .arg(i.name, QString::fromLatin1(inet_ntoa(i.address)))
                              .arg(i.canBroadcast)
                              .arg(i.canMulticast));
    interfaces.sort();
    QCOMPARE(interfaces, QStringList({"eth0 " + qEnvironmentVariable("LAN_PC_ADDR") + " 1 1",
                                      "eth1 " + qEnvironmentVariable("LAN_PC_ADDR2") + " 1 1"}));
    const QStringList entries = search();
    QCOMPARE(sortedWithinExchanges(entries),
             sortedWithinExchanges({bin(1), bin(2), bin(3), pkg(1), pkg(2), pkg(3)}));
    // The broadcast left once out of each interface: each copy comes back once.
    for (const char* own : {"LAN_PC_ADDR", "LAN_PC_ADDR2"})
        QCOMPARE(countLines('"' + qEnvironmentVariable(own) + "\" "), 1);
}

void TestSearchNetns::answerTwiceGivesTwoEntries() {
    QCOMPARE(search(), QStringList({bin(1), bin(1), pkg(1), pkg(1)}));
}

void TestSearchNetns::endLineCountsEntriesAsListed() {
    QCOMPARE(search().size(), 4);
    QCOMPARE(statusOf(latestDialog())->text(), QStringLiteral("4 cameras answered"));
}

// Each link sends its broadcast copy back to the socket, all at once. Taking the machine's
// addresses for every one of them (20 ms each at 200 links on a slow machine, 14 ms at 700
// here) ran the exchange into its bound before it had read them all, and before a camera
// whose answer came after them.
void TestSearchNetns::manyInterfacesStillListTheCamera() {
    constexpr int kLinks = 700;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList add;
    QStringList addresses;
    for (int i = 0; i < kLinks; ++i) {
        // Bridges without ports: they can broadcast, and this kernel may lack dummy links.
        const QString name = QStringLiteral("many%1").arg(i);
        const QString address = QStringLiteral("198.19.%1.%2").arg(200 + i / 250).arg(1 + i % 250);
        add << "link add " + name + " type bridge"
            << "addr add " + address + "/32 dev " + name << "link set " + name + " up";
        addresses << address;
    }
    // They go with the namespace, which lan.sh removes.
    QFile batch(dir.filePath("links"));
    QVERIFY(batch.open(QIODevice::WriteOnly));
    batch.write(add.join('\n').toLatin1() + '\n');
    batch.close();
    QCOMPARE(QProcess::execute(QStringLiteral("ip"), {"-batch", batch.fileName()}), 0);
    QCOMPARE(discovery::sendInterfaces().size(), kLinks + 1);

    window->FindIPCamera();
    const auto exchanges = latestList()->findChildren<discovery::Exchange*>();
    QCOMPARE(exchanges.size(), 1);
    bool broadcastAtBound = true;
    connect(exchanges.first(), &discovery::Exchange::finished, this,
            [&, exchange = exchanges.first()] { broadcastAtBound = exchange->reachedBound(); });
    QSignalSpy ended(latestSearch(), &discovery::CameraSearch::finished);
    QVERIFY(ended.wait(20000));
    QVERIFY(!broadcastAtBound);
    QCOMPARE(itemTexts(latestList()), QStringList{bin(1)});
    // The copies did come back (as many as the receive buffer held), each as a bare line.
    int ownCopies = 0;
    for (const QString& address : std::as_const(addresses))
        ownCopies += countLines('"' + address + "\" ");
    QVERIFY2(ownCopies > kLinks / 2, qPrintable(QString::number(ownCopies)));
    // 20 memberships (Linux's default limit per socket), the other links said in one line.
    QCOMPARE(statusOf(latestDialog())->text(),
             QStringLiteral("1 camera answered; HD1 search: the multicast group could not be "
                            "joined on %1 interfaces: the system's limit is %2 memberships")
                 .arg(kLinks + 1 - discovery::membershipLimit())
                 .arg(discovery::membershipLimit()));
}

void TestSearchNetns::zeroDatagramIsPassedOver() {
    const QStringList entries = search();
    QCOMPARE(sortedWithinExchanges(entries),
             sortedWithinExchanges({bin(3), bin(5), bin(5), pkg(4), pkg(5), pkg(5)}));
    // The empty datagrams leave no line at all.
    for (int number : {1, 2}) {
        for (const QString& line : std::as_const(capturedLines))
            QVERIFY2(!line.contains('"' + host(number) + '"'), qPrintable(line));
    }
    const auto found = [](int number) {
        return countLines(QStringLiteral("[Tarnwick] Find IP:  \"%1\" ").arg(host(number)));
    };
    QCOMPARE(countLines('"' + host(3) + "\" "), 1);
    QCOMPARE(found(3), 1);
    QCOMPARE(countLines('"' + host(4) + "\" "), 0);
    QCOMPARE(found(4), 1);
    QCOMPARE(countLines('"' + host(5) + "\" "), 2);
    QCOMPARE(found(5), 4);
}

void TestSearchNetns::foreignDatagramsCount() {
    const QStringList entries = search();
    QCOMPARE(sortedWithinExchanges(entries), sortedWithinExchanges({bin(1), bin(2), pkg(3)}));
}

void TestSearchNetns::floodEndsAtBound() {
    // The peer sends 1000 datagrams over five seconds; the exchange stops taking them at
    // its bound, so it returns with fewer.
    search();
    const int entries = latestList()->count();
    QVERIFY2(entries > 0, "the flood never arrived");
    QVERIFY2(entries < 1000, qPrintable(QString::number(entries)));
}

void TestSearchNetns::wholeRoad() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString packagePath = dir.filePath("firmware.pkg");
    QByteArray package;
    for (int i = 0; i < 300000; ++i)
        package.append(static_cast<char>((i * 7919) & 0xff));
    {
        QFile file(packagePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(package), package.size());
    }

    const QStringList entries = search();
    const int row = static_cast<int>(entries.indexOf(pkg(1)));
    QVERIFY2(row >= 0, qPrintable(entries.join(", ")));
    latestList()->setCurrentRow(row);
    QTest::mouseClick(latestDialog()->findChild<QPushButton*>(QStringLiteral("okButton")),
                      Qt::LeftButton);
    QCOMPARE(window->findChild<QLineEdit*>(QStringLiteral("fileTypeEdit"))->text(), "pkg");

    window->findChild<QLineEdit*>(QStringLiteral("portEdit"))
        ->setText(envList("LAN_PORTS").value(0));
    window->findChild<QLineEdit*>(QStringLiteral("userEdit"))->setText("admin");
    window->findChild<QLineEdit*>(QStringLiteral("passwordEdit"))->setText("road-secret");
    // The file dialog is modal; the field is what it would fill.
    window->findChild<QLineEdit*>(QStringLiteral("packageFileEdit"))->setText(packagePath);
    auto* start = window->findChild<QPushButton*>(QStringLiteral("startButton"));
    QVERIFY(start->isEnabled());
    QTest::mouseClick(start, Qt::LeftButton);

    auto* process = window->findChild<QProcess*>(QStringLiteral("uploaderProcess"));
    QVERIFY(process);
    const QString stored = envList("LAN_STORES").value(0) + "/package-1";
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(stored), 30000);
    // The camera restarts a second after it stored the package and is away for two.
    QTRY_COMPARE_WITH_TIMEOUT(process->state(), QProcess::NotRunning, 30000);
    QFile file(stored);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), package);
    auto* output = window->findChild<QListWidget*>(QStringLiteral("outputList"));
    QStringList items;
    for (int i = 0; i < output->count(); ++i)
        items << output->item(i)->text();
    const int restarting = static_cast<int>(items.indexOf("The camera is restarting ..."));
    QVERIFY2(restarting > 0, qPrintable(items.join(" | ")));
    QVERIFY2(items.indexOf(QRegularExpression("^The camera is back after [0-9]+ s\\.$")) >
                 restarting,
             qPrintable(items.join(" | ")));
    QVERIFY(!window->findChild<QProgressBar*>(QStringLiteral("progressBar"))->isVisible());
    QVERIFY(start->isEnabled());
}

// A laptop cabled straight to its cameras: "any interface" has no route for the group.
void TestSearchNetns::hdFoundWithoutDefaultRoute() {
    QVERIFY2(!hasDefaultRoute(), "needs lan.sh --no-default-route");
    QCOMPARE(sortedWithinExchanges(search()), sortedWithinExchanges({bin(1), pkg(2)}));
    QCOMPARE(statusOf(latestDialog())->text(), QStringLiteral("2 cameras answered"));
    QVERIFY(!searchGroupJoined());
}

void TestSearchNetns::failedExchangeSaidBesideCameras() {
    const QByteArray old = setMaxMemberships("0");
    QVERIFY(!old.isEmpty());
    const QStringList entries = search();
    setMaxMemberships(old);
    QCOMPARE(entries, QStringList{bin(1)});
    QCOMPARE(statusOf(latestDialog())->text(),
             QStringLiteral("1 camera answered; HD1 search: the multicast group could not be "
                            "joined"));
}

void TestSearchNetns::hdFoundOnEveryLinkWithoutDefaultRoute() {
    QVERIFY2(!hasDefaultRoute(), "needs lan.sh --no-default-route");
    QVERIFY2(!qEnvironmentVariable("LAN_PC_ADDR2").isEmpty(), "needs lan.sh --second-link");
    QStringList joinedWhileSearching;
    window->FindIPCamera();
    QListWidget* list = latestList();
    connect(list->model(), &QAbstractItemModel::rowsInserted, this, [&] {
        if (joinedWhileSearching.isEmpty())
            joinedWhileSearching = searchGroupDevices();
    });
    QSignalSpy ended(latestSearch(), &discovery::CameraSearch::finished);
    QVERIFY(ended.wait(20000));
    QCOMPARE(sortedWithinExchanges(itemTexts(list)), sortedWithinExchanges({pkg(1), pkg(2)}));
    joinedWhileSearching.sort();
    QCOMPARE(joinedWhileSearching, QStringList({"eth0", "eth1"}));
    QCOMPARE(statusOf(latestDialog())->text(), QStringLiteral("2 cameras answered"));
    // Every membership is given up at the end.
    QVERIFY(searchGroupDevices().isEmpty());
}

void TestSearchNetns::refusedJoinLeavesTheOtherLink() {
    const QByteArray old = setMaxMemberships("1");
    QVERIFY(!old.isEmpty());
    const QStringList entries = search();
    setMaxMemberships(old);
    // The cameras answer the sender, so the one behind the refused link is listed too.
    QCOMPARE(sortedWithinExchanges(entries), sortedWithinExchanges({pkg(1), pkg(2)}));
    // Refused for the system's limit: counted in one line, not named link by link.
    QCOMPARE(statusOf(latestDialog())->text(),
             QStringLiteral("2 cameras answered; HD1 search: the multicast group could not be "
                            "joined on 1 interface: the system's limit is 1 membership"));
    QVERIFY(searchGroupDevices().isEmpty());
}

QTEST_MAIN(TestSearchNetns)
#include "search_netns_test.moc"
