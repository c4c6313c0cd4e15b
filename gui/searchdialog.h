#pragma once
// The camera search dialog: its list, its buttons and its search, deleted when it closes.

#include "camerasearch.h"
#include "discovery.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

// The selected cameras of both series, each address of a series once, in the order of the list;
// empty when nothing is selected.
QList<discovery::FoundCamera> camerasOfSelection(const QList<discovery::FoundCamera>& selected);

// "http://198.18.1.1:8080/", the page a camera serves on the window's port; an empty URL
// text for a port that is no number from 1 to 65535.
QString cameraPageUrl(const QString& address, const QString& port);

// A tooltip that shows text as it is: a host name such as "<b>x</b>" is not taken as markup.
QString plainTextToolTip(const QString& text);

class SearchDialog : public QDialog {
    Q_OBJECT

public:
    // portText gives the main window's port when an entry's page is opened.
    SearchDialog(QWidget* parent, std::function<QString()> portText,
                 const discovery::SearchPlan& plan = discovery::SearchPlan());
    // The list and its search go first, while the dialog its signals reach is still whole.
    ~SearchDialog() override;

    QListWidget* list() const { return list_; }
    discovery::CameraSearch* search() const { return search_; }
    bool isSearching() const;

    // Shows the dialog, gives the list the focus and starts the search.
    void showAndSearch();
    // What OK does: takes the current entry, if any, and closes the dialog.
    void takeCurrentEntry();
    // The cameras of the selected entries, in the order of the list.
    QList<discovery::FoundCamera> selectedCameras() const;
    // Appends the camera's entry, its text made from the value.
    void addCamera(const discovery::FoundCamera& camera);
    // Shows the camera's host name with the first entry of its address and series that has
    // none yet: as its tooltip and accessible description, beside the entry's text.
    void nameCamera(const discovery::FoundCamera& camera);

    // One exchange outside the dialog's own search, with its answers listed here when
    // dialog is not null; the window's sendBroadcast and sendMulticast. -1 when it could
    // not start, 0 once the request is sent.
    static int runExchange(SearchDialog* dialog, QObject* fallbackParent,
                           discovery::ExchangeKind kind, const char* ipAddress, unsigned port,
                           const char* data, unsigned long length, unsigned timeout);

signals:
    // OK or Return on an entry: the address and package type of its camera.
    void entryTaken(const QString& address, const QString& fileType);
    // At every end of a search, one ended early by closing included.
    void searchEnded();
    // "Update selected ...": the selected cameras, each address of a series once.
    void updateSeveral(const QList<discovery::FoundCamera>& cameras);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The list grows with the dialog; the line and the buttons keep to its lower right.
    void resizeEvent(QResizeEvent* event) override;

private:
    void begin();
    void searchFinished();
    void selectionChanged();
    void showEntryMenu(QListWidgetItem* item, const QPoint& globalPosition);
    void openCameraPage(const QListWidgetItem* item);
    void copyAddress(const QListWidgetItem* item);
    void askForBatch();

    std::function<QString()> portText_;
    QListWidget* list_ = nullptr;
    QPushButton* okButton_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* again_ = nullptr;
    QPushButton* update_ = nullptr;
    QLabel* hint_ = nullptr;
    discovery::CameraSearch* search_ = nullptr;
    // The entries without a host name yet, by address and series, in the order of the list.
    QHash<QString, QList<QListWidgetItem*>> unnamed_;
};

// Hands on "Update selected ..." of every search dialog of one window: the batch window
// connects here once, however many dialogs come and go.
class BatchRequests : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void batchRequested(const QList<discovery::FoundCamera>& cameras);
};
