// The real program on Qt's wayland platform in a headless sway: it floats at its own size, a left
// drag on its background moves it through the compositor, and its corners show the desktop.
#include "application.h"
#include "guitestsupport.h"
#include "uploaderfile.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QLocalSocket>
#include <QPalette>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// sway refuses to run as root; root hands the compositor and its clients to a user and group id
// that no account, group or process has, searched downwards from the top of Debian's range for
// ordinary accounts. No account is made, so nothing stays behind.
constexpr uid_t highestFreeIdCandidate = 59999;
constexpr int freeIdCandidates = 1000;
// A minute of polls in all for each wait; generous for the sanitizer build.
constexpr int pollMs = 20;
constexpr int pollLimit = 3000;
constexpr QSize outputSize(1280, 800);
// Where the pointer rests while nothing is pressed: on the desktop, far from every sample.
constexpr QPoint restingPointer(1200, 40);

// Every skip carries this text; ctest reports such a run as skipped, never as passed.
#define SKIP_NO_COMPOSITOR(reason) QSKIP("no Wayland compositor: " reason)

struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
};

// Runs the process as the account; it dies with the test even when the test is killed.
void runAs(QProcess& process, const Account& account) {
    const uid_t uid = account.uid;
    const gid_t gid = account.gid;
    const bool change = uid != ::geteuid();
    const pid_t test = ::getpid();
    process.setChildProcessModifier([uid, gid, change, test] {
        if (change && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) {
            ::_exit(126);
        }
        // Set after the change of user, which clears it; the parent may already be gone.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != test) {
            ::_exit(126);
        }
    });
}

bool chownTo(const QString& path, const Account& account) {
    return ::chown(QFile::encodeName(path).constData(), account.uid, account.gid) == 0;
}

bool idInUse(uid_t id) {
    if (::getpwuid(id) || ::getgrgid(static_cast<gid_t>(id))) {
        return true;
    }
    const QStringList processes =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : processes) {
        struct stat info {};
        bool isProcess = false;
        entry.toInt(&isProcess);
        if (isProcess &&
            ::stat(QFile::encodeName(QStringLiteral("/proc/") + entry).constData(), &info) == 0 &&
            (info.st_uid == id || info.st_gid == id)) {
            return true;
        }
    }
    return false;
}

// The account has no group in common with any folder, so only the bits for others count.
bool othersMayEnter(const QString& folder) {
    QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    for (int depth = 0; depth < 4096; ++depth) {
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !(info.st_mode & S_IXOTH)) {
            return false;
        }
        const QString parent = QFileInfo(path).path();
        if (parent == path) {
            return true;
        }
        path = parent;
    }
    return false;
}

