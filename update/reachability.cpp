#include "reachability.h"

#include <QHostAddress>
#include <QTcpSocket>

QString unreachableReason(QAbstractSocket::SocketError error, quint16 port,
                          const QString& systemText) {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("port %1 refused the connection").arg(port);
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("no route to the camera");
    default:
        return systemText;
    }
}

QString noAnswerReason(int timeoutMs) {
    if (timeoutMs % 1000 == 0) {
        return QStringLiteral("no answer within %1 s").arg(timeoutMs / 1000);
    }
    return QStringLiteral("no answer within %1 ms").arg(timeoutMs);
}

ReachabilityCheck::ReachabilityCheck(QObject* parent)
    : QObject(parent), socket(new QTcpSocket(this)) {
    deadline.setSingleShot(true);
    connect(socket, &QTcpSocket::connected, this, [this] { finish(true, QString()); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        finish(false, unreachableReason(error, port, socket->errorString()));
    });
    connect(&deadline, &QTimer::timeout, this,
            [this] { finish(false, noAnswerReason(deadline.interval())); });
}

void ReachabilityCheck::start(const QString& address, quint16 port, int timeoutMs) {
    pending = true;
    this->port = port;
    deadline.start(timeoutMs);
    const QHostAddress host(address);
    if (host.isNull()) {
        // Not a numeric address: nothing to look up, nothing is sent.
        QMetaObject::invokeMethod(
            this, [this] { finish(false, QStringLiteral("not an IP address")); },
            Qt::QueuedConnection);
        return;
    }
    socket->connectToHost(host, port);
}

void ReachabilityCheck::finish(bool reachable, const QString& reason) {
    if (!pending) {
        return;
    }
    pending = false;
    deadline.stop();
    socket->abort();
    emit done(reachable, reason);
}
