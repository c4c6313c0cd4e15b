// The search slots of the window and the search dialog, without a network: nothing here
// broadcasts; the one search sends to loop-back only.
#include "camerasearch.h"
#include "crowd_responder.h"
#include "ipcamera.h"
#include "searchdialog.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QUdpSocket>
#include <QUrl>

using discovery::ExchangeKind;
using discovery::FoundCamera;

namespace {

// The interface is fixed at eth0, so tests vary nothing but address, exchange kind and host name.
// Left out, the name is empty, which is how entries start before nameCamera() reaches them.
FoundCamera camera(const char* address, ExchangeKind kind, const char* hostName = "") {
    return FoundCamera{QString::fromLatin1(address), kind, QStringLiteral("eth0"),
                       QString::fromLatin1(hostName)};
}

// 0 and 2 are one camera that answered twice.
QList<FoundCamera> fourEntries() {
    // The tests address these by row number: rows 0 to 2 are Broadcast and read as bin, row 3 is
    // Multicast and reads as pkg. Reordering them breaks the data tables below as well as the
    // direct item() calls.
    return {camera("198.18.1.1", ExchangeKind::Broadcast),
            camera("198.18.1.2", ExchangeKind::Broadcast),
            camera("198.18.1.1", ExchangeKind::Broadcast),
            camera("198.18.1.3", ExchangeKind::Multicast)};
}

// The dialog has no parent, and it deletes itself when closed. The QPointer turns null in that
// case, so callers can keep it in the member and leave the rest to cleanup(). The port is captured
// by value, as the dialog asks for it long after this function has returned. Entries come in
// through addCamera() alone; no search is started.
QPointer<SearchDialog> dialogWith(const QList<FoundCamera>& cameras, const QString& port = "8080") {
    auto* dialog = new SearchDialog(nullptr, [port] { return port; });
    for (const FoundCamera& c : cameras)
        dialog->addCamera(c);
    dialog->show();
    return dialog;
}

// Order and duplicates are kept, so a comparison with the result also checks the order of the rows
// and whether an address is listed twice.
QStringList addressesOf(const QList<FoundCamera>& cameras) {
    QStringList texts;
    for (const FoundCamera& c : cameras)
        texts.append(c.address);
    return texts;
}

// The menu is looked up by object name below the dialog. The result is null if there is none,
// which callers check before they use it.
QMenu* menuOf(QWidget* dialog) {
    return dialog->findChild<QMenu*>(QStringLiteral("searchEntryMenu"));
}

// The text has to match exactly; null means the menu has no such action.
QAction* actionNamed(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

} // namespace

// Stands in for the desktop's browser: notes what it was asked to open.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    // A list, so that one comparison covers both the number of pages opened and their addresses;
    // empty means no page was opened.
    QList<QUrl> opened;

public slots:
    // QDesktopServices calls this by its name as a string, so it has to stay a slot called open
    // that takes a QUrl. A rename would still compile and then fail at run time.
    void open(const QUrl& url) { opened.append(url); }
};

// Qt Test runs the private slots in turn and feeds each test that has a _data twin once per row.
// The tests share the dialog member: a test that needs one assigns it, and cleanup() removes it
// before the next test or row.
class TestSearchWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void okBeforeAnySearchChangesNothing();
    void entryTextFromTheValue();
    void hostNameBesideTheEntry();
    void toolTipsArePlainText_data();
    void toolTipsArePlainText();
    void lostAnswersInTheStatusLine();
    void entryMenu_data();
    void entryMenu();
    void updateSelected_data();
    void updateSelected();
    void keyboardSelection();
    void returnTakesTheCurrentEntry();
    void answersAfterTheFocusHaveACurrentEntry();
    void noAnswerReasonsReachable();
    void pageUrl_data();
    void pageUrl();
    void listGrowsWithTheDialog();

private:
    // Held as a member, so the directory lasts for the whole run and is removed with the test
    // object.
    QTemporaryDir tempLocation;
    // Null when a test made no dialog, or when the dialog has already deleted itself on closing.
    QPointer<SearchDialog> dialog;
};

void TestSearchWindow::initTestCase() {
    QVERIFY(tempLocation.isValid());
    // The window extracts its uploader under the temporary-files location.
    qputenv("TMPDIR", QFile::encodeName(tempLocation.path()));
}