// Whether the account can open one of the GPU's render nodes, tried in a child that becomes it.
bool renderNodeOpensAs(const Account& account) {
    QList<QByteArray> nodes;
    const QDir dri(QStringLiteral("/dev/dri"));
    for (const QString& name : dri.entryList({QStringLiteral("renderD*")}, QDir::System)) {
        nodes.append(QFile::encodeName(dri.filePath(name)));
    }
    if (nodes.isEmpty()) {
        return false;
    }
    const bool change = account.uid != ::geteuid();
    const pid_t child = ::fork();
    if (child == 0) {
        if (change && (::setgroups(0, nullptr) != 0 || ::setgid(account.gid) != 0 ||
                       ::setuid(account.uid) != 0)) {
            ::_exit(1);
        }
        for (const QByteArray& node : nodes) {
            const int descriptor = ::open(node.constData(), O_RDWR | O_CLOEXEC);
            if (descriptor >= 0) {
                ::_exit(0);
            }
        }
        ::_exit(1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

QJsonObject nodeOfProcess(const QJsonObject& node, qint64 pid) {
    if (node.value(QLatin1String("pid")).toInteger() == pid) {
        return node;
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue& child : node.value(QLatin1String(children)).toArray()) {
            const QJsonObject found = nodeOfProcess(child.toObject(), pid);
            if (!found.isEmpty()) {
                return found;
            }
        }
    }
    return {};
}

QRect rectOf(const QJsonValue& value) {
    const QJsonObject rect = value.toObject();
    return QRect(rect.value(QLatin1String("x")).toInt(), rect.value(QLatin1String("y")).toInt(),
                 rect.value(QLatin1String("width")).toInt(),
                 rect.value(QLatin1String("height")).toInt());
}

QString colourText(QRgb pixel) {
    return QStringLiteral("(%1, %2, %3, alpha %4)")
        .arg(qRed(pixel))
        .arg(qGreen(pixel))
        .arg(qBlue(pixel))
        .arg(qAlpha(pixel));
}

// The window's request to the compositor to move it, as the protocol log shows it.
const QRegularExpression moveRequest(QStringLiteral(R"(-> xdg_toplevel@\d+\.move\()"));

// Linux input codes of the buttons, as the compositor hands them to the window.
int inputCode(int rfbMask) {
    switch (rfbMask) {
    case 1:
        return 272;
    case 2:
        return 274;
    default:
        return 273;
    }
}

} // namespace

class WaylandTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void floatsAtItsOwnSize();
    void shape();
    void drag_data();
    void drag();
    void shapeAfterDrags();
    void endsOnSignal();

private:
    bool chooseAccount();
    QString writeConfig();
    bool startCompositor(const QString& config, const QString& renderer);
    void connectPointer();
    void startWindow();

    QProcessEnvironment userEnvironment() const;
    QByteArray runClient(const QString& program, const QStringList& arguments);
    QJsonObject windowNode();
    QRect windowRect();
    QImage screenshot();
    void checkShape();
    void readWindowLog();

    QByteArray readVncBytes(int count);
    void pointer(int buttons, const QPoint& screenPoint);
    qsizetype waitForLog(const QRegularExpression& pattern, qsizetype from,
                         QRegularExpressionMatch* match = nullptr);
    qsizetype waitForEnterAt(const QPoint& windowPoint, qsizetype from);

    Account account;
    std::unique_ptr<QTemporaryDir> work;
    QString home;
    QString runtime;
    QString waylandDisplay;
    QString swaySocket;
    QProcess sway;
    QProcess vnc;
    QProcess window;
    QLocalSocket rfb;
    QByteArray windowLog;
};

void WaylandTest::initTestCase() {
    prepareApplication();
    for (const char* tool : {"sway", "swaymsg", "wayvnc", "grim"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
            SKIP_NO_COMPOSITOR("needs sway, wayvnc and grim (Debian: sway wayvnc grim)");
        }
    }
    const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                         QStringLiteral("/platforms"));
    if (platforms.entryList({QStringLiteral("libqwayland*")}).isEmpty()) {
        SKIP_NO_COMPOSITOR("needs Qt's wayland platform (Debian: qt6-wayland)");
    }
    if (!chooseAccount()) {
        SKIP_NO_COMPOSITOR("no free user id to run sway as");
    }
    // The account must reach the folder and run the copy there; TMPDIR may be a build tree
    // that others cannot enter, or /tmp may be noexec.
    QString base;
    for (const QString& candidate :
         {QDir::tempPath(), QStringLiteral("/tmp"), QStringLiteral("/var/tmp")}) {
        if (QFileInfo(candidate).isDir() && allowsRunningPrograms(candidate) &&
            (account.uid == ::geteuid() || othersMayEnter(candidate))) {
            base = candidate;
            break;
        }
    }
    QVERIFY2(!base.isEmpty(), "no temporary folder that the account may enter and run programs in");
    work = std::make_unique<QTemporaryDir>(base + QStringLiteral("/test_wayland-XXXXXX"));
    QVERIFY(work->isValid());
    home = work->filePath(QStringLiteral("home"));
    runtime = work->filePath(QStringLiteral("runtime"));
    const QString tmp = work->filePath(QStringLiteral("tmp"));
    for (const QString& directory : {home, runtime, tmp}) {
        QVERIFY(QDir().mkdir(directory));
    }
    // The runtime directory must be private to its owner, or sway and Qt refuse it.
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString config = writeConfig();
    QVERIFY(!config.isEmpty());
    // A copy the account can run whatever the permissions of the build tree.
    QVERIFY(
        QFile::copy(QStringLiteral(IPCAMERA_PROGRAM), work->filePath(QStringLiteral("IPCamera"))));
    for (const QString& path :
         {work->path(), home, runtime, tmp, config, work->filePath(QStringLiteral("IPCamera"))}) {
        QVERIFY2(chownTo(path, account), qPrintable(path));
    }

    // The GPU where the account can open it; else, as where a render node is root's or the
    // video group's only, the software renderer, so that such a machine still runs the test.
    QStringList renderers{QStringLiteral("pixman")};
    if (renderNodeOpensAs(account)) {
        renderers.prepend(QString());
    }
    bool started = false;
    for (const QString& renderer : renderers) {
        started = startCompositor(config, renderer);
        if (started) {
            break;
        }
        stopProcess(sway);
        QFile log(work->filePath(QStringLiteral("sway.log")));
        const QByteArray words = log.open(QIODevice::ReadOnly) ? log.readAll().right(2000) : "";
        qWarning("sway with the %s renderer did not start; its last words:\n%s",
                 renderer.isEmpty() ? "GPU" : qPrintable(renderer), words.constData());
    }
    if (!started) {
        SKIP_NO_COMPOSITOR("sway did not start on this machine (its log is above)");
    }
    connectPointer();
    if (QTest::currentTestFailed()) {
        return;
    }
    startWindow();
}

