#pragma once

#include "bounds.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <QAbstractSocket>

class QTcpSocket;

// Why a camera is not reachable, for a person: "port 80 refused the connection", "no route to
// the camera", or the system's words for any other error.
QString unreachableReason(QAbstractSocket::SocketError error, quint16 port,
                          const QString& systemText);

// "no answer within 3 s" (or "within 300 ms" below a second).
QString noAnswerReason(int timeoutMs);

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
    quint16 port = 0;
    bool pending = false;
};
