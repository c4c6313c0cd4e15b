// The main window: widgets, the "Start" rule, the rounded mask, dragging, the package choice.
#include "application.h"
#include "guitestsupport.h"
#include "ipcamera.h"
#include "packagechoice.h"
#include "windowshape.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMetaMethod>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>
#include <memory>

namespace {

// Direct children come in the order in which they were added to the window, and widgetTable() and
// contactLabel() find their widget by its position in this list. Children that are windows
// themselves, such as dialogs, are left out so that they cannot shift the positions.
QList<QWidget*> tableWidgets(const IPCamera& window) {
    QList<QWidget*> widgets;
    for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!child->isWindow()) {
            widgets << child;
        }
    }
    return widgets;
}

// Widgets of other classes give an empty string. The output list and the progress bar therefore
// have an empty text in the table, whatever they show.
QString textOf(const QWidget* widget) {
    if (auto* label = qobject_cast<const QLabel*>(widget)) {
        return label->text();
    }
    if (auto* button = qobject_cast<const QPushButton*>(widget)) {
        return button->text();
    }
    if (auto* edit = qobject_cast<const QLineEdit*>(widget)) {
        return edit->text();
    }
    return QString();
}

} // namespace

// Checks the window mostly from outside: a test finds widgets by object name, changes them and
// compares what the window does in response. init() and cleanup() run around every row, so each
// row starts with a new window and nothing carries over from the row before. A `_data` slot runs
// before init(), when `window` is still null, and may only fill its table. Several slots share
// their name with the free function they test and call it with a leading `::`.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void widgetTable_data();
    void widgetTable();
    void contactLabel();
    void titleLabel();
    void pictures();
    void startupDebugLines();
    void placement();
    void windowOrigin_data();
    void windowOrigin();
    void startRule_data();
    void startRule();
    void fieldRerunsStartRule_data();
    void fieldRerunsStartRule();
    void slotList();
    void closeButtonQuits();
    void mask_data();
    void mask();
    void drag_data();
    void drag();
    void compositorPlacesWindows_data();
    void compositorPlacesWindows();
    void ownBackgroundElsewhere();
    void background_data();
    void background();
    void packageChoice_data();
    void packageChoice();
    void packageChoiceThenSearch();
    void packageFunctions_data();
    void packageFunctions();

private:
    // Ends the whole program when the widget is missing, since QVERIFY returns without a value and
    // cannot be used in a function that must return one. Callers can use the result without a null
    // check. The search covers all levels below the window, by object name and type.
    template <typename T> T* find(const char* name) {
        T* widget = window->findChild<T*>(QLatin1String(name));
        if (!widget) {
            qFatal("no widget %s", name);
        }
        return widget;
    }

    // Members are destroyed from the last to the first. The window and the capture go before the
    // override, and the folder is deleted only after TMPDIR points back to its earlier place.
    QTemporaryDir tempDir;
    std::unique_ptr<TempLocationOverride> tempLocation;
    std::unique_ptr<DebugCapture> debug;
    std::unique_ptr<IPCamera> window;
};

void MainWindowTest::initTestCase() {
    // QTEST_MAIN has already made the QApplication at this point. Both this call and the override
    // below must come before init() builds the first window, so that each window is made with the
    // prepared application and the test's own temporary folder.
    prepareApplication();
    QVERIFY(tempDir.isValid());
    tempLocation = std::make_unique<TempLocationOverride>(tempDir.path());
}

void MainWindowTest::init() {
    // The capture starts before the window is built, because startupDebugLines() expects the lines
    // that the constructor writes, beginning with the first.
    debug = std::make_unique<DebugCapture>();
    window = std::make_unique<IPCamera>();
}

void MainWindowTest::cleanup() {
    // The window ends while the capture is still installed, so the lines it writes on the way out
    // are collected too. quitWindow() accepts a null pointer, so a test may have ended its window
    // already.
    quitWindow(window);
    debug.reset();
}

