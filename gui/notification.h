#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <optional>

// A notification on the desktop through the freedesktop notification service on the session
// bus. Where there is no bus or no service, nothing shows and nothing is said; the bus is
// looked for at the first notification only, and never launched.
class DesktopNotifier : public QObject {
    Q_OBJECT

public:
    explicit DesktopNotifier(QObject* parent = nullptr);

    // Sends one notification; its activation is told by `activated`.
    void notify(const QString& title, const QString& body);

signals:
    // The user activated the last notification sent.
    void activated();

private slots:
    void actionInvoked(uint id, const QString& action);

private:
    // The session bus once a notification needed it; none where it has no address.
    std::optional<QDBusConnection> bus;
    // The service's id of the last notification; 0 while none is known.
    uint lastId = 0;
    bool listening = false;
};
