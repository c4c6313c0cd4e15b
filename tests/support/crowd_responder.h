// Many cameras on loop-back for the search's tests; shared by them.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QNetworkDatagram>
#include <QObject>
#include <QTimer>
#include <QUdpSocket>

#include <memory>
#include <vector>

// Many cameras on 127.0.1.1 and up that answer each request on 127.0.0.2 either all at once,
// within one turn of the event loop the search shares (more than a small receive buffer
// holds), or a few at a time, one batch per millisecond.
class CrowdResponder : public QObject {
public:
    enum class Answer { AllAtOnce, Paced };

    CrowdResponder(quint16 port, int cameras, QList<Answer> answers)
        : answers_(std::move(answers)) {
        bound = listen_.bind(QHostAddress(QStringLiteral("127.0.0.2")), port,
                             QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
        for (int i = 0; i < cameras; ++i) {
            auto socket = std::make_unique<QUdpSocket>();
            bound = bound && socket->bind(QHostAddress(QStringLiteral("127.0.1.%1").arg(1 + i)), 0);
            cameras_.push_back(std::move(socket));
        }
        pace_.setInterval(1);
        connect(&pace_, &QTimer::timeout, this, [this] {
            for (int n = 0; n < 2 && next_ < cameras_.size(); ++n, ++next_)
                answer(*cameras_[next_]);
            if (next_ >= cameras_.size())
                pace_.stop();
        });
        connect(&listen_, &QUdpSocket::readyRead, this, [this] {
            while (listen_.hasPendingDatagrams()) {
                const QNetworkDatagram request = listen_.receiveDatagram();
                to_ = request.senderAddress();
                toPort_ = static_cast<quint16>(request.senderPort());
                const Answer how = answers_.value(requests, Answer::AllAtOnce);
                ++requests;
                if (how == Answer::AllAtOnce) {
                    for (const auto& camera : cameras_)
                        answer(*camera);
                } else {
                    next_ = 0;
                    pace_.start();
                }
            }
        });
    }

    bool bound = false;
    int requests = 0;
    // The port it listens on; with 0 given, the one the system chose, so that no other
    // program can take it between a probe and the bind.
    quint16 port() const { return listen_.localPort(); }

private:
    void answer(QUdpSocket& camera) { camera.writeDatagram("answer", to_, toPort_); }

    QList<Answer> answers_;
    QUdpSocket listen_;
    std::vector<std::unique_ptr<QUdpSocket>> cameras_;
    QTimer pace_;
    size_t next_ = 0;
    QHostAddress to_;
    quint16 toPort_ = 0;
};
