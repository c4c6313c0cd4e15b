// The search dialog by keyboard and double click, through the real window inside the PC
// namespace of a test network made by lan.sh: 1 VGA camera, 2 HD camera.
#include "ipcamera.h"
#include "netns_guard.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace {

QString host(int number) {
    return qEnvironmentVariable("LAN_HOSTS")
        .split(QLatin1Char(' '), Qt::SkipEmptyParts)
        .value(number - 1);
}

// A desktop's window manager activates a window that is shown; here the test does.
bool activate(QWidget* window) {
    window->activateWindow();
    return QTest::qWaitFor([window] { return QApplication::activeWindow() == window; }, 5000);
}

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

class TestSearchKeyboard : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listHasFocusAndName();
    void arrowKeysMove();
    void takeEntry_data();
    void takeEntry();
    void escapeTakesNothing();

private:
    // Runs a search and waits until its dialog takes input; the list then, or nullptr.
    QListWidget* searchAndWait();
    QLineEdit* field(const char* name) const {
        return window->findChild<QLineEdit*>(QLatin1String(name));
    }

    std::unique_ptr<IPCamera> window;
    QDialog* dialog = nullptr;
};

void TestSearchKeyboard::initTestCase() {
    QVERIFY2(!host(1).isEmpty() && !host(2).isEmpty(), "run me through tools/lan/lan.sh");
    QVERIFY2(inTestNetworkNamespace(),
             "refusing to search outside the PC namespace of tools/lan/lan.sh");
    qInstallMessageHandler(quiet);
}

void TestSearchKeyboard::init() {
    window = std::make_unique<IPCamera>();
    window->show();
    QVERIFY(activate(window.get()));
}

void TestSearchKeyboard::cleanup() {
    dialog = nullptr;
    window.reset();
}

QListWidget* TestSearchKeyboard::searchAndWait() {
    window->FindIPCamera();
    const auto dialogs =
        window->findChildren<QDialog*>(QStringLiteral("searchDialog"), Qt::FindDirectChildrenOnly);
    dialog = dialogs.isEmpty() ? nullptr : dialogs.last();
    if (!dialog || !activate(dialog))
        return nullptr;
    auto* list = dialog->findChild<QListWidget*>(QStringLiteral("searchList"));
    // Both cameras, whether the search has ended before the dialog takes input or not.
    if (!list || !QTest::qWaitFor([list] { return list->count() == 2; }, 10000))
        return nullptr;
    return list;
}

void TestSearchKeyboard::listHasFocusAndName() {
    QListWidget* list = searchAndWait();
    QVERIFY(list);
    QCOMPARE(QApplication::focusWidget(), list);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(list);
    QCOMPARE(accessible->role(), QAccessible::List);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Cameras found"));
    QVERIFY(accessible->state().focused);
    // The entry that Return would take is the highlighted one, if there is one.
    const QList<QListWidgetItem*> current = list->currentItem()
                                                ? QList<QListWidgetItem*>{list->currentItem()}
                                                : QList<QListWidgetItem*>{};
    QCOMPARE(list->selectedItems(), current);
    // Tab leaves the list for "OK", which Return then presses.
    QTest::keyClick(list, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), dialog->findChild<QPushButton*>());
}

void TestSearchKeyboard::arrowKeysMove() {
    QListWidget* list = searchAndWait();
    QVERIFY(list);
    QTest::keyClick(list, Qt::Key_Home);
    QCOMPARE(list->currentRow(), 0);
    QVERIFY(list->item(0)->isSelected());
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(list->currentRow(), 1);
    QVERIFY(list->item(1)->isSelected());
    QVERIFY(!list->item(0)->isSelected());
    QTest::keyClick(list, Qt::Key_Up);
    QCOMPARE(list->currentRow(), 0);
    QVERIFY(dialog->isVisible());
}

void TestSearchKeyboard::takeEntry_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("fileType");
    for (const char* how : {"Return", "Enter", "double click", "OK"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1, VGA").arg(how))) << how << 1 << "bin";
        QTest::newRow(qPrintable(QStringLiteral("%1, HD").arg(how))) << how << 2 << "pkg";
    }
}

// Each way takes the entry that is highlighted (or double-clicked) and closes the dialog.
void TestSearchKeyboard::takeEntry() {
    QFETCH(QString, how);
    QFETCH(int, number);
    QFETCH(QString, fileType);
    field("portEdit")->setText(QStringLiteral("8080"));
    field("userEdit")->setText(QStringLiteral("admin"));
    QListWidget* list = searchAndWait();
    QVERIFY(list);
    const QString wanted = host(number) + " | FileType = " + fileType;
    const auto found = list->findItems(wanted, Qt::MatchExactly);
    QCOMPARE(found.size(), 1);
    const int row = list->row(found.first());
    if (how == QLatin1String("double click")) {
        // Highlight the other entry first: the click, not the highlight, decides.
        list->setCurrentRow(1 - row);
        const QPoint centre = list->visualItemRect(found.first()).center();
        // The second press of a double click comes as a double-click event after a click.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    } else {
        QTest::keyClick(list, Qt::Key_Home);
        for (int step = 0; step < row; ++step)
            QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentRow(), row);
        if (how == QLatin1String("Return"))
            QTest::keyClick(list, Qt::Key_Return);
        else if (how == QLatin1String("Enter"))
            QTest::keyClick(list, Qt::Key_Enter, Qt::KeypadModifier);
        else
            QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
    }
    QCOMPARE(field("ipAddressEdit")->text(), host(number));
    QCOMPARE(field("fileTypeEdit")->text(), fileType);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(field("portEdit")->text(), QStringLiteral("8080"));
    QCOMPARE(field("userEdit")->text(), QStringLiteral("admin"));
}

void TestSearchKeyboard::escapeTakesNothing() {
    field("ipAddressEdit")->setText(QStringLiteral("198.18.9.7"));
    field("fileTypeEdit")->setText(QStringLiteral("bin"));
    QListWidget* list = searchAndWait();
    QVERIFY(list);
    QTest::keyClick(list, Qt::Key_End);
    QTest::keyClick(list, Qt::Key_Escape);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(field("ipAddressEdit")->text(), QStringLiteral("198.18.9.7"));
    QCOMPARE(field("fileTypeEdit")->text(), QStringLiteral("bin"));
}

QTEST_MAIN(TestSearchKeyboard)
#include "search_keyboard_test.moc"
