#include "reachability.h"

#include <QHostAddress>
#include <QTcpSocket>

Reachability reachabilityOf(QAbstractSocket::SocketError error) {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return Reachability::Refused;
    case QAbstractSocket::SocketTimeoutError:
        return Reachability::NoAnswer;
    // Qt reports EHOSTUNREACH and ENETUNREACH of the connect as a network error.
    case QAbstractSocket::NetworkError:
        return Reachability::NoRoute;
    default:
        break;
    }
    return Reachability::Failed;
}

QString reachabilityText(Reachability reason, quint16 port, int timeoutMs) {
    switch (reason) {
    case Reachability::Reachable:
        break;
    case Reachability::Refused:
        return QStringLiteral("port %1 refused the connection").arg(port);
    case Reachability::NoAnswer:
        return timeoutMs % 1000 == 0 ? QStringLiteral("no answer within %1 s").arg(timeoutMs / 1000)
                                     : QStringLiteral("no answer within %1 s")
                                           .arg(double(timeoutMs) / 1000, 0, 'f', 1);
    case Reachability::NoRoute:
        return QStringLiteral("no route to the camera");
    case Reachability::NotAnAddress:
        return QStringLiteral("not an IP address");
    case Reachability::Failed:
        return QStringLiteral("the connection to port %1 failed").arg(port);
    }
    return QString();
}

ReachabilityCheck::ReachabilityCheck(QObject* parent)
    : QObject(parent), socket(new QTcpSocket(this)) {
    deadline.setSingleShot(true);
    connect(socket, &QTcpSocket::connected, this, [this] { finish(Reachability::Reachable); });
    connect(socket, &QTcpSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) { finish(reachabilityOf(error)); });
    connect(&deadline, &QTimer::timeout, this, [this] { finish(Reachability::NoAnswer); });
}

void ReachabilityCheck::start(const QString& address, quint16 port, int timeoutMs) {
    pending = true;
    deadline.start(timeoutMs);
    const QHostAddress host(address);
    if (host.isNull()) {
        // Not a numeric address: nothing to look up, nothing is sent.
        QMetaObject::invokeMethod(
            this, [this] { finish(Reachability::NotAnAddress); }, Qt::QueuedConnection);
        return;
    }
    socket->connectToHost(host, port);
}

void ReachabilityCheck::finish(Reachability result) {
    if (!pending) {
        return;
    }
    pending = false;
    deadline.stop();
    socket->abort();
    emit done(result);
}
