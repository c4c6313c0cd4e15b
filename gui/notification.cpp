#include "notification.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The action a click on the notification itself invokes.
const QString kDefaultAction = QStringLiteral("default");

// Without an address libdbus would launch a bus of its own, which outlives the window and
// leaves files behind; a desktop session names its bus in the variable.
bool sessionBusKnown() {
    return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
}

} // namespace

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {}

void DesktopNotifier::notify(const QString& title, const QString& body) {
    if (!bus) {
        if (!sessionBusKnown()) {
            return;
        }
        bus = QDBusConnection::sessionBus();
    }
    if (!bus->isConnected()) {
        return;
    }
    if (!listening) {
        listening = bus->connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                                 SLOT(actionInvoked(uint, QString)));
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    call << QStringLiteral("IPCamera") << uint(0) << QStringLiteral("ipcamera") << title << body
         << QStringList{kDefaultAction, QStringLiteral("Show")} << QVariantMap() << int(-1);
    // Without a service the call ends in an error reply, which nobody needs to read.
    auto* watcher = new QDBusPendingCallWatcher(bus->asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<uint> reply = *w;
        if (!reply.isError()) {
            lastId = reply.value();
        }
        w->deleteLater();
    });
}

void DesktopNotifier::actionInvoked(uint id, const QString& action) {
    if (id != 0 && id == lastId && action == kDefaultAction) {
        emit activated();
    }
}