// Runs after every test function and data row, also after a failed one. Deleting null does
// nothing, so tests without a dialog, or with one already gone, need no special case.
void TestSearchWindow::cleanup() {
    delete dialog.data();
}

void TestSearchWindow::okBeforeAnySearchChangesNothing() {
    IPCamera window;
    auto* ip = window.findChild<QLineEdit*>(QStringLiteral("ipAddressEdit"));
    auto* type = window.findChild<QLineEdit*>(QStringLiteral("fileTypeEdit"));
    QVERIFY(ip && type);
    ip->setText("198.18.9.7");
    // The slot is invoked by name through the meta-object, which works whatever its access level.
    // The call returns false if no such slot exists, so a rename shows up here.
    QVERIFY(QMetaObject::invokeMethod(&window, "okPushButton"));
    // No search has run, so there is no entry to take: the typed address has to survive and the
    // file type has to stay empty.
    QCOMPARE(ip->text(), QStringLiteral("198.18.9.7"));
    QCOMPARE(type->text(), QString());
}

void TestSearchWindow::entryTextFromTheValue() {
    dialog = dialogWith(fourEntries());
    QListWidget* list = dialog->list();
    QCOMPARE(list->count(), 4);
    QCOMPARE(list->item(0)->text(), QStringLiteral("198.18.1.1 | FileType = bin"));
    QCOMPARE(list->item(3)->text(), QStringLiteral("198.18.1.3 | FileType = pkg"));
    // Listing and showing the entries selects none of them.
    QCOMPARE(addressesOf(dialog->selectedCameras()), QStringList());
}

// The name goes beside the entry, whose text stays as users know it; a camera listed twice is
// named entry by entry.
void TestSearchWindow::hostNameBesideTheEntry() {
    dialog = dialogWith(fourEntries());
    QListWidget* list = dialog->list();
    // Rows 0 and 2 share address and kind. This first call names row 0 and leaves row 2 without a
    // name; the identical call below then names row 2.
    dialog->nameCamera(camera("198.18.1.1", ExchangeKind::Broadcast, "camera-1"));
    QCOMPARE(list->item(0)->text(), QStringLiteral("198.18.1.1 | FileType = bin"));
    QCOMPARE(list->item(0)->toolTip(), QStringLiteral("camera-1"));
    QCOMPARE(list->item(2)->toolTip(), QString());
    dialog->nameCamera(camera("198.18.1.1", ExchangeKind::Broadcast, "camera-1"));
    QCOMPARE(list->item(2)->toolTip(), QStringLiteral("camera-1"));
    // Another series of the same address is another entry.
    dialog->nameCamera(camera("198.18.1.3", ExchangeKind::Broadcast, "camera-3"));
    // Row 3 has this address but came by Multicast, so the exchange kind counts in the match as
    // well as the address.
    QCOMPARE(list->item(3)->toolTip(), QString());
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(list);
    QVERIFY(accessible && accessible->childCount() == 4);
    // A screen reader gets the name as the description, while the accessible name stays the entry
    // text.
    QCOMPARE(accessible->child(0)->text(QAccessible::Description), QStringLiteral("camera-1"));
    QCOMPARE(accessible->child(0)->text(QAccessible::Name),
             QStringLiteral("198.18.1.1 | FileType = bin"));
    list->setCurrentRow(2);
    // The host name also has to reach the stored camera, not just the tooltip. value(0) yields an
    // empty camera if nothing is selected, so the comparison fails without an invalid access.
    QCOMPARE(dialog->selectedCameras().value(0).hostName, QStringLiteral("camera-1"));
}

void TestSearchWindow::toolTipsArePlainText_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("an ordinary name") << "camera-1.example";
    QTest::newRow("bold markup") << "<b>camera</b>";
    QTest::newRow("a link") << "<a href=\"http://evil.example/\">click</a>";
    QTest::newRow("an image") << "<img src=\"file:///etc/passwd\">";
    QTest::newRow("an entity") << "cam&amp;era";
}