void MainWindowTest::widgetTable_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("points");
    QTest::addColumn<int>("readOnly"); // -1 for widgets that are no line edit
    QTest::addColumn<int>("echoMode");
    QTest::addColumn<bool>("shown");

    // Stands in the readOnly and echoMode columns of widgets that are no line edit. widgetTable()
    // looks at these columns only after a cast to QLineEdit, so the value is never compared.
    const int none = -1;
    const int normal = QLineEdit::Normal;
    struct Row {
        const char* tag;
        const char* className;
        const char* name;
        QRect geometry;
        QString text;
        bool enabled;
        int points;
        int readOnly;
        int echoMode;
    };
    // The order is part of the test: a row's place here is the position its widget must have among
    // the window's children. The labels with an empty name are found by that position alone. A
    // widget added in the middle shifts every row after it.
    const QList<Row> rows = {
        {"close button", "QPushButton", "closeButton", {505, 5, 20, 20}, "", true, 12, none, none},
        {"logo", "QLabel", "logoLabel", {30, 20, 129, 30}, "", true, 12, none, none},
        {"title",
         "QLabel",
         "titleLabel",
         {160, 20, 350, 30},
         QStringLiteral("WebUI Installation für Linux"),
         true,
         18,
         none,
         none},
        {"ip label", "QLabel", "", {50, 70, 150, 32}, "IP der Kamera", true, 12, none, none},
        {"ip", "QLineEdit", "ipAddressEdit", {200, 70, 200, 32}, "", true, 12, 0, normal},
        {"search",
         "QPushButton",
         "searchButton",
         {400, 70, 100, 32},
         "Search ...",
         true,
         12,
         none,
         none},
        {"port label", "QLabel", "", {50, 110, 200, 32}, "Port", true, 12, none, none},
        {"port", "QLineEdit", "portEdit", {200, 110, 200, 32}, "80", true, 12, 0, normal},
        {"admin label", "QLabel", "", {50, 150, 100, 30}, "Admin", true, 12, none, none},
        {"user", "QLineEdit", "userEdit", {200, 150, 200, 30}, "", true, 12, 0, normal},
        {"password label", "QLabel", "", {50, 190, 100, 30}, "Password", true, 12, none, none},
        {"password",
         "QLineEdit",
         "passwordEdit",
         {200, 190, 200, 30},
         "",
         true,
         12,
         0,
         QLineEdit::Password},
        {"webui label", "QLabel", "", {50, 230, 100, 30}, "WebUI", true, 12, none, none},
        {"package file",
         "QLineEdit",
         "packageFileEdit",
         {200, 230, 200, 30},
         "",
         true,
         12,
         1,
         normal},
        {"package button",
         "QPushButton",
         "packageButton",
         {400, 230, 100, 30},
         "Search ...",
         true,
         12,
         none,
         none},
        {"start",
         "QPushButton",
         "startButton",
         {400, 270, 100, 30},
         "Start",
         false,
         12,
         none,
         none},
        {"file type", "QLineEdit", "fileTypeEdit", {140, 230, 50, 30}, "", false, 12, 0, normal},
        {"output", "QListWidget", "outputList", {45, 310, 460, 100}, "", true, 12, none, none},
        {"version",
         "QLabel",
         "versionLabel",
         {150, 407, 160, 30},
         "Tarnwick 1.2.2",
         true,
         10,
         none,
         none},
    };
    // The list fills positions 0 to 18. Position 19 belongs to the contact label, which has its
    // own test, and the two rows after the loop name 20 and 21 themselves.
    int index = 0;
    for (const Row& row : rows) {
        QTest::newRow(row.tag) << index++ << row.className << row.name << row.geometry << row.text
                               << row.enabled << row.points << row.readOnly << row.echoMode << true;
    }
    // Made last, after the contact label, so that every other widget keeps its place in the
    // order; hidden until an uploader reports its progress.
    QTest::newRow("progress bar") << 20 << "QProgressBar"
                                  << "progressBar" << QRect(50, 270, 345, 30) << "" << true << 12
                                  << none << none << false;
    // In the bar's place, made after it; hidden until a job has ended.
    QTest::newRow("result label") << 21 << "QLabel"
                                  << "resultLabel" << QRect(50, 270, 345, 30) << "" << true << 12
                                  << none << none << false;
}

void MainWindowTest::widgetTable() {
    QFETCH(int, index);
    QFETCH(QString, className);
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    QFETCH(int, points);
    QFETCH(int, readOnly);
    QFETCH(int, echoMode);
    QFETCH(bool, shown);

    const QList<QWidget*> widgets = tableWidgets(*window);
    // 19 listed rows, the contact label and the two widgets made after it give 22. Checking the
    // count first keeps at() in range and reports an added or removed widget as such.
    QCOMPARE(widgets.size(), 22);
    QWidget* widget = widgets.at(index);
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    QCOMPARE(widget->objectName(), name);
    QCOMPARE(widget->geometry(), geometry);
    QCOMPARE(textOf(widget), text);
    QCOMPARE(widget->isEnabled(), enabled);
    // isVisible() also depends on the parent, and this test does not show the window. isHidden()
    // tells whether the child itself is hidden, which is what sets the progress bar and the result
    // label apart from the rest.
    QCOMPARE(!widget->isHidden(), shown);
    QCOMPARE(widget->font().pointSize(), points);
    // Compared with the application's default font instead of a fixed name, so the test does not
    // depend on the fonts of the machine. A widget that picks its own family fails here.
    QCOMPARE(widget->font().family(), QFont().family());
    QCOMPARE(widget->font().weight(), QFont::Normal);
    QVERIFY(!widget->font().italic());
    // The booleans are compared as numbers: 0 for an editable field and 1 for a read-only one,
    // which in the table is the package file alone.
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        QCOMPARE(int(edit->isReadOnly()), readOnly);
        QCOMPARE(int(edit->echoMode()), echoMode);
    }
}

