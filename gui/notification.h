#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

// A notification on the desktop through the freedesktop notification service on the session
// bus. Where there is no bus or no service, nothing shows and nothing is said.
class DesktopNotifier : public QObject {
    Q_OBJECT

public:
    explicit DesktopNotifier(QObject* parent = nullptr);
    // On another bus than the session bus, for tests.
    DesktopNotifier(const QDBusConnection& bus, QObject* parent = nullptr);

    // Sends one notification; its activation is told by `activated`.
    void notify(const QString& title, const QString& body);

signals:
    // The user activated the last notification sent.
    void activated();

private slots:
    void actionInvoked(uint id, const QString& action);

private:
    QDBusConnection bus;
    // The service's id of the last notification; 0 while none is known.
    uint lastId = 0;
    bool listening = false;
};