// A host name reaches the tooltip from outside (a hosts file, mDNS, DNS): whatever it looks
// like, the tooltip shows its characters, never markup.
void TestSearchWindow::toolTipsArePlainText() {
    QFETCH(QString, name);
    dialog = dialogWith(fourEntries());
    dialog->nameCamera(camera("198.18.1.2", ExchangeKind::Broadcast, name.toLatin1().constData()));
    const QString tip = dialog->list()->item(1)->toolTip();
    // The document stands in for the tooltip's label, which chooses between rich and plain text by
    // the same mightBeRichText() test. Unescaped, "<b>camera</b>" would come out as "camera" and
    // fail the comparison below.
    QTextDocument shown;
    if (Qt::mightBeRichText(tip))
        shown.setHtml(tip);
    else
        shown.setPlainText(tip);
    QCOMPARE(shown.toPlainText(), name);
    // The value and the accessible description keep the name itself.
    QCOMPARE(dialog->list()->item(1)->data(Qt::AccessibleDescriptionRole).toString(), name);
    // Names that would not be taken for markup pass through unchanged; those that would have to be
    // altered.
    QCOMPARE(plainTextToolTip(name) == name, !Qt::mightBeRichText(name));
}

// A receive buffer of a few datagrams against 150 cameras at once on loop-back, more than even
// the port's eight sockets hold: the line under the list says that answers were lost and asked
// for again, and every camera is listed once.
void TestSearchWindow::lostAnswersInTheStatusLine() {
    // One answer mode per request: the first round comes all at once and overruns the buffer, the
    // second is paced so that the missing answers get through.
    CrowdResponder crowd(0, 150,
                         {CrowdResponder::Answer::AllAtOnce, CrowdResponder::Answer::Paced});
    QVERIFY(crowd.bound);
    discovery::SearchPlan plan;
    plan.broadcast.address = "127.0.0.2";
    plan.broadcast.port = crowd.port();
    plan.broadcast.timeoutUs = 100000;
    // With multicast off, the requests counted below belong to the broadcast exchange alone.
    plan.multicast.enabled = false;
    plan.lookUpNames = false;
    plan.receiveBuffer = 4096;
    dialog = new SearchDialog(
        nullptr, [] { return QStringLiteral("80"); }, plan);
    // The spy has to be connected before the search starts, because the end can be signalled from
    // within showAndSearch().
    QSignalSpy ended(dialog.data(), &SearchDialog::searchEnded);
    dialog->showAndSearch();
    // A search that could not start has ended within showAndSearch already.
    QVERIFY(ended.count() > 0 || ended.wait(10000));
    QVERIFY2(dialog->search()->failures().isEmpty(),
             qPrintable(dialog->search()->failures().join(QStringLiteral("; "))));
    // The first request and one repeat. Cameras that answered both rounds must not add entries,
    // hence 150 in the list.
    QCOMPARE(crowd.requests, 2);
    QCOMPARE(dialog->list()->count(), 150);
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("searchStatus"))->text(),
             QStringLiteral("150 cameras answered; some answers were lost: the receive buffer "
                            "was full; asked again"));
}

void TestSearchWindow::entryMenu_data() {
    QTest::addColumn<bool>("mouse");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("opened");
    QTest::addColumn<QString>("copied");
    QTest::newRow("Menu key, page") << false << "8080"
                                    << "Open camera page"
                                    << "http://198.18.1.2:8080/"
                                    << "";
    QTest::newRow("right click, page") << true << "80"
                                       << "Open camera page"
                                       << "http://198.18.1.3:80/"
                                       << "";
    QTest::newRow("Menu key, copy") << false << "8080"
                                    << "Copy address"
                                    << ""
                                    << "198.18.1.2";
    QTest::newRow("right click, copy") << true << "80"
                                       << "Copy address"
                                       << ""
                                       << "198.18.1.3";
    QTest::newRow("no port, no page") << false << ""
                                      << "Open camera page"
                                      << ""
                                      << "";
}

