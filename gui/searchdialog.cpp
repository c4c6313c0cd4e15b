#include "searchdialog.h"

#include "accessibility.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>

namespace {

constexpr int kCameraRole = Qt::UserRole;

// A null item gives a default-constructed camera, so callers need no check of their own.
discovery::FoundCamera cameraOf(const QListWidgetItem* item) {
    return item ? item->data(kCameraRole).value<discovery::FoundCamera>()
                : discovery::FoundCamera();
}

QString unnamedKey(const discovery::FoundCamera& camera) {
    return camera.address + QLatin1Char(' ') + discovery::packageType(camera.kind);
}

} // namespace

QList<discovery::FoundCamera> camerasOfSelection(const QList<discovery::FoundCamera>& selected) {
    QList<discovery::FoundCamera> cameras;
    for (const discovery::FoundCamera& camera : selected) {
        // A camera answering both searches is a row of each series.
        const bool listed =
            std::any_of(cameras.cbegin(), cameras.cend(), [&](const discovery::FoundCamera& c) {
                return c.address == camera.address && c.kind == camera.kind;
            });
        if (!listed)
            cameras.append(camera);
    }
    return cameras;
}

QString plainTextToolTip(const QString& text) {
    // Qt shows a tooltip as rich text whenever it looks like markup.
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

QString cameraPageUrl(const QString& address, const QString& port) {
    bool number = false;
    const int value = port.trimmed().toInt(&number);
    // " 8080 " passes, since the text is trimmed first; "0", "65536" and "80a" give an empty text,
    // as does a missing address.
    if (!number || value < 1 || value > 65535 || address.isEmpty())
        return QString();
    return QStringLiteral("http://%1:%2/").arg(address).arg(value);
}

SearchDialog::SearchDialog(QWidget* parent, std::function<QString()> portText,
                           const discovery::SearchPlan& plan)
    : QDialog(parent), portText_(std::move(portText)) {
    setObjectName(QStringLiteral("searchDialog"));
    setWindowTitle(QStringLiteral("Find IP-Camera"));
    setModal(true);
    // Every press of "Search ..." makes a new dialog; a closed one has no further use.
    setAttribute(Qt::WA_DeleteOnClose);
    // 40 pixels taller than the first dialog, for "Update selected ..."; no smaller.
    resize(300, 290);
    setMinimumSize(300, 290);

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("searchList"));
    list_->setGeometry(10, 10, 280, 180);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setContextMenuPolicy(Qt::DefaultContextMenu);
    list_->installEventFilter(this);
    list_->viewport()->installEventFilter(this);

    // Made first among the buttons: Tab from the list comes here.
    okButton_ = new QPushButton(QStringLiteral("OK"), this);
    okButton_->setObjectName(QStringLiteral("okButton"));
    okButton_->setGeometry(200, 210, 80, 32);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("searchStatus"));
    // Its words name interfaces and failures, never markup.
    status_->setTextFormat(Qt::PlainText);
    status_->setGeometry(10, 192, 280, 18);
    again_ = new QPushButton(QStringLiteral("Search again"), this);
    again_->setObjectName(QStringLiteral("searchAgainButton"));
    again_->setGeometry(90, 210, 100, 32);
    // Return stays with the list and OK.
    again_->setAutoDefault(false);
    // Over the empty list, where there is room for the reasons.
    hint_ = new QLabel(list_->viewport());
    hint_->setObjectName(QStringLiteral("searchHint"));
    hint_->setWordWrap(true);
    hint_->setTextFormat(Qt::PlainText);
    hint_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Greyed like a placeholder, so that it is not read as an entry.
    hint_->setForegroundRole(QPalette::PlaceholderText);
    hint_->hide();
    update_ = new QPushButton(QStringLiteral("Update selected ..."), this);
    update_->setObjectName(QStringLiteral("updateSelectedButton"));
    update_->setGeometry(140, 250, 140, 32);
    update_->setAccessibleName(QStringLiteral("Update selected"));
    update_->setAutoDefault(false);
    connect(update_, &QPushButton::clicked, this, &SearchDialog::askForBatch);
    selectionChanged();

    // A child of the list, so that its answers can never reach a list that is gone.
    search_ = new discovery::CameraSearch(list_, plan);
    search_->setObjectName(QStringLiteral("cameraSearch"));
    connect(search_, &discovery::CameraSearch::cameraFound, this,
            [this](int, const discovery::FoundCamera& camera) { addCamera(camera); });
    connect(search_, &discovery::CameraSearch::hostNameFound, this,
            [this](int, const discovery::FoundCamera& camera) { nameCamera(camera); });
    connect(search_, &discovery::CameraSearch::finished, this, &SearchDialog::searchFinished);
    connect(again_, &QPushButton::clicked, this, &SearchDialog::begin);
    connect(okButton_, &QPushButton::clicked, this, &SearchDialog::takeCurrentEntry);
    // Return or a double click on an entry takes it as "OK" does.
    connect(list_, &QListWidget::itemActivated, this, &SearchDialog::takeCurrentEntry);
    connect(list_, &QListWidget::itemSelectionChanged, this, &SearchDialog::selectionChanged);

    // OK, Escape and the close control all end here.
    connect(this, &QDialog::finished, this, [this] {
        const bool wasRunning = search_->isRunning();
        search_->stop();
        // The window's own exchanges into this list too.
        for (discovery::Exchange* exchange : list_->findChildren<discovery::Exchange*>())
            exchange->stop();
        if (wasRunning)
            emit searchEnded();
    });
}

