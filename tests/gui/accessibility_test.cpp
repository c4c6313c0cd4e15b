// The main window for assistive technology and the keyboard: names and descriptions as
// QAccessible reports them, the first focus, the order of Tab, and Return.
#include "application.h"
#include "guitestsupport.h"
#include "ipcamera.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The interface belongs to Qt's own cache, so callers must not delete it. It can be null for an
// object Qt has no interface for, which is why names() checks it before asking for a role.
QAccessibleInterface* accessibleOf(QObject* object) {
    return QAccessible::queryAccessibleInterface(object);
}

// Comparing names instead of pointers lets a failed comparison show which widget was reached. A
// null entry, which tab() returns when nothing has the focus, becomes "(none)" and so shows up as
// a mismatch at its own step.
QStringList objectNames(const QList<QWidget*>& widgets) {
    QStringList names;
    for (const QWidget* widget : widgets)
        names << (widget ? widget->objectName() : QStringLiteral("(none)"));
    return names;
}

} // namespace

// Qt Test calls init() and cleanup() around every data row, not just around every function. Each
// row therefore starts with a new window and may fill fields, cut connections or enable buttons
// without undoing it.
class AccessibilityTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void names_data();
    void names();
    void labelsNameTheirFields_data();
    void labelsNameTheirFields();
    void windowTitle();
    void firstFocus();
    void tabOrder_data();
    void tabOrder();
    void returnInField_data();
    void returnInField();
    void returnOnButton_data();
    void returnOnButton();
    void buttonsLookAsBefore();

private:
    // Searches the whole tree below the window, and returns null when no child has both this
    // object name and this type.
    template <typename Widget> Widget* find(const char* name) const {
        return window->findChild<Widget*>(QLatin1String(name));
    }
    // Makes the window active and its focus real, as a desktop does when it shows the window.
    bool activate();
    // Presses Tab (or Shift+Tab) on the focused widget; the widget that has the focus then.
    QWidget* tab(bool back = false);

    // Members are destroyed in reverse order, so the override that was given this directory's path
    // goes before the directory itself is removed.
    QTemporaryDir tempDir;
    std::unique_ptr<TempLocationOverride> tempLocation;
    std::unique_ptr<DebugCapture> debug;
    std::unique_ptr<IPCamera> window;
};

// Runs once, ahead of the first init(), so the override is in place before any window is built. If
// the directory can't be made, the failed check here keeps Qt Test from running the test
// functions.
void AccessibilityTest::initTestCase() {
    prepareApplication();
    QVERIFY(tempDir.isValid());
    tempLocation = std::make_unique<TempLocationOverride>(tempDir.path());
}

void AccessibilityTest::init() {
    // The capture comes first so that it already exists while the window is being constructed.
    debug = std::make_unique<DebugCapture>();
    window = std::make_unique<IPCamera>();
}

void AccessibilityTest::cleanup() {
    // The reverse of init(): the window is quit while the capture still exists, and the capture
    // goes last.
    quitWindow(window);
    debug.reset();
}

// Showing a window isn't enough, since QApplication::focusWidget() stays null until the window is
// active. The wait runs the event loop and returns false on a timeout, so callers check the result
// before they look at the focus.
bool AccessibilityTest::activate() {
    window->show();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window.get());
}

QWidget* AccessibilityTest::tab(bool back) {
    QWidget* focused = QApplication::focusWidget();
    if (!focused)
        return nullptr;
    // Shift+Tab reaches a widget as Key_Backtab with the Shift modifier, not as Key_Tab, so the
    // backward case has to send that pair.
    QTest::keyClick(focused, back ? Qt::Key_Backtab : Qt::Key_Tab,
                    back ? Qt::ShiftModifier : Qt::NoModifier);
    return QApplication::focusWidget();
}