void WaylandTest::cleanupTestCase() {
    rfb.abort();
    stopProcess(window);
    stopProcess(vnc);
    stopProcess(sway);
}

bool WaylandTest::chooseAccount() {
    if (::geteuid() != 0) {
        account = {::geteuid(), ::getegid()};
        return true;
    }
    for (int step = 0; step < freeIdCandidates; ++step) {
        const uid_t id = highestFreeIdCandidate - uid_t(step);
        if (!idInUse(id)) {
            account = {id, static_cast<gid_t>(id)};
            return true;
        }
    }
    return false;
}

QString WaylandTest::writeConfig() {
    const QString path = work->filePath(QStringLiteral("sway.config"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return QString();
    }
    // No bar and no X server, nothing else: the window must float by itself, as for a user. The
    // last line tells the test the names of the two sockets once the compositor runs.
    file.write(QStringLiteral("output HEADLESS-1 resolution %1x%2 position 0 0\n")
                   .arg(outputSize.width())
                   .arg(outputSize.height())
                   .toUtf8());
    file.write("xwayland disable\n"
               "exec printf '%s\\n' \"$WAYLAND_DISPLAY\" \"$SWAYSOCK\" > "
               "\"$XDG_RUNTIME_DIR/names.part\" && "
               "mv \"$XDG_RUNTIME_DIR/names.part\" \"$XDG_RUNTIME_DIR/names\"\n");
    return path;
}

QProcessEnvironment WaylandTest::userEnvironment() const {
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    if (!waylandDisplay.isEmpty()) {
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), waylandDisplay);
        environment.insert(QStringLiteral("SWAYSOCK"), swaySocket);
    }
    return environment;
}

bool WaylandTest::startCompositor(const QString& config, const QString& renderer) {
    QProcessEnvironment environment = userEnvironment();
    environment.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    environment.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    if (!renderer.isEmpty()) {
        environment.insert(QStringLiteral("WLR_RENDERER"), renderer);
    }
    sway.setProcessEnvironment(environment);
    sway.setWorkingDirectory(home);
    sway.setStandardOutputFile(QProcess::nullDevice());
    sway.setStandardErrorFile(work->filePath(QStringLiteral("sway.log")));
    runAs(sway, account);
    sway.start(QStringLiteral("sway"), {QStringLiteral("--config"), config});
    if (!sway.waitForStarted()) {
        return false;
    }
    const QString names = runtime + QStringLiteral("/names");
    for (int polls = 0; polls < pollLimit && !QFile::exists(names); ++polls) {
        if (sway.waitForFinished(pollMs)) {
            return false;
        }
    }
    QFile file(names);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (lines.size() < 2 || lines[0].isEmpty() || lines[1].isEmpty()) {
        return false;
    }
    waylandDisplay = lines[0];
    swaySocket = lines[1];
    return true;
}