SearchDialog::~SearchDialog() {
    // The filter would otherwise see the events of a list half destroyed.
    list_->viewport()->removeEventFilter(this);
    list_->removeEventFilter(this);
    delete list_;
}

void SearchDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // update_ is the last of the placed widgets to be made, so once it is set the list, the labels
    // and the other buttons exist too.
    if (!update_)
        return;
    const int w = width();
    // Places count from the right and bottom edges. At 400 by 400 the list is 380 wide and 290
    // high, and OK sits at x 300, y 320.
    const int h = height();
    // At the opening size of 300 by 290 these are the places users know the dialog by.
    list_->setGeometry(10, 10, w - 20, h - 110);
    status_->setGeometry(10, h - 98, w - 20, 18);
    again_->setGeometry(w - 210, h - 80, 100, 32);
    okButton_->setGeometry(w - 100, h - 80, 80, 32);
    update_->setGeometry(w - 160, h - 40, 140, 32);
    if (hint_->isVisible())
        hint_->setGeometry(list_->viewport()->rect().adjusted(6, 6, -6, -6));
}

bool SearchDialog::isSearching() const {
    return search_->isRunning();
}

void SearchDialog::showAndSearch() {
    show();
    setUpSearchList(*list_);
    begin();
}

void SearchDialog::begin() {
    hint_->hide();
    unnamed_.clear();
    list_->clear();
    list_->setAccessibleDescription(QString());
    status_->setText(QStringLiteral("Searching ..."));
    again_->setEnabled(false);
    search_->start();
}

void SearchDialog::searchFinished() {
    const int entries = list_->count();
    QStringList notes = search_->failures();
    const QString lost = discovery::lostAnswersText(search_->lostAnswers());
    if (!lost.isEmpty())
        notes.append(lost);
    status_->setText(discovery::searchEndText(entries, notes));
    if (entries == 0) {
        const QString reasons =
            discovery::noAnswerText(search_->askedInterfaces(), search_->failures());
        hint_->setText(reasons);
        hint_->setGeometry(list_->viewport()->rect().adjusted(6, 6, -6, -6));
        hint_->show();
        // A label on a viewport is not on the accessibility bus; the list's description is.
        list_->setAccessibleDescription(reasons);
    }
    again_->setEnabled(true);
    emit searchEnded();
}

void SearchDialog::addCamera(const discovery::FoundCamera& camera) {
    auto* item = new QListWidgetItem(discovery::searchResultEntry(camera));
    item->setData(kCameraRole, QVariant::fromValue(camera));
    list_->insertItem(list_->count(), item);
    unnamed_[unnamedKey(camera)].append(item);
    // Qt makes an entry current only when the list gains the focus: answers that arrive after
    // it has the focus would leave Return and the Menu key with nothing to take.
    if (!list_->currentItem() && list_->hasFocus())
        list_->setCurrentItem(item, QItemSelectionModel::NoUpdate);
}

void SearchDialog::nameCamera(const discovery::FoundCamera& camera) {
    const auto waiting = unnamed_.find(unnamedKey(camera));
    if (waiting == unnamed_.end() || waiting->isEmpty())
        return;
    QListWidgetItem* item = waiting->takeFirst();
    if (waiting->isEmpty())
        unnamed_.erase(waiting);
    discovery::FoundCamera listed = cameraOf(item);
    listed.hostName = camera.hostName;
    item->setData(kCameraRole, QVariant::fromValue(listed));
    // Beside the entry's text, which users know and copy as it is.
    item->setToolTip(plainTextToolTip(camera.hostName));
    item->setData(Qt::AccessibleDescriptionRole, camera.hostName);
}