// The first column is the object name used to find the widget. The other three are what
// QAccessible must report for it, with the role passed as an int and cast back to nothing more
// than a number in the comparison.
void AccessibilityTest::names_data() {
    QTest::addColumn<QString>("object");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");

    const QString any; // a null description: not checked
    QTest::newRow("address") << "ipAddressEdit" << int(QAccessible::EditableText) << "IP der Kamera"
                             << any;
    QTest::newRow("port") << "portEdit" << int(QAccessible::EditableText) << "Port" << any;
    QTest::newRow("admin") << "userEdit" << int(QAccessible::EditableText) << "Admin" << any;
    QTest::newRow("password") << "passwordEdit" << int(QAccessible::EditableText) << "Password"
                              << any;
    QTest::newRow("package file") << "packageFileEdit" << int(QAccessible::EditableText) << "WebUI"
                                  << any;
    QTest::newRow("package type") << "fileTypeEdit" << int(QAccessible::EditableText)
                                  << "Package type"
                                  << "bin for the VGA series, pkg for the HD series";
    QTest::newRow("close") << "closeButton" << int(QAccessible::Button) << "Close"
                           << "Quit the program";
    // This button and the package search have the same accessible name, "Search ...". Their
    // descriptions are what tells them apart for a listener, so both rows check one.
    QTest::newRow("camera search") << "searchButton" << int(QAccessible::Button) << "Search ..."
                                   << "Search the local network for cameras";
    QTest::newRow("package search") << "packageButton" << int(QAccessible::Button) << "Search ..."
                                    << "Choose the package file";
    QTest::newRow("start") << "startButton" << int(QAccessible::Button) << "Start"
                           << "Install the package on the camera";
    QTest::newRow("output") << "outputList" << int(QAccessible::List) << "Output" << any;
    QTest::newRow("progress") << "progressBar" << int(QAccessible::ProgressBar) << "Upload progress"
                              << any;
    QTest::newRow("logo") << "logoLabel" << int(QAccessible::Graphic) << "KORVEL logo" << any;
    QTest::newRow("title") << "titleLabel" << int(QAccessible::StaticText)
                           << QStringLiteral("WebUI Installation für Linux") << any;
    QTest::newRow("version") << "versionLabel" << int(QAccessible::StaticText) << "Tarnwick 1.2.2"
                             << any;
}

void AccessibilityTest::names() {
    QFETCH(QString, object);
    QFETCH(int, role);
    QFETCH(QString, name);
    QFETCH(QString, description);
    auto* widget = window->findChild<QWidget*>(object);
    QVERIFY(widget);
    QAccessibleInterface* accessible = accessibleOf(widget);
    QVERIFY(accessible);
    QCOMPARE(int(accessible->role()), role);
    QCOMPARE(accessible->text(QAccessible::Name), name);
    // The test is for null, not for empty: a row with "" would demand an empty description, while
    // a null one demands nothing.
    if (!description.isNull())
        QCOMPARE(accessible->text(QAccessible::Description), description);
    // The password's value stays masked for assistive technology too.
    if (object == QLatin1String("passwordEdit")) {
        qobject_cast<QLineEdit*>(widget)->setText(QStringLiteral("secret"));
        // Looks for the typed text instead of comparing with an exact mask, so the check doesn't
        // depend on which character the style uses for masking.
        QVERIFY(!accessible->text(QAccessible::Value).contains(QLatin1String("secret")));
    }
}

void AccessibilityTest::labelsNameTheirFields_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("field");
    QTest::newRow("address") << "IP der Kamera"
                             << "ipAddressEdit";
    QTest::newRow("port") << "Port"
                          << "portEdit";
    QTest::newRow("admin") << "Admin"
                           << "userEdit";
    QTest::newRow("password") << "Password"
                              << "passwordEdit";
    QTest::newRow("package file") << "WebUI"
                                  << "packageFileEdit";
}