void WaylandTest::connectPointer() {
    // wayvnc's virtual pointer is the seat's pointer; it listens on a local socket, not TCP.
    const QString path = runtime + QStringLiteral("/vnc.socket");
    vnc.setProcessEnvironment(userEnvironment());
    vnc.setWorkingDirectory(home);
    vnc.setProcessChannelMode(QProcess::ForwardedChannels);
    runAs(vnc, account);
    vnc.start(QStringLiteral("wayvnc"), {QStringLiteral("--unix-socket"), path});
    QVERIFY(vnc.waitForStarted());
    for (int polls = 0; polls < pollLimit; ++polls) {
        rfb.connectToServer(path);
        if (rfb.waitForConnected(pollMs)) {
            break;
        }
        QVERIFY2(!vnc.waitForFinished(pollMs), "wayvnc ended");
    }
    QCOMPARE(rfb.state(), QLocalSocket::ConnectedState);

    // RFB 3.8: versions, security type None, its result, ClientInit, ServerInit.
    QCOMPARE(readVncBytes(12), QByteArray("RFB 003.008\n"));
    rfb.write("RFB 003.008\n");
    const QByteArray count = readVncBytes(1);
    QVERIFY(!count.isEmpty() && count[0] > 0);
    QVERIFY2(readVncBytes(count[0]).contains('\x01'), "wayvnc offers no security type None");
    rfb.write(QByteArray(1, '\x01'));
    QCOMPARE(readVncBytes(4), QByteArray(4, '\0'));
    rfb.write(QByteArray(1, '\x01'));
    const QByteArray init = readVncBytes(24);
    QCOMPARE(init.size(), 24);
    QCOMPARE(qFromBigEndian<quint16>(init.constData()), quint16(outputSize.width()));
    QCOMPARE(qFromBigEndian<quint16>(init.constData() + 2), quint16(outputSize.height()));
    readVncBytes(int(qFromBigEndian<quint32>(init.constData() + 20))); // the desktop's name
    pointer(0, restingPointer);
}

void WaylandTest::startWindow() {
    QProcessEnvironment environment = userEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("TMPDIR"), work->filePath(QStringLiteral("tmp")));
    // The protocol log shows when the compositor took over the pointer for a move.
    environment.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("client"));
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (qEnvironmentVariableIsSet(name)) {
            environment.insert(QLatin1String(name), qEnvironmentVariable(name));
        }
    }
    // Qt's wayland plugin and libwayland leak at exit; the other tests watch the program's own.
    environment.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    window.setProcessEnvironment(environment);
    window.setWorkingDirectory(home);
    window.setStandardOutputFile(QProcess::nullDevice());
    // A file, not a pipe: the protocol log must never block the window while the test waits.
    window.setStandardErrorFile(work->filePath(QStringLiteral("window.log")));
    runAs(window, account);
    window.start(work->filePath(QStringLiteral("IPCamera")), {});
    QVERIFY(window.waitForStarted());

    // The window is on the screen once the compositor lists it; floatsAtItsOwnSize checks how.
    QRect rect;
    for (int polls = 0; polls < pollLimit && rect.isEmpty(); ++polls) {
        window.waitForFinished(pollMs);
        readWindowLog();
        QVERIFY2(window.state() == QProcess::Running, windowLog.right(2000).constData());
        rect = windowRect();
    }
    QVERIFY2(!rect.isEmpty(), "the compositor never showed the window");
}

QByteArray WaylandTest::runClient(const QString& program, const QStringList& arguments) {
    QProcess client;
    client.setProcessEnvironment(userEnvironment());
    client.setWorkingDirectory(home);
    runAs(client, account);
    client.start(program, arguments);
    if (!client.waitForFinished(30000) || client.exitStatus() != QProcess::NormalExit ||
        client.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(program), client.readAllStandardError().constData());
        stopProcess(client);
        return QByteArray();
    }
    return client.readAllStandardOutput();
}

QJsonObject WaylandTest::windowNode() {
    const QByteArray tree =
        runClient(QStringLiteral("swaymsg"),
                  {QStringLiteral("--raw"), QStringLiteral("--type"), QStringLiteral("get_tree")});
    return nodeOfProcess(QJsonDocument::fromJson(tree).object(), window.processId());
}

QRect WaylandTest::windowRect() {
    const QJsonObject node = windowNode();
    if (node.isEmpty()) {
        return QRect();
    }
    // The window's own rectangle sits inside its container, past any border that sway draws.
    const QRect container = rectOf(node.value(QLatin1String("rect")));
    const QRect content = rectOf(node.value(QLatin1String("window_rect")));
    return QRect(container.topLeft() + content.topLeft(), content.size());
}