void SearchDialog::takeCurrentEntry() {
    if (list_->count() > 0) {
        if (const QListWidgetItem* item = list_->currentItem()) {
            const discovery::FoundCamera camera = cameraOf(item);
            emit entryTaken(camera.address, discovery::packageType(camera.kind));
        }
    }
    close();
}

QList<discovery::FoundCamera> SearchDialog::selectedCameras() const {
    QList<discovery::FoundCamera> cameras;
    // Walking the rows gives the list's order, which selectedItems() does not promise.
    for (int row = 0; row < list_->count(); ++row) {
        const QListWidgetItem* item = list_->item(row);
        if (item->isSelected())
            cameras.append(cameraOf(item));
    }
    return cameras;
}

void SearchDialog::selectionChanged() {
    const bool any = !camerasOfSelection(selectedCameras()).isEmpty();
    update_->setEnabled(any);
    update_->setAccessibleDescription(any ? QString() : QStringLiteral("Select cameras"));
}

void SearchDialog::askForBatch() {
    const QList<discovery::FoundCamera> cameras = camerasOfSelection(selectedCameras());
    if (cameras.isEmpty())
        return;
    emit updateSeveral(cameras);
    close();
}

bool SearchDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Qt's extended selection only selects on Space; a toggle lets the keyboard drop an
        // entry again.
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
            if (QListWidgetItem* current = list_->currentItem())
                current->setSelected(!current->isSelected());
            // Space is used up even without a current entry, so that Qt's own handling does not
            // select on top of the toggle. Space with Ctrl or Shift goes on to Qt.
            return true;
        }
    }
    if ((watched == list_ || watched == list_->viewport()) &&
        event->type() == QEvent::ContextMenu) {
        const auto* menu = static_cast<QContextMenuEvent*>(event);
        // A right click opens it on the entry under the mouse; the Menu key, which the
        // platform sends to the focused list, on the current entry.
        const bool mouse =
            menu->reason() == QContextMenuEvent::Mouse && watched == list_->viewport();
        // itemAt() wants viewport coordinates, which pos() holds when the viewport received the
        // event.
        QListWidgetItem* item = mouse ? list_->itemAt(menu->pos()) : list_->currentItem();
        if (item) {
            // A menu opened by key appears at the middle of its entry, as the mouse may be
            // anywhere.
            const QPoint at =
                mouse ? menu->globalPos()
                      : list_->viewport()->mapToGlobal(list_->visualItemRect(item).center());
            showEntryMenu(item, at);
        }
        // Used up even where no entry lies under the mouse. Otherwise the event would go on from
        // the viewport to the list and open the menu of the current entry.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void SearchDialog::showEntryMenu(QListWidgetItem* item, const QPoint& globalPosition) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("searchEntryMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* page = menu->addAction(QStringLiteral("Open camera page"));
    QAction* copy = menu->addAction(QStringLiteral("Copy address"));
    const QString address = cameraOf(item).address;
    // Asked now: the port field may have changed since the search.
    const QString url = cameraPageUrl(address, portText_ ? portText_() : QString());
    // An unusable port rules out just the page; the address can still be copied.
    page->setEnabled(!url.isEmpty());
    // popup() returns at once, and a new search may have cleared the entry before an action is
    // chosen. The actions therefore hold copies of the address and the URL and do not touch item.
    connect(page, &QAction::triggered, this, [url] { QDesktopServices::openUrl(QUrl(url)); });
    connect(copy, &QAction::triggered, this,
            [address] { QGuiApplication::clipboard()->setText(address); });
    menu->popup(globalPosition);
}

int SearchDialog::runExchange(SearchDialog* dialog, QObject* fallbackParent,
                              discovery::ExchangeKind kind, const char* ipAddress, unsigned port,
                              const char* data, unsigned long length, unsigned timeout) {
    discovery::ExchangeRequest request;
    request.address = QByteArray(ipAddress);
    request.port = port;
    request.datagram = data ? QByteArray(data, static_cast<qsizetype>(length)) : QByteArray();
    request.timeoutUs = timeout;
    QObject* parent = dialog ? static_cast<QObject*>(dialog->list_) : fallbackParent;
    const QPointer<SearchDialog> target(dialog);
    discovery::ExchangeResult result = discovery::ExchangeResult::Completed;
    discovery::Exchange* exchange = discovery::startSearchExchange(
        kind, request, parent, &result,
        [target](const discovery::FoundCamera& camera) {
            if (target)
                target->addCamera(camera);
        },
        [target](const discovery::FoundCamera& camera) {
            if (target)
                target->nameCamera(camera);
        });
    if (exchange)
        QObject::connect(exchange, &discovery::Exchange::finished, exchange, &QObject::deleteLater);
    return discovery::exchangeStatus(result);
}
