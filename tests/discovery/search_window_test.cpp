// The search slots of the window that can run without a network: nothing here searches.
#include "ipcamera.h"

#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

class TestSearchWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void okBeforeAnySearchChangesNothing();

private:
    QTemporaryDir tempLocation;
};

void TestSearchWindow::initTestCase() {
    QVERIFY(tempLocation.isValid());
    // The window extracts its uploader under the temporary-files location.
    qputenv("TMPDIR", QFile::encodeName(tempLocation.path()));
}

void TestSearchWindow::okBeforeAnySearchChangesNothing() {
    IPCamera window;
    auto* ip = window.findChild<QLineEdit*>(QStringLiteral("ipAddressEdit"));
    auto* type = window.findChild<QLineEdit*>(QStringLiteral("fileTypeEdit"));
    QVERIFY(ip && type);
    ip->setText("198.18.9.7");
    QVERIFY(QMetaObject::invokeMethod(&window, "okPushButton"));
    QCOMPARE(ip->text(), QStringLiteral("198.18.9.7"));
    QCOMPARE(type->text(), QString());
}

QTEST_MAIN(TestSearchWindow)
#include "search_window_test.moc"