void MainWindowTest::contactLabel() {
    const QList<QWidget*> widgets = tableWidgets(*window);
    // The last widget of the described twenty; only the progress bar and the result label come
    // after it.
    auto* label = qobject_cast<QLabel*>(widgets.at(19));
    QVERIFY(label);
    QCOMPARE(label->objectName(), QStringLiteral("contactLabel"));
    QCOMPARE(label->geometry(), QRect(350, 407, 200, 30));
    QVERIFY(label->text().startsWith(QLatin1String("<a href=\"mailto:")));
    QCOMPARE(label->textFormat(), Qt::RichText);
    QVERIFY(label->openExternalLinks());
    QCOMPARE(label->font().pointSize(), 10);

    // The credit must stay clear of the rounded bottom-right corner that the mask cuts away.
    const QString credit = QTextDocumentFragment::fromHtml(label->text()).toPlainText();
    // The markup has been turned into plain text, so that what is measured is what the label
    // draws. An empty result would make the region check below pass without testing anything.
    QVERIFY(!credit.isEmpty());
    const QSize textSize = QFontMetrics(label->font()).size(Qt::TextSingleLine, credit);
    // alignedRect() works in the label's own coordinates, while the mask uses the window's; adding
    // the label's position brings the two together. The label spans x 350 to 549 and so reaches
    // past the 540 pixels of the window, which is why the text's rectangle is checked and not the
    // label's.
    const QRect textRect =
        QStyle::alignedRect(Qt::LeftToRight, label->alignment(), textSize, label->contentsRect())
            .translated(label->pos());
    // What is left after taking the mask away is the part of the text that would be cut off. A
    // single pixel outside makes the region non-empty, and the message then gives the rectangle
    // that did not fit.
    const QRegion cut = QRegion(textRect).subtracted(window->mask());
    QVERIFY2(cut.isEmpty(), qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 leaves the mask")
                                           .arg(credit)
                                           .arg(textRect.x())
                                           .arg(textRect.y())
                                           .arg(textRect.width())
                                           .arg(textRect.height())));
}

void MainWindowTest::titleLabel() {
    auto* title = find<QLabel>("titleLabel");
    QVERIFY(title->autoFillBackground());
    QCOMPARE(title->alignment(), Qt::AlignCenter);
    // A palette keeps a separate colour for each state. Checking all three makes sure that the
    // title keeps its grey when the window loses the focus or is disabled.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        QCOMPARE(title->palette().color(group, QPalette::Window), QColor(200, 200, 200, 255));
    }
    // Only the horizontal bits are compared, so the vertical alignment is left open.
    QCOMPARE(find<QLineEdit>("fileTypeEdit")->alignment() & Qt::AlignHorizontal_Mask,
             Qt::AlignHCenter);
    QVERIFY(find<QLabel>("logoLabel")->hasScaledContents());
    QCOMPARE(find<QPushButton>("closeButton")->iconSize(), QSize(13, 13));
    QVERIFY(!find<QPushButton>("closeButton")->icon().isNull());
}

void MainWindowTest::pictures() {
    struct Picture {
        const char* path;
        QSize size;
    };
    for (const Picture& picture : {Picture{":/pictures/x_button_blue.png", {100, 100}},
                                   Picture{":/pictures/KORVEL.png", {215, 67}}}) {
        const QImage image(QLatin1String(picture.path));
        // An image that is missing from the resources loads as a null image without an error, and
        // shows up here as a wrong size.
        QCOMPARE(image.size(), picture.size);
        QVERIFY(!image.hasAlphaChannel());
    }
    QVERIFY(!find<QLabel>("logoLabel")->pixmap().isNull());
}

void MainWindowTest::startupDebugLines() {
    const QStringList lines = debug->lines();
    // At least four, since other lines may follow; the check keeps the at() calls below in range.
    QVERIFY(lines.size() >= 4);
    QCOMPARE(lines.at(0), QString());
    QCOMPARE(lines.at(1), QStringLiteral("[Tarnwick] Version: \"1.2.2\" "));
    // qVersion() gives the version of the Qt library in use at run time, so the test holds with
    // any of them. It stands bare, as a literal does, while the program's version above is quoted
    // as a QString.
    QCOMPARE(lines.at(2), QStringLiteral("[Tarnwick] Qt Version: ") + QLatin1String(qVersion()) +
                              QLatin1Char(' '));
    QCOMPARE(lines.at(3), QString());
}

void MainWindowTest::placement() {
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    // Half of 540 is 270, and half of 435 is 217 in whole numbers. On a screen of 800x600 the
    // window would start at 130,83.
    QCOMPARE(window->geometry(),
             QRect(screen.width() / 2 - 270, screen.height() / 2 - 217, 540, 435));
    // Qt::Window marks a top-level window and is taken out first. The rest must be the frameless
    // hint alone, so any further hint fails the test.
    QCOMPARE(window->windowFlags() & ~Qt::Window, Qt::FramelessWindowHint);
    // No frame shows it; task switchers and screen readers read it.
    QCOMPARE(window->windowTitle(), QStringLiteral("WebUI Installation für Linux"));
    QCOMPARE(window->font().pointSize(), 12);
}

void MainWindowTest::windowOrigin_data() {
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QPoint>("origin");
    // 1920 / 2 - 270 = 690 and 1080 / 2 - 217 = 323.
    QTest::newRow("1920x1080") << QSize(1920, 1080) << QPoint(690, 323);
    QTest::newRow("1366x768") << QSize(1366, 768) << QPoint(413, 167);
    // The origin may be negative: 250 - 270 = -20 and 200 - 217 = -17. It is not moved to 0, so a
    // window larger than the screen stays centred and sticks out on both sides.
    QTest::newRow("narrow screen") << QSize(500, 401) << QPoint(-20, -17);
    // Whole-number division drops the half pixel: 1025 / 2 is 512 and 769 / 2 is 384, which gives
    // 242 and 167.
    QTest::newRow("odd size") << QSize(1025, 769) << QPoint(242, 167);
}

