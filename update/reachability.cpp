#include "reachability.h"

#include <QHostAddress>
#include <QTcpSocket>

ReachabilityCheck::ReachabilityCheck(QObject* parent)
    : QObject(parent), socket(new QTcpSocket(this)) {
    deadline.setSingleShot(true);
    connect(socket, &QTcpSocket::connected, this, [this] { finish(true, QString()); });
    connect(socket, &QTcpSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError) { finish(false, socket->errorString()); });
    connect(&deadline, &QTimer::timeout, this, [this] {
        finish(false, QStringLiteral("no connection within %1 ms").arg(deadline.interval()));
    });
}

void ReachabilityCheck::start(const QString& address, quint16 port, int timeoutMs) {
    pending = true;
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