// The Menu key works on the current entry (row 1), a right click on the entry under it (3).
void TestSearchWindow::entryMenu() {
    QFETCH(bool, mouse);
    QFETCH(QString, port);
    QFETCH(QString, action);
    QFETCH(QString, opened);
    QFETCH(QString, copied);
    UrlRecorder browser;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
    // A known text, so that an untouched clipboard can be told from one that was written to.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    dialog = dialogWith(fourEntries(), port);
    QListWidget* list = dialog->list();
    list->setCurrentRow(1);
    if (mouse) {
        // visualItemRect() is in viewport coordinates, so the event goes to the viewport and the
        // global position is mapped from there.
        const QPoint at = list->visualItemRect(list->item(3)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &event);
    } else {
        // What the platform sends the focused widget for the Menu key.
        QContextMenuEvent event(QContextMenuEvent::Keyboard, list->rect().center(),
                                list->mapToGlobal(list->rect().center()));
        QApplication::sendEvent(list, &event);
    }
    QMenu* menu = menuOf(dialog);
    QVERIFY(menu);
    // The menu has to open without blocking: sendEvent() must return before the test can pick an
    // action from it.
    QTRY_VERIFY(menu->isVisible());
    QCOMPARE(menu->actions().size(), 2);
    QAction* chosen = actionNamed(menu, action);
    QVERIFY(chosen);
    // Without a port there is no page to open.
    QCOMPARE(chosen->isEnabled(), !(action == "Open camera page" && opened.isEmpty()));
    // Triggering a disabled action does nothing, so the row without a port ends with no page
    // opened and the clipboard unchanged.
    chosen->trigger();
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QCOMPARE(browser.opened, opened.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(opened)});
    QCOMPARE(QGuiApplication::clipboard()->text(), copied.isEmpty() ? "before" : copied);
}

// The rows to select, then the addresses expected to be handed on. Rows 0, 1 and 2 give two
// addresses, as 0 and 2 are the same camera.
void TestSearchWindow::updateSelected_data() {
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<QStringList>("cameras");
    QTest::newRow("nothing") << QList<int>{} << QStringList{};
    QTest::newRow("one VGA") << QList<int>{1} << QStringList{"198.18.1.2"};
    QTest::newRow("answered twice, listed once")
        << QList<int>{0, 1, 2} << QStringList{"198.18.1.1", "198.18.1.2"};
    QTest::newRow("one HD") << QList<int>{3} << QStringList{"198.18.1.3"};
    QTest::newRow("both series") << QList<int>{1, 3} << QStringList{"198.18.1.2", "198.18.1.3"};
    QTest::newRow("everything") << QList<int>{0, 1, 2, 3}
                                << QStringList{"198.18.1.1", "198.18.1.2", "198.18.1.3"};
}

void TestSearchWindow::updateSelected() {
    QFETCH(QList<int>, rows);
    QFETCH(QStringList, cameras);
    dialog = dialogWith(fourEntries());
    QListWidget* list = dialog->list();
    for (int row : rows)
        list->item(row)->setSelected(true);
    auto* button = dialog->findChild<QPushButton*>(QStringLiteral("updateSelectedButton"));
    QVERIFY(button);
    // The visible label ends in dots; the accessible name checked next leaves them out.
    QCOMPARE(button->text(), QStringLiteral("Update selected ..."));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Update selected"));
    QCOMPARE(button->isEnabled(), !cameras.isEmpty());
    // A disabled button has to say what is missing, and the hint has to go once something is
    // selected.
    QCOMPARE(accessible->text(QAccessible::Description),
             cameras.isEmpty() ? QStringLiteral("Select cameras") : QString());
    QSignalSpy asked(dialog.data(), &SearchDialog::updateSeveral);
    // A real click rather than a direct call, so that the disabled state counts: with nothing
    // selected, no signal may come and the dialog stays open.
    QTest::mouseClick(button, Qt::LeftButton);
    if (cameras.isEmpty()) {
        QCOMPARE(asked.count(), 0);
        QVERIFY(dialog->isVisible());
        return;
    }
    QCOMPARE(asked.count(), 1);
    const auto handed = asked.first().first().value<QList<FoundCamera>>();
    // The cameras arrive in row order, each address once.
    QCOMPARE(addressesOf(handed), cameras);
    // The dialog is hidden at once but deleted later from the event loop, hence the waiting check
    // below.
    QVERIFY(!dialog->isVisible());
    // Closing deletes it.
    QTRY_VERIFY(!dialog);
}

