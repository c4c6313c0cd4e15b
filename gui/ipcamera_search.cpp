// The camera search slots of the main window: each forwards to the search dialog.
#include "ipcamera.h"

#include "rememberedfields.h"
#include "searchdialog.h"

#include <QCloseEvent>
#include <QLineEdit>

void IPCamera::FindIPCamera() {
    openSearchDialog();
}

void IPCamera::okPushButton() {
    // Only a dialog's OK leads here in the window; a direct call before any search has none.
    if (searchDialog)
        searchDialog->takeCurrentEntry();
}

int IPCamera::sendBroadcast(const char* ipAddress, uint port, const char* data, ulong length,
                            uint timeout) {
    return SearchDialog::runExchange(searchDialog, this, discovery::ExchangeKind::Broadcast,
                                     ipAddress, port, data, length, timeout);
}

int IPCamera::sendMulticast(const char* ipAddress, uint port, const char* data, ulong length,
                            uint timeout) {
    return SearchDialog::runExchange(searchDialog, this, discovery::ExchangeKind::Multicast,
                                     ipAddress, port, data, length, timeout);
}

void IPCamera::openSearchDialog() {
    // A second press while a search runs brings its dialog forward and starts nothing.
    if (searchDialog && searchDialog->isSearching()) {
        searchDialog->raise();
        searchDialog->activateWindow();
        return;
    }
    // A dialog still open from an ended search gives way to the new one.
    if (searchDialog)
        searchDialog->close();

    searchDialog = new SearchDialog(this, [this] { return portEdit->text(); });
    connect(searchDialog, &SearchDialog::entryTaken, this, &IPCamera::takeSearchEntry);
    // Cleared at every search, also one ended early.
    connect(searchDialog, &SearchDialog::searchEnded, packageFileEdit,
            [this] { packageFileEdit->setText(QString()); });
    connect(searchDialog, &SearchDialog::updateSeveral, batchRequests_,
            &BatchRequests::batchRequested);
    searchDialog->showAndSearch();
}

void IPCamera::takeSearchEntry(const QString& address, const QString& fileType) {
    ipAddressEdit->setText(address);
    fileTypeEdit->setText(fileType);
}

void IPCamera::openBatch(const QList<discovery::FoundCamera>& found) {
    QList<BatchCamera> cameras;
    for (const discovery::FoundCamera& camera : found) {
        cameras << BatchCamera{camera.address, series::byExchange(camera.kind).id,
                               camera.interfaceName, camera.hostName};
    }
    if (batchWindow) {
        // The cameras it does not list yet; its status line says how many.
        batchWindow->addCameras(cameras);
    } else {
        batchWindow =
            new BatchWindow(cameras, {portEdit->text(), userEdit->text(), passwordEdit->text()},
                            uploaderCopy, this);
        batchWindow->setAttribute(Qt::WA_DeleteOnClose);
        batchWindow->setObjectName(QStringLiteral("batchWindow"));
        batchWindow->setRememberedFile(rememberedFieldsFile());
    }
    batchWindow->show();
    batchWindow->raise();
    batchWindow->activateWindow();
}

void IPCamera::closeEvent(QCloseEvent* event) {
    if (batchWindow && !batchWindow->close()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}
