#pragma once

#include "bounds.h"

#include <QObject>
#include <QString>
#include <QTimer>

class QTcpSocket;

// One TCP connect to a camera's port, on the event loop, closed again at once without a byte
// sent. Tells the answer once through done().
class ReachabilityCheck : public QObject {
    Q_OBJECT

public:
    explicit ReachabilityCheck(QObject* parent = nullptr);

    // A camera that has not taken the connection within timeoutMs is not reachable.
    void start(const QString& address, quint16 port,
               int timeoutMs = int(bounds::kReachabilityCheck.count()));

signals:
    // reason says why when it is not reachable.
    void done(bool reachable, const QString& reason);

private:
    void finish(bool reachable, const QString& reason);

    QTcpSocket* socket;
    QTimer deadline;
    bool pending = false;
};