void TestSearchWindow::keyboardSelection() {
    dialog = dialogWith(fourEntries());
    QListWidget* list = dialog->list();
    QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    QTest::keyClick(list, Qt::Key_Home);
    QTest::keyClick(list, Qt::Key_Down, Qt::ShiftModifier);
    // Home goes to row 0 and Shift+Down extends the selection to row 1, which is now current.
    QCOMPARE(addressesOf(dialog->selectedCameras()), QStringList({"198.18.1.1", "198.18.1.2"}));
    // Space takes the current entry out again and back in.
    QTest::keyClick(list, Qt::Key_Space);
    QCOMPARE(addressesOf(dialog->selectedCameras()), QStringList({"198.18.1.1"}));
    QTest::keyClick(list, Qt::Key_Space);
    QCOMPARE(addressesOf(dialog->selectedCameras()), QStringList({"198.18.1.1", "198.18.1.2"}));
    // Ctrl with the arrows moves without selecting; Space then adds.
    QTest::keyClick(list, Qt::Key_Down, Qt::ControlModifier);
    QTest::keyClick(list, Qt::Key_Down, Qt::ControlModifier);
    // Two steps from row 1 lead to row 3, with rows 0 and 1 still selected.
    QCOMPARE(list->currentRow(), 3);
    QCOMPARE(dialog->selectedCameras().size(), 2);
    QTest::keyClick(list, Qt::Key_Space);
    QCOMPARE(dialog->selectedCameras().size(), 3);
    // Both series together may go to one batch.
    QVERIFY(dialog->findChild<QPushButton*>(QStringLiteral("updateSelectedButton"))->isEnabled());
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    // selectedCameras() reports one camera per selected row, so the one that answered twice counts
    // twice here. Duplicates are dropped in what updateSeveral hands on: updateSelected() expects
    // three for the same four rows.
    QCOMPARE(dialog->selectedCameras().size(), 4);
    QVERIFY(dialog->findChild<QPushButton*>(QStringLiteral("updateSelectedButton"))->isEnabled());
    // A plain arrow selects the current entry alone again.
    QTest::keyClick(list, Qt::Key_Up);
    // Up from row 3 lands on row 2, the second entry of 198.18.1.1.
    QCOMPARE(addressesOf(dialog->selectedCameras()), QStringList({"198.18.1.1"}));
}

// With several selected, Return and OK still take the current entry alone, by the camera
// stored with it: a text that says otherwise is not read back.
void TestSearchWindow::returnTakesTheCurrentEntry() {
    dialog = dialogWith(fourEntries());
    QListWidget* list = dialog->list();
    list->item(3)->setText(QStringLiteral("198.18.9.9 | FileType = bin"));
    list->selectAll();
    // NoUpdate moves the current entry and keeps all four selected; a plain setCurrentRow() would
    // reduce the selection to row 3.
    list->setCurrentRow(3, QItemSelectionModel::NoUpdate);
    QSignalSpy taken(dialog.data(), &SearchDialog::entryTaken);
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(taken.count(), 1);
    QCOMPARE(taken.first().at(0).toString(), QStringLiteral("198.18.1.3"));
    QCOMPARE(taken.first().at(1).toString(), QStringLiteral("pkg"));
    QVERIFY(!dialog->isVisible());
}

// The list has the keyboard before the first answer: the first entry becomes current, unselected,
// so that Return takes it at once.
void TestSearchWindow::answersAfterTheFocusHaveACurrentEntry() {
    dialog = dialogWith({});
    QListWidget* list = dialog->list();
    // A widget gets the keyboard focus only in an active window, and activation may take a while,
    // so the focus is waited for.
    dialog->activateWindow();
    list->setFocus();
    QTRY_VERIFY(list->hasFocus());
    // Focusing an empty list cannot make an entry current, so row 0 below must come from the
    // entries added afterwards.
    QVERIFY(!list->currentItem());
    for (const FoundCamera& c : fourEntries())
        dialog->addCamera(c);
    QCOMPARE(list->currentRow(), 0);
    QVERIFY(dialog->selectedCameras().isEmpty());
    QSignalSpy taken(dialog.data(), &SearchDialog::entryTaken);
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(taken.count(), 1);
    QCOMPARE(taken.first().at(0).toString(), QStringLiteral("198.18.1.1"));
}

