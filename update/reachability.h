#pragma once

#include "bounds.h"

#include <QAbstractSocket>
#include <QObject>
#include <QString>
#include <QTimer>

class QTcpSocket;

// How the one connect before an upload ended.
enum class Reachability {
    Reachable,
    Refused,      // the camera's address answered, its port took no connection
    NoAnswer,     // nothing answered within the bound
    NoRoute,      // the system has no way to the camera's address
    NotAnAddress, // no numeric address: nothing was looked up or sent
    Failed,       // any other error of the socket
};

// The socket's error as a reason; the deadline is told apart by the check itself.
Reachability reachabilityOf(QAbstractSocket::SocketError error);

// "port 80 refused the connection", "no answer within 3 s", "no route to the camera", ...;
// empty for Reachable.
QString reachabilityText(Reachability reason, quint16 port, int timeoutMs);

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
    void done(Reachability result);

private:
    void finish(Reachability result);

    QTcpSocket* socket;
    QTimer deadline;
    bool pending = false;
};