QImage WaylandTest::screenshot() {
    return QImage::fromData(
        runClient(QStringLiteral("grim"),
                  {QStringLiteral("-t"), QStringLiteral("png"), QStringLiteral("-")}),
        "PNG");
}

void WaylandTest::readWindowLog() {
    QFile log(work->filePath(QStringLiteral("window.log")));
    if (log.open(QIODevice::ReadOnly) && log.seek(windowLog.size())) {
        windowLog += log.readAll();
    }
}

QByteArray WaylandTest::readVncBytes(int count) {
    QByteArray bytes;
    for (int polls = 0; polls < pollLimit && bytes.size() < count; ++polls) {
        if (rfb.bytesAvailable() == 0 && !rfb.waitForReadyRead(pollMs) &&
            rfb.state() != QLocalSocket::ConnectedState) {
            break;
        }
        bytes += rfb.read(count - bytes.size());
    }
    return bytes;
}

// RFB PointerEvent: the mask of held buttons (1 left, 2 middle, 4 right) at a screen point.
void WaylandTest::pointer(int buttons, const QPoint& screenPoint) {
    char message[6] = {5, char(buttons)};
    qToBigEndian<quint16>(quint16(screenPoint.x()), message + 2);
    qToBigEndian<quint16>(quint16(screenPoint.y()), message + 4);
    rfb.write(message, sizeof message);
    rfb.flush();
}

qsizetype WaylandTest::waitForLog(const QRegularExpression& pattern, qsizetype from,
                                  QRegularExpressionMatch* match) {
    for (int polls = 0; polls < pollLimit; ++polls) {
        const QRegularExpressionMatch found = pattern.match(QString::fromLatin1(windowLog), from);
        if (found.hasMatch()) {
            if (match) {
                *match = found;
            }
            return found.capturedEnd();
        }
        if (window.state() != QProcess::Running) {
            break;
        }
        window.waitForFinished(pollMs);
        readWindowLog();
    }
    return -1;
}

qsizetype WaylandTest::waitForEnterAt(const QPoint& windowPoint, qsizetype from) {
    static const QRegularExpression enter(
        QStringLiteral(R"(wl_pointer@\d+\.enter\(\d+, wl_surface@\d+, (-?[\d.]+), (-?[\d.]+)\))"));
    for (int tries = 0; tries < pollLimit; ++tries) {
        QRegularExpressionMatch match;
        from = waitForLog(enter, from, &match);
        if (from < 0) {
            return -1;
        }
        // The compositor may place the window half a pixel off the whole grid.
        const QPointF at(match.captured(1).toDouble(), match.captured(2).toDouble());
        if (qAbs(at.x() - windowPoint.x()) <= 1 && qAbs(at.y() - windowPoint.y()) <= 1) {
            return from;
        }
    }
    return -1;
}

void WaylandTest::floatsAtItsOwnSize() {
    // A tiling compositor floats a window of fixed size; a tiled one could not be moved.
    QCOMPARE(windowNode().value(QLatin1String("type")).toString(), QStringLiteral("floating_con"));
    QCOMPARE(windowRect().size(), QSize(540, 435));
}

void WaylandTest::shape() {
    checkShape();
}

void WaylandTest::shapeAfterDrags() {
    checkShape();
}