void MainWindowTest::windowOrigin() {
    QFETCH(QSize, screen);
    QFETCH(QPoint, origin);
    QCOMPARE(::windowOrigin(screen), origin);
}

void MainWindowTest::startRule_data() {
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("packageFile");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("all empty") << ""
                               << ""
                               << ""
                               << "" << false;
    // The password is the one field that may stay empty.
    QTest::newRow("three filled, no password") << "198.18.0.10"
                                               << "admin"
                                               << ""
                                               << "/a.bin" << true;
    QTest::newRow("all filled") << "198.18.0.10"
                                << "admin"
                                << "pw"
                                << "/a.bin" << true;
    QTest::newRow("no ip") << ""
                           << "admin"
                           << "pw"
                           << "/a.bin" << false;
    QTest::newRow("no user") << "198.18.0.10"
                             << ""
                             << "pw"
                             << "/a.bin" << false;
    QTest::newRow("no package") << "198.18.0.10"
                                << "admin"
                                << "pw"
                                << "" << false;
    // The rule asks only whether a field is empty. A single blank counts as filled, and the text
    // is neither trimmed nor checked for its form.
    QTest::newRow("blank user counts") << "198.18.0.10"
                                       << " "
                                       << ""
                                       << "/a.bin" << true;
    QTest::newRow("ip form not checked") << "not an address"
                                         << "u"
                                         << ""
                                         << "x" << true;
    QTest::newRow("only password") << ""
                                   << ""
                                   << "pw"
                                   << "" << false;
}

void MainWindowTest::startRule() {
    QFETCH(QString, ip);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, packageFile);
    QFETCH(bool, enabled);

    auto* start = find<QPushButton>("startButton");
    QVERIFY(!start->isEnabled());
    // setText() emits textChanged like a user's edit does, so the window runs its rule again after
    // a field has changed, with no further call from here.
    find<QLineEdit>("ipAddressEdit")->setText(ip);
    find<QLineEdit>("userEdit")->setText(user);
    find<QLineEdit>("passwordEdit")->setText(password);
    find<QLineEdit>("packageFileEdit")->setText(packageFile);
    QCOMPARE(start->isEnabled(), enabled);
    // The same cases go to the function directly. Its parameters are the package file, the user
    // and the address, in that order; all three are strings, so the compiler does not notice a
    // swap.
    QCOMPARE(startAllowed(packageFile, user, ip), enabled);

    // Clearing any of the three required fields disables "Start" again.
    if (enabled) {
        find<QLineEdit>("userEdit")->clear();
        QVERIFY(!start->isEnabled());
    }
}

void MainWindowTest::fieldRerunsStartRule_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("change"); // "append", "clear" or keys typed into the field
    QTest::addColumn<bool>("filled");    // the address, the user and the package file set first
    QTest::addColumn<bool>("before");    // the button's state, forced, before the change
    QTest::addColumn<bool>("after");

    // Only a run of the rule can enable the button again.
    QTest::newRow("ip address") << "ipAddressEdit"
                                << "append" << true << false << true;
    QTest::newRow("user") << "userEdit"
                          << "append" << true << false << true;
    QTest::newRow("password") << "passwordEdit"
                              << "append" << true << false << true;
    QTest::newRow("package file") << "packageFileEdit"
                                  << "append" << true << false << true;
    // The type field does not run the rule: the button stays off although the three required
    // fields are filled.
    QTest::newRow("package type") << "fileTypeEdit"
                                  << "append" << true << false << false;
    // The port never changes "Start", neither set, cleared nor typed.
    QTest::newRow("port") << "portEdit"
                          << "append" << true << false << false;
    QTest::newRow("port set, the rest empty") << "portEdit"
                                              << "append" << false << false << false;
    // Here the button starts enabled and must stay so, which shows that an empty port does not
    // switch it off. The rows that start disabled show the other direction, that a change of the
    // port does not switch it on.
    QTest::newRow("port cleared") << "portEdit"
                                  << "clear" << true << true << true;
    QTest::newRow("port typed") << "portEdit"
                                << "81" << true << true << true;
}

void MainWindowTest::fieldRerunsStartRule() {
    QFETCH(QString, field);
    QFETCH(QString, change);
    QFETCH(bool, filled);
    QFETCH(bool, before);
    QFETCH(bool, after);

    auto* start = find<QPushButton>("startButton");
    if (filled) {
        find<QLineEdit>("ipAddressEdit")->setText(QStringLiteral("198.18.0.10"));
        find<QLineEdit>("userEdit")->setText(QStringLiteral("admin"));
        find<QLineEdit>("packageFileEdit")->setText(QStringLiteral("/a.bin"));
    }
    // Filling the three fields must have enabled the button by the ordinary way; without them it
    // is still off.
    QCOMPARE(start->isEnabled(), filled);

    // Forces a state that can contradict the rule, so that a run of the rule becomes visible. In
    // the "user" row the fields allow a start, the button is switched off here, and only a run of
    // the rule caused by the changed text can switch it on again.
    start->setEnabled(before);
    auto* edit = window->findChild<QLineEdit*>(field);
    QVERIFY(edit);
    if (change == QLatin1String("append")) {
        edit->setText(edit->text() + QStringLiteral("1"));
    } else if (change == QLatin1String("clear")) {
        edit->clear();
    } else {
        // Any other value is typed key by key and takes the path of real input through the line
        // edit, which setText() goes around.
        QTest::keyClicks(edit, change);
    }
    QCOMPARE(start->isEnabled(), after);
}

