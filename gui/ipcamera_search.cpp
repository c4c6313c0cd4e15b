// The camera search slots of the main window.
#include "ipcamera.h"

#include "accessibility.h"
#include "camerasearch.h"
#include "discovery.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <functional>

namespace {

// Both slots share everything but the package type; the exchange fills the list of the
// latest search, or no list before the first one.
int runSearchExchange(IPCamera* window, QListWidget* list, discovery::ExchangeKind kind,
                      const char* ipAddress, uint port, const char* data, ulong length,
                      uint timeout) {
    discovery::ExchangeRequest request;
    request.ipAddress = ipAddress;
    request.port = port;
    request.data = data;
    request.length = length;
    request.timeoutUs = timeout;
    QObject* parent = list ? static_cast<QObject*>(list) : window;
    discovery::ExchangeResult result = discovery::ExchangeResult::Completed;
    discovery::Exchange* exchange =
        discovery::startSearchExchange(kind, request, list, parent, &result);
    if (exchange)
        QObject::connect(exchange, &discovery::Exchange::finished, exchange, &QObject::deleteLater);
    return discovery::exchangeStatus(result);
}

discovery::CameraSearch* searchOf(const QDialog* dialog) {
    return dialog ? dialog->findChild<discovery::CameraSearch*>() : nullptr;
}

// Adds the search's own widgets to the dialog (the line under the list, "Search again", the
// no-answer text over the empty list) and starts its search; ended runs at every end of a
// search, an early one included.
void startSearch(QDialog* dialog, QListWidget* list, const std::function<void()>& ended) {
    auto* status = new QLabel(dialog);
    status->setObjectName(QStringLiteral("searchStatus"));
    status->setGeometry(10, 192, 280, 18);
    status->show();
    auto* again = new QPushButton(QStringLiteral("Search again"), dialog);
    again->setObjectName(QStringLiteral("searchAgainButton"));
    again->setGeometry(90, 210, 100, 32);
    // Return stays with the list and OK.
    again->setAutoDefault(false);
    again->show();
    // Over the empty list, where there is room for the reasons.
    auto* hint = new QLabel(list->viewport());
    hint->setObjectName(QStringLiteral("searchHint"));
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Greyed like a placeholder, so that it is not read as an entry.
    hint->setForegroundRole(QPalette::PlaceholderText);
    hint->hide();

    auto* search = new discovery::CameraSearch(list, dialog);
    search->setObjectName(QStringLiteral("cameraSearch"));
    const auto begin = [search, status, again, hint] {
        hint->hide();
        status->setText(QStringLiteral("Searching ..."));
        again->setEnabled(false);
        search->start();
    };
    QObject::connect(search, &discovery::CameraSearch::finished, dialog,
                     [search, list, status, again, hint, ended] {
                         status->setText(discovery::searchEndText(list->count()));
                         if (list->count() == 0) {
                             hint->setText(discovery::noAnswerText(search->askedInterfaces(),
                                                                   search->failures()));
                             hint->setGeometry(list->viewport()->rect().adjusted(6, 6, -6, -6));
                             hint->show();
                         }
                         again->setEnabled(true);
                         ended();
                     });
    QObject::connect(again, &QPushButton::clicked, search, begin);
    // OK, Escape and the close control all end here.
    QObject::connect(dialog, &QDialog::finished, search, [search, list, ended] {
        const bool wasRunning = search->isRunning();
        search->stop();
        for (discovery::Exchange* exchange : list->findChildren<discovery::Exchange*>())
            exchange->stop();
        if (wasRunning)
            ended();
    });
    begin();
}

} // namespace

void IPCamera::FindIPCamera() {
    // A second press while a search runs brings its dialog forward and starts nothing.
    if (const discovery::CameraSearch* running = searchOf(searchDialog);
        running && running->isRunning()) {
        searchDialog->raise();
        searchDialog->activateWindow();
        return;
    }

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

    // Cleared at every search, also one ended early.
    startSearch(searchDialog, searchList, [this] { packageFileEdit->setText(QString()); });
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