void WaylandTest::checkShape() {
    pointer(0, restingPointer);
    const QRect place = windowRect();
    QCOMPARE(place.size(), QSize(540, 435));
    const QImage picture = screenshot();
    QCOMPARE(picture.size(), outputSize);
    const QRgb desktop = picture.pixel(outputSize.width() - 1, outputSize.height() - 1);
    const QRgb background = QApplication::palette().color(QPalette::Window).rgb();
    QVERIFY2(desktop != background, qPrintable(colourText(desktop)));

    // Each corner: a point outside the quarter circle of radius 40 and one just inside it,
    // both a pixel or more away from its edge; then the background along the edges.
    const QList<QPoint> desktopPoints = {{8, 8}, {531, 8}, {8, 426}, {531, 426},
                                         {1, 1}, {538, 1}, {1, 433}, {538, 433}};
    const QList<QPoint> backgroundPoints = {{14, 14},  {525, 14},  {14, 420},  {525, 420},
                                            {270, 3},  {3, 217},   {536, 217}, {100, 431},
                                            {20, 100}, {270, 300}, {520, 200}, {270, 58}};
    for (const QPoint& point : desktopPoints) {
        const QRgb seen = picture.pixel(place.topLeft() + point);
        QVERIFY2(seen == desktop,
                 qPrintable(QStringLiteral("%1,%2 of the window shows %3, not the desktop")
                                .arg(point.x())
                                .arg(point.y())
                                .arg(colourText(seen))));
    }
    for (const QPoint& point : backgroundPoints) {
        const QRgb seen = picture.pixel(place.topLeft() + point);
        QVERIFY2(seen == background,
                 qPrintable(QStringLiteral("%1,%2 of the window shows %3, not the background %4")
                                .arg(point.x())
                                .arg(point.y())
                                .arg(colourText(seen), colourText(background))));
    }
}

void WaylandTest::drag_data() {
    QTest::addColumn<QPoint>("pressAt"); // window coordinates
    QTest::addColumn<int>("buttons");    // RFB mask: 1 left, 4 right
    QTest::addColumn<bool>("moves");

    QTest::newRow("left on the background") << QPoint(20, 200) << 1 << true;
    QTest::newRow("left on the title label") << QPoint(300, 35) << 1 << true;
    QTest::newRow("left on the Admin label") << QPoint(70, 165) << 1 << true;
    QTest::newRow("right on the background") << QPoint(20, 200) << 4 << false;
    QTest::newRow("left on a line edit") << QPoint(300, 85) << 1 << false;
}

void WaylandTest::drag() {
    QFETCH(QPoint, pressAt);
    QFETCH(int, buttons);
    QFETCH(bool, moves);
    const QPoint offset(100, 50);

    const QRect start = windowRect();
    QCOMPARE(start.size(), QSize(540, 435));
    // Off the window and back, so that the window hears where the pointer is.
    pointer(0, restingPointer);
    pointer(0, start.topLeft() + pressAt);
    qsizetype from = waitForEnterAt(pressAt, windowLog.size());
    QVERIFY2(from >= 0, "the pointer never entered the window at the press point");

    pointer(buttons, start.topLeft() + pressAt);
    const qsizetype pressed = from;
    if (moves) {
        static const QRegularExpression leave(QStringLiteral(R"(wl_pointer@\d+\.leave\()"));
        from = waitForLog(moveRequest, from);
        QVERIFY2(from >= 0, "the window asked the compositor for no move");
        // The compositor takes the pointer away from the window when the move begins.
        from = waitForLog(leave, from);
        QVERIFY2(from >= 0, "the compositor began no move");
    }
    for (int step = 1; step <= 10; ++step) {
        pointer(buttons, start.topLeft() + pressAt + offset * step / 10);
    }
    pointer(0, start.topLeft() + pressAt + offset);
    if (moves) {
        // The pointer enters the window again when the move ends with the release.
        from = waitForEnterAt(pressAt, from);
        QVERIFY2(from >= 0, "the pointer never came back to the window");
    } else {
        const QRegularExpression release(
            QStringLiteral(R"(wl_pointer@\d+\.button\(\d+, \d+, %1, 0\))").arg(inputCode(buttons)));
        from = waitForLog(release, from);
        QVERIFY2(from >= 0, "the window never heard the release");
        QVERIFY(!moveRequest.match(QString::fromLatin1(windowLog.mid(pressed, from - pressed)))
                     .hasMatch());
    }
    QCOMPARE(windowRect(), moves ? start.translated(offset) : start);
}

void WaylandTest::endsOnSignal() {
    // A sanitizer's finding in the window shows as its exit status.
    window.terminate();
    QVERIFY(window.waitForFinished(30000));
    readWindowLog();
    QCOMPARE(window.exitStatus(), QProcess::NormalExit);
    QVERIFY2(window.exitCode() == 0, windowLog.right(3000).constData());
    QVERIFY2(windowLog.contains("konnte erfolgreich entfernt werden"),
             windowLog.right(3000).constData());
}

QTEST_MAIN(WaylandTest)
#include "test_wayland.moc"