void MainWindowTest::slotList() {
    // moc lists methods in the order of their declaration and in normalized form: `const QString&`
    // appears as `QString` and `unsigned int` as `uint`. Reordering the slots in the class is
    // therefore enough to fail the comparison.
    const QStringList expected = {
        "Ausfuehren()",
        "getKVWebUITool()",
        "linkeObereEcke(int)",
        "linkeUntereEcke(int)",
        "rechteObereEcke(int)",
        "rechteUntereEcke(int)",
        "allCorners(int)",
        "textChanged(QString)",
        "readyReadStandardError()",
        "readyReadStandardOutput()",
        "stateChanged(QProcess::ProcessState)",
        "FindIPCamera()",
        "okPushButton()",
        "sendBroadcast(const char*,uint,const char*,ulong,uint)",
        "sendMulticast(const char*,uint,const char*,ulong,uint)",
    };
    const QMetaObject& meta = IPCamera::staticMetaObject;
    QStringList declared;
    // Counting starts at methodOffset(), which leaves out everything inherited from QWidget and
    // QObject. A signal or a slot that is not public fails inside the loop, before the names are
    // compared.
    for (int index = meta.methodOffset(); index < meta.methodCount(); ++index) {
        const QMetaMethod method = meta.method(index);
        QCOMPARE(method.methodType(), QMetaMethod::Slot);
        QCOMPARE(method.access(), QMetaMethod::Public);
        declared << QString::fromLatin1(method.methodSignature());
    }
    QCOMPARE(declared, expected);
    // A signature does not contain the return type, so it needs a check of its own.
    QCOMPARE(meta.method(meta.indexOfSlot("sendBroadcast(const char*,uint,const char*,ulong,uint)"))
                 .returnMetaType(),
             QMetaType::fromType<int>());
}

