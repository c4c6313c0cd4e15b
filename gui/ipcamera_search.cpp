// The camera search slots of the main window.
#include "ipcamera.h"

#include "accessibility.h"
#include "debuglog.h"
#include "discovery.h"

#include <QDialog>
#include <QHostInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace {

// Both exchanges share everything but the socket set-up and the package type.
int runSearchExchange(IPCamera* window, QListWidget* list, discovery::ExchangeKind kind,
                      const char* ipAddress, uint port, const char* data, ulong length,
                      uint timeout) {
    discovery::ExchangeRequest request;
    request.ipAddress = ipAddress;
    request.port = port;
    request.data = data;
    request.length = length;
    request.timeoutUs = timeout;
    const auto onDatagram = [window, list, kind](const QString& sender) {
        const discovery::DatagramOutcome outcome =
            discovery::classifyDatagram(kind, sender, discovery::ownAddressTexts());
        if (outcome.bareAddressLine)
            debugLine({sender});
        if (!outcome.accepted)
            return;
        // Double blank kept as cameras' users know it; pinned by TestSearchNetns::listsEachSeries.
        tarnwickLine({"Find IP: ", sender});
        if (list)
            list->insertItem(list->count(), outcome.entry);
        // A blocking reverse lookup would hold up the exchange by the resolver's time-out.
        QHostInfo::lookupHost(sender, window, [](const QHostInfo& info) {
            tarnwickLine({"Hostname:", info.hostName()});
        });
    };
    return discovery::exchangeStatus(discovery::runExchange(kind, request, onDatagram));
}

} // namespace

void IPCamera::FindIPCamera() {
    searchDialog = new QDialog(this);
    searchDialog->setObjectName(QStringLiteral("searchDialog"));
    searchDialog->setWindowTitle(QStringLiteral("Find IP-Camera"));
    searchDialog->setModal(true);
    searchDialog->resize(300, 250);
    searchDialog->show();

    searchList = new QListWidget(searchDialog);
    searchList->setObjectName(QStringLiteral("searchList"));
    searchList->setGeometry(10, 10, 280, 180);
    searchList->show();
    setUpSearchList(*searchList);

    auto* okButton = new QPushButton(QStringLiteral("OK"), searchDialog);
    okButton->setObjectName(QStringLiteral("okButton"));
    okButton->setGeometry(200, 210, 80, 32);
    okButton->show();
    connect(okButton, &QPushButton::clicked, this, &IPCamera::okPushButton);
    // Return or a double click on an entry takes it as "OK" does.
    connect(searchList, &QListWidget::itemActivated, this, &IPCamera::okPushButton);

    const QByteArray broadcastRequest = discovery::broadcastSearchRequest();
    sendBroadcast(discovery::kBroadcastAddress, discovery::kBroadcastPort,
                  broadcastRequest.constData(), static_cast<ulong>(broadcastRequest.size()),
                  discovery::kWaitPeriodUs);
    const QByteArray multicastRequest = discovery::multicastSearchRequest();
    sendMulticast(discovery::kMulticastGroup, discovery::kMulticastPort,
                  multicastRequest.constData(), static_cast<ulong>(multicastRequest.size()),
                  discovery::kWaitPeriodUs);

    packageFileEdit->setText(QString());
}

void IPCamera::okPushButton() {
    // Only a dialog's OK leads here in the window; a direct call before any search has none.
    if (!searchDialog || !searchList)
        return;
    if (searchList->count() > 0) {
        if (const QListWidgetItem* item = searchList->currentItem()) {
            const discovery::EntryChoice choice = discovery::splitSearchResultEntry(item->text());
            ipAddressEdit->setText(choice.address);
            fileTypeEdit->setText(choice.fileType);
        }
    }
    searchDialog->close();
}

int IPCamera::sendBroadcast(const char* ipAddress, uint port, const char* data, ulong length,
                            uint timeout) {
    return runSearchExchange(this, searchList, discovery::ExchangeKind::Broadcast, ipAddress, port,
                             data, length, timeout);
}

int IPCamera::sendMulticast(const char* ipAddress, uint port, const char* data, ulong length,
                            uint timeout) {
    return runSearchExchange(this, searchList, discovery::ExchangeKind::Multicast, ipAddress, port,
                             data, length, timeout);
}