// The label's buddy gives the relation that screen readers follow from a field to its label.
void AccessibilityTest::labelsNameTheirFields() {
    QFETCH(QString, label);
    QFETCH(QString, field);
    QLabel* found = nullptr;
    // Labels are matched by their visible text, not by object name. If two had the same text the
    // last one found would be used, so the texts in the table need to be unique in the window.
    for (QLabel* candidate : window->findChildren<QLabel*>()) {
        if (candidate->text() == label)
            found = candidate;
    }
    QVERIFY(found);
    auto* widget = window->findChild<QWidget*>(field);
    QCOMPARE(found->buddy(), widget);
    // Asks for the same link from the field's side: each entry pairs the interface of a related
    // object with the kind of relation.
    const auto relations = accessibleOf(widget)->relations(QAccessible::Label);
    // Exactly one label is expected, and the count is checked before first(), which must not be
    // called on an empty list.
    QCOMPARE(relations.size(), 1);
    QCOMPARE(relations.first().first->object(), found);
}

void AccessibilityTest::windowTitle() {
    QCOMPARE(window->windowTitle(), QStringLiteral("WebUI Installation für Linux"));
    // Neither the title nor the role depends on the focus, so the window is read here without
    // being shown.
    QAccessibleInterface* accessible = accessibleOf(window.get());
    QCOMPARE(accessible->role(), QAccessible::Window);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("WebUI Installation für Linux"));
    // Still no frame to show it in.
    QVERIFY(window->windowFlags() & Qt::FramelessWindowHint);
}

void AccessibilityTest::firstFocus() {
    QVERIFY(activate());
    QCOMPARE(QApplication::focusWidget(), find<QWidget>("ipAddressEdit"));
    // The accessible state is checked on a focused and on an unfocused widget, so a state that
    // reported the focus everywhere would fail too.
    QVERIFY(accessibleOf(find<QWidget>("ipAddressEdit"))->state().focused);
    QVERIFY(!accessibleOf(find<QWidget>("closeButton"))->state().focused);
}

void AccessibilityTest::tabOrder_data() {
    QTest::addColumn<bool>("startAllowed");
    QTest::addColumn<bool>("back");
    QTest::addColumn<QStringList>("order");

    // Lists the stops after the address field, which is where the walk begins, so that field comes
    // last as the end of the round. The field packageFileEdit isn't listed: Tab must go from the
    // password straight to the package button.
    const QStringList full = {"searchButton", "portEdit",      "userEdit",
                              "passwordEdit", "packageButton", "startButton",
                              "outputList",   "closeButton",   "ipAddressEdit"};
    QStringList withoutStart = full;
    withoutStart.removeAll(QStringLiteral("startButton"));
    QStringList backwards;
    // Starts at the entry before the last. With 9 entries, i runs from 7 (closeButton) down to 0
    // (searchButton), and the address field is then added as the end of the round again. The
    // signed type lets i reach -1 and stop the loop.
    for (qsizetype i = full.size() - 2; i >= 0; --i)
        backwards << full.at(i);
    backwards << QStringLiteral("ipAddressEdit");
    QTest::newRow("Start allowed") << true << false << full;
    QTest::newRow("Start disabled, skipped") << false << false << withoutStart;
    QTest::newRow("Shift+Tab, backwards") << true << true << backwards;
}

// One round from the address field back to it.
void AccessibilityTest::tabOrder() {
    QFETCH(bool, startAllowed);
    QFETCH(bool, back);
    QFETCH(QStringList, order);
    // These three fields are enough to enable Start. Without them it stays disabled, and Tab
    // passes over a disabled widget, which is the case withoutStart describes.
    if (startAllowed) {
        QCOMPARE(fillFields(*window, {{"ipAddressEdit", "127.0.0.1"},
                                      {"userEdit", "admin"},
                                      {"packageFileEdit", "/tmp/package.bin"}}),
                 QString());
    }
    QVERIFY(activate());
    QCOMPARE(QApplication::focusWidget(), find<QWidget>("ipAddressEdit"));
    QList<QWidget*> walked;
    // Takes a fixed number of steps, so a chain that never returns to the address field fails the
    // comparison instead of looping forever.
    for (qsizetype i = 0; i < order.size(); ++i)
        walked << tab(back);
    QCOMPARE(objectNames(walked), order);
}