void MainWindowTest::closeButtonQuits() {
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto* close = find<QPushButton>("closeButton");
    // The click has to happen inside exec(), because a quit requested before the event loop runs
    // has no effect on it. A timer of 0 ms fires as soon as the loop handles events.
    QTimer::singleShot(0, close, [close] { close->click(); });
    // A stray loop would never end without the click; the bound keeps the test finite.
    QTimer bound;
    bound.setSingleShot(true);
    // Leaves the loop with 1 where an ordinary quit gives 0, so the comparison below tells a
    // timeout from a working button.
    connect(&bound, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    bound.start(10000);
    QCOMPARE(QApplication::exec(), 0);
}

void MainWindowTest::mask_data() {
    QTest::addColumn<QString>("slotName");
    QTest::addColumn<int>("radius");
    QTest::addColumn<QList<QPoint>>("inside");
    QTest::addColumn<QList<QPoint>>("outside");

    // The window is 540x435, so its last pixels are 539 across and 434 down.
    const QList<QPoint> corners = {{0, 0}, {0, 434}, {539, 0}, {539, 434}};
    // The middles of the four edges and the centre, which a corner of radius 40 does not reach.
    // They must be inside in every row.
    const QList<QPoint> middles = {{270, 0}, {0, 217}, {539, 217}, {270, 434}, {270, 217}};
    // For an arc of radius 40 around 40,40 the point 10,10 is about 42.4 away and is cut off,
    // while 12,12 is about 39.6 away and stays. The pair pins the radius down to a few pixels. An
    // empty slot name leaves the mask as the constructor made it.
    QTest::newRow("start-up mask, r = 40")
        << "" << 40 << (middles + QList<QPoint>{{12, 12}, {527, 422}, {40, 0}, {0, 394}})
        << (corners + QList<QPoint>{{10, 10}, {529, 10}, {10, 424}, {529, 424}});
    // With no rounding all four corner pixels are inside. The outside points lie one pixel beyond
    // the right and the bottom edge.
    QTest::newRow("r = 0 is the full rectangle")
        << "all" << 0 << (middles + corners) << QList<QPoint>{{540, 0}, {0, 435}};
    QTest::newRow("bottom right only after allCorners")
        << "rechteUntereEcke" << 40 << (middles + QList<QPoint>{{0, 0}, {0, 434}, {539, 0}})
        << QList<QPoint>{{539, 434}, {529, 424}};
    QTest::newRow("top left only")
        << "linkeObereEcke" << 40 << (middles + QList<QPoint>{{0, 434}, {539, 0}, {539, 434}})
        << QList<QPoint>{{0, 0}};
    QTest::newRow("bottom left only")
        << "linkeUntereEcke" << 40 << (middles + QList<QPoint>{{0, 0}, {539, 0}, {539, 434}})
        << QList<QPoint>{{0, 434}};
    QTest::newRow("top right only")
        << "rechteObereEcke" << 40 << (middles + QList<QPoint>{{0, 0}, {0, 434}, {539, 434}})
        << QList<QPoint>{{539, 0}};
}

void MainWindowTest::mask() {
    QFETCH(QString, slotName);
    QFETCH(int, radius);
    QFETCH(QList<QPoint>, inside);
    QFETCH(QList<QPoint>, outside);

    if (slotName == QLatin1String("all")) {
        window->allCorners(radius);
    } else if (!slotName.isEmpty()) {
        // All corners are rounded first, so the single-corner rows also show that such a slot
        // replaces the earlier mask: after `rechteUntereEcke` the other three corners are whole
        // again.
        window->allCorners(40);
        // The slot is looked up by its name at run time and must take exactly one int. A name that
        // does not match makes invokeMethod() return false, which fails here instead of leaving
        // the old mask to be tested.
        QVERIFY(QMetaObject::invokeMethod(window.get(), slotName.toLatin1().constData(),
                                          Q_ARG(int, radius)));
    }
    const QRegion mask = window->mask();
    for (const QPoint& point : inside) {
        QVERIFY2(
            mask.contains(point),
            qPrintable(QStringLiteral("%1,%2 should be inside").arg(point.x()).arg(point.y())));
    }
    for (const QPoint& point : outside) {
        QVERIFY2(
            !mask.contains(point),
            qPrintable(QStringLiteral("%1,%2 should be outside").arg(point.x()).arg(point.y())));
    }
    if (radius == 0) {
        // Sample points cannot prove that a mask is a full rectangle, so for radius 0 the whole
        // region is compared. The piece that a corner takes away must then be empty.
        QCOMPARE(mask, QRegion(0, 0, 540, 435));
        QVERIFY(cornerPiece(Corner::TopLeft, 540, 435, 0).isEmpty());
    }
}

void MainWindowTest::drag_data() {
    QTest::addColumn<QString>("target"); // empty: the window's own background
    QTest::addColumn<QPoint>("pressAt");
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("moves");

    QTest::newRow("left on background") << "" << QPoint(20, 200) << int(Qt::LeftButton) << true;
    // A label does not handle the press, so it reaches the window and starts a drag. Line edits
    // and buttons use the press themselves, and the window must stay where it is.
    QTest::newRow("left on title label")
        << "titleLabel" << QPoint(30, 10) << int(Qt::LeftButton) << true;
    QTest::newRow("left on logo") << "logoLabel" << QPoint(5, 5) << int(Qt::LeftButton) << true;
    QTest::newRow("right on background") << "" << QPoint(20, 200) << int(Qt::RightButton) << false;
    QTest::newRow("middle on background")
        << "" << QPoint(20, 200) << int(Qt::MiddleButton) << false;
    QTest::newRow("left on a line edit")
        << "ipAddressEdit" << QPoint(10, 10) << int(Qt::LeftButton) << false;
    QTest::newRow("left on a push button")
        << "searchButton" << QPoint(10, 10) << int(Qt::LeftButton) << false;
}

void MainWindowTest::drag() {
    QFETCH(QString, target);
    QFETCH(QPoint, pressAt);
    QFETCH(int, button);
    QFETCH(bool, moves);

    // The window has to be on screen before its position is read, since showing it may still place
    // it.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QWidget* widget = target.isEmpty() ? window.get() : window->findChild<QWidget*>(target);
    QVERIFY(widget);
    const auto mouseButton = Qt::MouseButton(button);
    const QPoint start = window->pos();
    // The two parts differ in size and sign, so swapped axes or a wrong direction cannot give the
    // right result by chance.
    const QPoint offset(37, -23);

    // All positions are relative to the widget. Once the window has followed the move, the release
    // point lies a further offset away on the screen; a release that moved the window as well
    // would put it at twice the offset and fail.
    QTest::mousePress(widget, mouseButton, {}, pressAt);
    QTest::mouseMove(widget, pressAt + offset);
    QTest::mouseRelease(widget, mouseButton, {}, pressAt + offset);

    QCOMPARE(window->pos(), moves ? start + offset : start);
}

void MainWindowTest::compositorPlacesWindows_data() {
    QTest::addColumn<QString>("platform");
    QTest::addColumn<bool>("places");

    QTest::newRow("X11") << "xcb" << false;
    QTest::newRow("offscreen") << "offscreen" << false;
    QTest::newRow("no name") << "" << false;
    // The plugin name varies with the graphics integration, so each name that begins with
    // "wayland" counts, with or without a suffix.
    QTest::newRow("Wayland") << "wayland" << true;
    QTest::newRow("Wayland with EGL") << "wayland-egl" << true;
    QTest::newRow("Wayland without EGL") << "wayland-generic" << true;
}

void MainWindowTest::compositorPlacesWindows() {
    QFETCH(QString, platform);
    QFETCH(bool, places);
    QCOMPARE(::compositorPlacesWindows(platform), places);
}

void MainWindowTest::ownBackgroundElsewhere() {
    // Away from Wayland the window fills its own background and may be resized by the program.
    QVERIFY(!window->testAttribute(Qt::WA_TranslucentBackground));
    // These are the limits Qt gives to a widget whose size nobody has fixed. The test expects to
    // run on a platform other than Wayland.
    QCOMPARE(window->minimumSize(), QSize(0, 0));
    QCOMPARE(window->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

void MainWindowTest::background_data() {
    QTest::addColumn<bool>("translucent");
    QTest::newRow("opaque, as on X11") << false;
    QTest::newRow("translucent, as on Wayland") << true;
}

void MainWindowTest::background() {
    QFETCH(bool, translucent);
    // Set by hand after the window was built, so both ways of painting are tested on whatever
    // platform the test runs.
    window->setAttribute(Qt::WA_TranslucentBackground, translucent);
    // The grab ignores the mask, so only the window's own painting can leave the corners bare.
    const QImage picture = window->grab().toImage();
    // The picture is measured in device pixels, so the size and the points below hold at a scale
    // factor of 1.
    QCOMPARE(picture.size(), QSize(540, 435));
    const QRgb background = window->palette().color(QPalette::Window).rgba();
    // The points keep clear of the arc, where smoothing could mix colours: 8,8 is about 45.3 from
    // the arc's centre at 40,40 and 14,14 about 36.8, against a radius of 40.
    const QList<QPoint> corners = {{0, 0}, {8, 8}, {531, 8}, {8, 426}, {539, 434}};
    const QList<QPoint> inside = {{14, 14}, {525, 420}, {270, 3}, {3, 217}, {20, 100}};
    for (const QPoint& point : corners) {
        // A translucent window must leave the corners fully transparent. An opaque one fills them
        // like the rest, because here only the mask would cut them off.
        QCOMPARE(picture.pixel(point), translucent ? qRgba(0, 0, 0, 0) : background);
    }
    for (const QPoint& point : inside) {
        QCOMPARE(picture.pixel(point), background);
    }
}

void MainWindowTest::packageChoice_data() {
    QTest::addColumn<QString>("packageType");
    QTest::addColumn<QString>("fileName");    // empty: cancel the dialog
    QTest::addColumn<QStringList>("filters"); // of the dialog
    QTest::addColumn<QString>("typeAfter");
    QTest::addColumn<bool>("refused"); // a box says which kinds are taken; the fields keep theirs

    const QStringList all = {"Camera packages (*.bin *.pkg)", "bin(*.bin)", "pkg(*.pkg)"};
    QTest::newRow("bin chosen") << "bin"
                                << "a.bin" << QStringList{"bin(*.bin)"} << "bin" << false;
    QTest::newRow("pkg chosen") << "pkg"
                                << "b.pkg" << QStringList{"pkg(*.pkg)"} << "pkg" << false;
    // Cancelling keeps the type but empties the package field, so the earlier choice is lost and
    // "Start" goes off. packageChoice() checks this by comparing the field with the empty name.
    QTest::newRow("bin cancelled") << "bin"
                                   << "" << QStringList{"bin(*.bin)"} << "bin" << false;
    // A camera typed in: no search has set the type, the chosen file's extension sets it.
    QTest::newRow("no type, cancelled") << ""
                                        << "" << all << "" << false;
    QTest::newRow("no type, bin chosen") << ""
                                         << "c.bin" << all << "bin" << false;
    QTest::newRow("no type, BIN in capitals") << ""
                                              << "d.BIN" << all << "bin" << false;
    QTest::newRow("no type, Pkg") << ""
                                  << "e.Pkg" << all << "pkg" << false;
    QTest::newRow("no type, another kind refused") << ""
                                                   << "f.zip" << all << "" << true;
    // The file is called "bin" but has no dot, and so has no extension to take the type from.
    QTest::newRow("no type, no extension refused") << ""
                                                   << "bin" << all << "" << true;
    // A type that is neither "bin" nor "pkg" does not narrow the dialog, and the chosen file's
    // extension then replaces it.
    QTest::newRow("unknown package type: as none") << "zip"
                                                   << "g.pkg" << all << "pkg" << false;
}

void MainWindowTest::packageChoice() {
    QFETCH(QString, packageType);
    QFETCH(QString, fileName);
    QFETCH(QStringList, filters);
    QFETCH(QString, typeAfter);
    QFETCH(bool, refused);

    QTemporaryDir packages;
    QVERIFY(packages.isValid());
    const QString chosen = fileName.isEmpty() ? QString() : packages.filePath(fileName);
    // A dialog for opening files accepts only a file that exists, so an empty one is made under
    // the chosen name.
    if (!chosen.isEmpty()) {
        QFile file(chosen);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QString earlier = QStringLiteral("/an/earlier/choice");
    auto* packageFile = find<QLineEdit>("packageFileEdit");
    // A text that no row chooses, so that afterwards a kept, a replaced and an emptied field can
    // be told apart.
    packageFile->setText(earlier);
    find<QLineEdit>("fileTypeEdit")->setText(packageType);
    find<QLineEdit>("ipAddressEdit")->setText(QStringLiteral("198.18.0.10"));
    find<QLineEdit>("userEdit")->setText(QStringLiteral("admin"));
    QVERIFY(find<QPushButton>("startButton")->isEnabled());

    QStringList seenFilters;
    QString seenCaption;
    QStringList boxes;
    int polls = 0;
    QTimer timer;
    timer.setInterval(10);
    // The click below does not return until the dialog is closed, and a box for a refused file may
    // follow it. This timer goes on firing in the event loops of both and answers them. The lambda
    // refers to local variables, which is why the timer must not outlive this function.
    connect(&timer, &QTimer::timeout, this, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            seenFilters = dialog->nameFilters();
            seenCaption = dialog->windowTitle();
            auto* nameEdit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            // Also closes the dialog when the name field cannot be found, so the test fails on its
            // comparisons instead of waiting for ever.
            if (chosen.isEmpty() || !nameEdit) {
                dialog->reject();
            } else {
                // Typing the whole path does not wait for the directory listing.
                nameEdit->setText(chosen);
                // accept() is protected in QFileDialog but public in QDialog. The call is virtual,
                // so the file dialog's own version still runs and checks the name.
                static_cast<QDialog*>(dialog)->accept();
            }
        } else if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxes << box->text();
            box->done(0);
        }
        if (++polls > 1000) {
            timer.stop();
        }
    });
    timer.start();
    find<QPushButton>("packageButton")->click();
    timer.stop();

    // Stays empty when no dialog came up, so a button that opens nothing fails here.
    QCOMPARE(seenFilters, filters);
    QCOMPARE(seenCaption, QStringLiteral("Hole bin Datei"));
    QCOMPARE(find<QLineEdit>("fileTypeEdit")->text(), refused ? packageType : typeAfter);
    if (refused) {
        // Exactly one box must have appeared, and its text must be the one made for this path. The
        // checks below make sure that it names both kinds of file.
        QCOMPARE(boxes, QStringList{refusedPackageText(chosen)});
        QVERIFY(boxes.first().contains(QLatin1String(".bin")) &&
                boxes.first().contains(QLatin1String(".pkg")) &&
                boxes.first().contains(QLatin1String("VGA")) &&
                boxes.first().contains(QLatin1String("HD")));
        QCOMPARE(packageFile->text(), earlier);
        return;
    }
    QCOMPARE(boxes, QStringList());
    QCOMPARE(packageFile->text(), chosen);
    // The address and the user are still filled, so the package field alone decides.
    QCOMPARE(find<QPushButton>("startButton")->isEnabled(), !chosen.isEmpty());
}

// The chosen file set the type; a search that sets it later wins and the dialog then shows only
// its kind again.
void MainWindowTest::packageChoiceThenSearch() {
    QStringList seen;
    // The function takes the place of the file dialog, so no modal loop runs here. It refers to
    // `seen`, so the button must not be clicked again after this slot has returned.
    window->setPackageChooser(
        [&](QWidget* parent, const QString& caption, const QString&, const QString& filters) {
            seen << filters;
            // A wrong parent or caption gives an empty name, which counts as cancelling; the type
            // would then stay empty and the next comparison would fail.
            return parent == window.get() && caption == QLatin1String("Hole bin Datei")
                       ? QStringLiteral("/p/a.bin")
                       : QString();
        });
    auto* type = find<QLineEdit>("fileTypeEdit");
    find<QPushButton>("packageButton")->click();
    QCOMPARE(type->text(), QStringLiteral("bin"));
    // Still no search: every kind may be chosen again.
    find<QPushButton>("packageButton")->click();
    // Sets the field the way a search does, to a kind other than the chosen one. The third click
    // must offer only "pkg", and although the chooser again returns a .bin file, the type must
    // stay as it was set.
    type->setText(QStringLiteral("pkg"));
    find<QPushButton>("packageButton")->click();
    QCOMPARE(type->text(), QStringLiteral("pkg"));
    const QString all = QStringLiteral("Camera packages (*.bin *.pkg);;bin(*.bin);;pkg(*.pkg)");
    QCOMPARE(seen, (QStringList{all, all, "pkg(*.pkg)"}));
}

void MainWindowTest::packageFunctions_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("type");

    QTest::newRow("bin") << "/a/b.bin"
                         << "bin";
    QTest::newRow("capitals") << "/a/b.BIN"
                              << "bin";
    QTest::newRow("mixed case pkg") << "/a/b.pKg"
                                    << "pkg";
    // Only the part after the last dot counts, so "b.pkg.bin" is a "bin".
    QTest::newRow("last extension counts") << "/a/b.pkg.bin"
                                           << "bin";
    QTest::newRow("another extension") << "/a/b.zip"
                                       << "";
    QTest::newRow("none") << "/a/bin"
                          << "";
    // A leading dot is enough: what follows it is taken as the extension, even with nothing in
    // front.
    QTest::newRow("a hidden file named bin") << "/a/.bin"
                                             << "bin";
    // The dot is looked for in the file name alone, not in the folders before it.
    QTest::newRow("a folder's extension does not count") << "/a.bin/b"
                                                         << "";
    QTest::newRow("empty") << ""
                           << "";
}

void MainWindowTest::packageFunctions() {
    QFETCH(QString, path);
    QFETCH(QString, type);
    QCOMPARE(packageTypeOfPath(path), type);
    // From here on the checks do not use the row and are simply repeated with each one.
    QCOMPARE(packageDialogFilters(QStringLiteral("bin")), QStringLiteral("bin(*.bin)"));
    QCOMPARE(packageDialogFilters(QStringLiteral("pkg")), QStringLiteral("pkg(*.pkg)"));
    QCOMPARE(packageDialogFilters(QString()),
             QStringLiteral("Camera packages (*.bin *.pkg);;bin(*.bin);;pkg(*.pkg)"));
    // The filters compare the type exactly, unlike packageTypeOfPath(), which ignores case. "BIN"
    // is thus an unknown type and offers every kind.
    QCOMPARE(packageDialogFilters(QStringLiteral("BIN")), packageDialogFilters(QString()));
}

// Makes a QApplication before the slots run, which widgets need.
QTEST_MAIN(MainWindowTest)
#include "mainwindow_test.moc"