// Over the empty list the reasons are a label on the viewport, which the accessibility bus
// does not reach; the list's description carries them.
void TestSearchWindow::noAnswerReasonsReachable() {
    // The system picks a free port, which is released again, so that the search asks where no
    // responder is set up.
    QUdpSocket probe;
    QVERIFY(probe.bind(QHostAddress::LocalHost, 0));
    const quint16 port = probe.localPort();
    probe.close();
    discovery::SearchPlan plan;
    plan.broadcast.address = "127.0.0.2";
    plan.broadcast.port = port;
    plan.broadcast.timeoutUs = 50000;
    // Not a multicast address, so joining the group fails and produces the reason expected below.
    plan.multicast.address = "127.0.0.2";
    plan.lookUpNames = false;
    dialog = new SearchDialog(
        nullptr, [] { return QStringLiteral("80"); }, plan);
    QSignalSpy ended(dialog.data(), &SearchDialog::searchEnded);
    dialog->showAndSearch();
    // Also holds if the search has already ended within showAndSearch(), as the spy was connected
    // before.
    QTRY_COMPARE(ended.count(), 1);
    auto* hint = dialog->findChild<QLabel*>(QStringLiteral("searchHint"));
    auto* status = dialog->findChild<QLabel*>(QStringLiteral("searchStatus"));
    QVERIFY(hint->isVisible());
    QVERIFY(hint->text().contains("HD1 search: the multicast group could not be joined."));
    QVERIFY(hint->text().contains("ports 10000 and 8002"));
    // The status line gives the reason in short form on one line; the hint over the list holds the
    // longer text.
    QCOMPARE(status->text(),
             QStringLiteral("No camera answered; HD1 search: the multicast group could not be "
                            "joined"));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(dialog->list());
    QCOMPARE(accessible->text(QAccessible::Description), hint->text());
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Cameras found"));
}

// An empty url means that the port is refused. Blanks around the number are dropped, 80 is written
// out although it is the default for http, and 65536 is one above the highest port.
void TestSearchWindow::pageUrl_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("url");
    QTest::newRow("80") << "80"
                        << "http://198.18.1.1:80/";
    QTest::newRow("blanks") << " 8080 "
                            << "http://198.18.1.1:8080/";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("zero") << "0"
                          << "";
    QTest::newRow("too big") << "65536"
                             << "";
    QTest::newRow("not a number") << "eighty"
                                  << "";
}

void TestSearchWindow::pageUrl() {
    QFETCH(QString, port);
    QFETCH(QString, url);
    QCOMPARE(cameraPageUrl(QStringLiteral("198.18.1.1"), port), url);
}

void TestSearchWindow::listGrowsWithTheDialog() {
    dialog = dialogWith(fourEntries());
    auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("okButton"));
    auto* again = dialog->findChild<QPushButton*>(QStringLiteral("searchAgainButton"));
    auto* update = dialog->findChild<QPushButton*>(QStringLiteral("updateSelectedButton"));
    // The size it opens with is also the smallest allowed: the resize to 100 by 100 at the end
    // comes back to it.
    QCOMPARE(dialog->size(), QSize(300, 290));
    QCOMPARE(dialog->list()->geometry(), QRect(10, 10, 280, 180));
    QCOMPARE(ok->geometry(), QRect(200, 210, 80, 32));
    QCOMPARE(again->geometry(), QRect(90, 210, 100, 32));
    QCOMPARE(update->geometry(), QRect(140, 250, 140, 32));
    dialog->resize(500, 400);
    // The dialog grew by 200 and 110, and the list takes up both: 280 + 200 = 480 and 180 + 110 =
    // 290. The buttons keep their size and move by the same amounts, so OK goes from (200, 210) to
    // (400, 320).
    QCOMPARE(dialog->list()->geometry(), QRect(10, 10, 480, 290));
    QCOMPARE(ok->geometry(), QRect(400, 320, 80, 32));
    QCOMPARE(update->geometry(), QRect(340, 360, 140, 32));
    dialog->resize(100, 100);
    QCOMPARE(dialog->size(), QSize(300, 290));
}

// Supplies main() with a QApplication, which the widgets need. The moc include below is required
// because the Q_OBJECT classes are declared in this source file and not in a header.
QTEST_MAIN(TestSearchWindow)
#include "search_window_test.moc"