void AccessibilityTest::returnInField_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("startAllowed");
    QTest::addColumn<int>("clicks");
    // Five fields with two rows each: with Start enabled one key press gives one click, with Start
    // disabled it gives none.
    for (const char* field :
         {"ipAddressEdit", "portEdit", "userEdit", "passwordEdit", "packageFileEdit"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1, Start allowed").arg(field)))
            << field << true << 1;
        QTest::newRow(qPrintable(QStringLiteral("%1, Start disabled").arg(field)))
            << field << false << 0;
    }
}

void AccessibilityTest::returnInField() {
    QFETCH(QString, field);
    QFETCH(bool, startAllowed);
    QFETCH(int, clicks);
    auto* start = find<QPushButton>("startButton");
    // The press itself is under test, not the upload that it would run.
    QVERIFY(QObject::disconnect(start, &QPushButton::clicked, window.get(), &IPCamera::Ausfuehren));
    // Created after the disconnect and with a connection of its own, so it still counts clicks
    // although the upload is no longer attached. The disconnect is itself verified, as it returns
    // false if the button was never connected to that slot.
    QSignalSpy clicked(start, &QPushButton::clicked);
    QCOMPARE(fillFields(*window, {{"ipAddressEdit", "127.0.0.1"},
                                  {"userEdit", "admin"},
                                  {"packageFileEdit", startAllowed ? "/tmp/package.bin" : ""}}),
             QString());
    // Confirms that an empty package file really disables Start, as otherwise the rows that expect
    // no click would prove nothing.
    QCOMPARE(start->isEnabled(), startAllowed);
    QVERIFY(activate());
    auto* edit = window->findChild<QLineEdit*>(field);
    edit->setFocus(Qt::OtherFocusReason);
    QCOMPARE(QApplication::focusWidget(), edit);
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClick(edit, Qt::Key_Enter, Qt::KeypadModifier);
    // Both Return and the keypad's Enter were sent, hence the factor: 2 clicks when Start is
    // enabled, 0 when it isn't.
    QCOMPARE(clicked.count(), 2 * clicks);
    // Return must trigger Start without moving the focus away from the field being edited.
    QCOMPARE(QApplication::focusWidget(), edit);
}

void AccessibilityTest::returnOnButton_data() {
    QTest::addColumn<QString>("button");
    for (const char* button : {"closeButton", "searchButton", "packageButton", "startButton"})
        QTest::newRow(button) << button;
}

// Return presses a focused button as Space does; what the button then does is tested elsewhere.
void AccessibilityTest::returnOnButton() {
    QFETCH(QString, button);
    auto* pushButton = window->findChild<QPushButton*>(button);
    QVERIFY(pushButton);
    // Has to come before the spy is created: it removes every receiver of the signal, and would
    // cut the spy's connection as well.
    QObject::disconnect(pushButton, &QPushButton::clicked, nullptr, nullptr);
    QSignalSpy clicked(pushButton, &QPushButton::clicked);
    // This test fills no fields, so Start would be disabled here, and a disabled button can't take
    // the focus.
    pushButton->setEnabled(true);
    QVERIFY(activate());
    pushButton->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), pushButton);
    QTest::keyClick(pushButton, Qt::Key_Return);
    QCOMPARE(clicked.count(), 1);
    QTest::keyClick(pushButton, Qt::Key_Space);
    // The spy's count isn't reset between the keys, so the second press brings it to 2.
    QCOMPARE(clicked.count(), 2);
}

// Return on a focused button must not change how the buttons look without the focus.
void AccessibilityTest::buttonsLookAsBefore() {
    QVERIFY(activate());
    // The focus has to be outside the buttons, as a focused one may be drawn differently and would
    // spoil the comparison.
    QCOMPARE(QApplication::focusWidget(), find<QWidget>("ipAddressEdit"));
    // The first picture is taken with the buttons as the program sets them up, the second after
    // autoDefault is switched off. That property can make Qt reserve room for a default frame, so
    // a difference in size or drawing would show here.
    const QImage now = window->grab().toImage();
    for (QPushButton* button : window->findChildren<QPushButton*>())
        button->setAutoDefault(false);
    QCOMPARE(window->grab().toImage(), now);
}

// Creates a full QApplication, which widgets need. The .moc file is included after it because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
