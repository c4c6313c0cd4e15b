// The word when a batch ends, against a stand-in for the desktop's notification service on the
// test's own session bus (batchnotify_test.sh starts it): one notification when the batch ends
// behind another window, none while the batch window is the active one, and its activation
// raises the window.
#include "application.h"
#include "batchwindow.h"
#include "guitestsupport.h"

#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

struct Notice {
    QString appName;
    QString summary;
    QString body;
    QStringList actions;
};

// What the desktop's service would show, kept instead.
class StandInService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QList<Notice> notices;

public slots:
    uint Notify(const QString& appName, uint, const QString&, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap&, int) {
        notices << Notice{appName, summary, body, actions};
        return uint(notices.size()) + 40;
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
};

// Asks the stand-in something over the window's own connection: a Notify sent before has been
// handled once the answer is back, as the bus keeps one sender's messages in order.
bool roundTrip() {
    QDBusPendingCallWatcher watcher(
        QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(
            kService, kPath, kService, QStringLiteral("GetCapabilities"))));
    QDeadlineTimer deadline(10000);
    while (!watcher.isFinished() && !deadline.hasExpired()) {
        QTest::qWait(5);
    }
    return watcher.isFinished() && !watcher.isError();
}

} // namespace

class BatchNotifyTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void endedBehindAnotherWindow();
    void endedWhileActive();
    void noService();

private:
    // Runs one camera's batch to its end: the stand-in uploader exits without a restart.
    void runToTheEnd(BatchWindow& window);

    QTemporaryDir work;
    QTcpServer listener;
    QDBusConnection standIn{QString()};
    StandInService service;
};

void BatchNotifyTest::initTestCase() {
    prepareApplication();
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") ||
        !QDBusConnection::sessionBus().isConnected()) {
        QSKIP("no session bus of the test's own");
    }
    QVERIFY(work.isValid());
    QVERIFY(writeFile(work.filePath(QStringLiteral("webui.bin")), QByteArray(1000, 'w')));
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    // A connection of its own, so that the calls go over the bus as a desktop's would.
    standIn = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("standin"));
    QVERIFY(standIn.isConnected());
    QVERIFY(standIn.registerObject(kPath, &service, QDBusConnection::ExportAllSlots));
    QVERIFY(standIn.registerService(kService));
}

void BatchNotifyTest::runToTheEnd(BatchWindow& window) {
    window.findChild<QLineEdit*>(QStringLiteral("portEdit"))
        ->setText(QString::number(listener.serverPort()));
    window.findChild<QLineEdit*>(QStringLiteral("userEdit"))->setText(QStringLiteral("admin"));
    window.findChild<QLineEdit*>(QStringLiteral("webuiPackageEdit"))
        ->setText(work.filePath(QStringLiteral("webui.bin")));
    window.findChild<QPushButton*>(QStringLiteral("startButton"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(!window.batchRun().busy(), 20000);
}

void BatchNotifyTest::endedBehindAnotherWindow() {
    service.notices.clear();
    BatchWindow window({BatchCamera{QStringLiteral("127.0.0.1"), series::Id::Vga, {}, {}}}, {},
                       QStringLiteral(RUNHELPER_PROGRESS), {});
    QVERIFY(!window.isActiveWindow());
    runToTheEnd(window);
    QTRY_COMPARE_WITH_TIMEOUT(service.notices.size(), 1, 10000);
    QVERIFY(roundTrip());
    QCOMPARE(service.notices.size(), 1);
    const Notice& notice = service.notices.first();
    QCOMPARE(notice.appName, QStringLiteral("IPCamera"));
    QCOMPARE(notice.summary, QStringLiteral("Update several cameras"));
    QCOMPARE(notice.body, QStringLiteral("1 camera: 0 back, 1 failed"));
    QVERIFY(notice.actions.contains(QStringLiteral("default")));

    // Another notification's action is none of the window's.
    QDBusMessage other =
        QDBusMessage::createSignal(kPath, kService, QStringLiteral("ActionInvoked"));
    other << uint(7) << QStringLiteral("default");
    QVERIFY(standIn.send(other));
    QVERIFY(roundTrip());
    QVERIFY(!window.isVisible());
    QDBusMessage activated =
        QDBusMessage::createSignal(kPath, kService, QStringLiteral("ActionInvoked"));
    activated << uint(41) << QStringLiteral("default");
    QVERIFY(standIn.send(activated));
    QTRY_VERIFY_WITH_TIMEOUT(window.isVisible(), 10000);
    ModalCloser boxes;
    window.close();
}

void BatchNotifyTest::endedWhileActive() {
    service.notices.clear();
    BatchWindow window({BatchCamera{QStringLiteral("127.0.0.1"), series::Id::Vga, {}, {}}}, {},
                       QStringLiteral(RUNHELPER_PROGRESS), {});
    window.show();
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window)) {
        QSKIP("the window never became active here");
    }
    runToTheEnd(window);
    QVERIFY(roundTrip());
    QCOMPARE(service.notices.size(), 0);
    ModalCloser boxes;
    window.close();
}

// Without the service the call fails on the bus, and nobody hears of it.
void BatchNotifyTest::noService() {
    QVERIFY(standIn.unregisterService(kService));
    service.notices.clear();
    BatchWindow window({BatchCamera{QStringLiteral("127.0.0.1"), series::Id::Vga, {}, {}}}, {},
                       QStringLiteral(RUNHELPER_PROGRESS), {});
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*[Dd][Bb]us.*")));
    runToTheEnd(window);
    QDBusPendingCallWatcher watcher(
        QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(
            kService, kPath, kService, QStringLiteral("GetCapabilities"))));
    QTRY_VERIFY_WITH_TIMEOUT(watcher.isFinished(), 10000);
    QVERIFY(watcher.isError());
    QCOMPARE(service.notices.size(), 0);
    ModalCloser boxes;
    window.close();
    QVERIFY(standIn.registerService(kService));
}

QTEST_MAIN(BatchNotifyTest)
#include "batchnotify_test.moc"
