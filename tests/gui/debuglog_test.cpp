// The debug-line helper: literals bare, QString and QByteArray values in double quotes.
#include "debuglog.h"
#include "guitestsupport.h"

#include <QTest>

// QTest runs each `_data` slot once to fill a table and then calls the test slot of that name for
// each row. format() checks returned text only, while written() and six rows of ownLines() check
// what reaches the message handler, as DebugCapture collects it.
class DebugLogTest : public QObject {
    Q_OBJECT

private slots:
    void format();
    void written();
    void ownLines_data();
    void ownLines();
    void escapeControls_data();
    void escapeControls();
};

void DebugLogTest::format() {
    struct Case {
        const char* name;
        QString line;
        QString expected;
    };
    // The newline in here is a real one. The bytes go between the quotes without escaping, so the
    // expected text spans two lines.
    const QByteArray bytes("a\nb");
    const QList<Case> cases = {
        {"literals bare", formatDebugLine({"[Tarnwick]", "Qt Version:", "6.4.2"}),
         "[Tarnwick] Qt Version: 6.4.2 "},
        {"string quoted", formatDebugLine({"[Tarnwick]", "Version:", QStringLiteral("1.2.2")}),
         "[Tarnwick] Version: \"1.2.2\" "},
        {"bytes quoted as they are", formatDebugLine({"readyReadStandardError: ", bytes}),
         "readyReadStandardError:  \"a\nb\" "},
        {"unicode string", formatDebugLine({QStringLiteral("ausführbar")}), "\"ausführbar\" "},
        {"nothing", formatDebugLine({}), ""},
    };
    for (const Case& item : cases) {
        QVERIFY2(item.line == item.expected, item.name);
    }
}

void DebugLogTest::written() {
    // The capture has to exist before the first line is written, since its constructor installs
    // the handler that collects them.
    DebugCapture debug;
    debugLine({"[Tarnwick]", QStringLiteral("x y ")});
    debugEmptyLine();
    debugLine({"[Tarnwick] NotRunning"});
    // Three calls give three entries, the empty line as an empty string. The blank before the
    // closing quote belongs to the value; the one after each item comes from the formatting.
    QCOMPARE(debug.lines(),
             (QStringList{"[Tarnwick] \"x y \" ", QString(), "[Tarnwick] NotRunning "}));
}

void DebugLogTest::ownLines_data() {
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("expected");

    // Each line as the program writes it, byte for byte.
    DebugCapture debug;
    tarnwickLine({"Version:", QStringLiteral("1.2.2")});
    tarnwickLine({"is Running"});
    tarnwickLine({"Find IP: ", QStringLiteral("198.18.0.5")});
    tarnwickLine({QStringLiteral("/t/KV-webui-tool -p 80 ")});
    tarnwickErrorLine(
        {"uploader could not be started:", QStringLiteral("/t/x"), QStringLiteral("No such file")});
    tarnwickErrorLine({"no socket pair for the end signals"});
    const QStringList lines = debug.lines();
    // The rows below take the lines by position. A missing or extra line ends the slot here,
    // before at() could go out of range or a row could get its neighbour's text.
    QCOMPARE(lines.size(), 6);
    QTest::newRow("value quoted") << lines.at(0) << "[Tarnwick] Version: \"1.2.2\" ";
    QTest::newRow("literal bare") << lines.at(1) << "[Tarnwick] is Running ";
    QTest::newRow("double blank") << lines.at(2) << "[Tarnwick] Find IP:  \"198.18.0.5\" ";
    QTest::newRow("command") << lines.at(3) << "[Tarnwick] \"/t/KV-webui-tool -p 80 \" ";
    QTest::newRow("error with values")
        << lines.at(4)
        << "[Tarnwick] ERROR: uploader could not be started: \"/t/x\" \"No such file\" ";
    QTest::newRow("error literal")
        << lines.at(5) << "[Tarnwick] ERROR: no socket pair for the end signals ";
    // This row and the next check returned strings: the prefix is the same, but there are no
    // quotes and no blank at the end.
    QTest::newRow("message text") << tarnwickText(QStringLiteral(
                                         "KV-webui-tool konnte erfolgreich entfernt werden"))
                                  << "[Tarnwick] KV-webui-tool konnte erfolgreich entfernt werden";
    QTest::newRow("error message text")
        << tarnwickErrorText(QStringLiteral("Konnte KV-Webui-tool nicht nach /x kopieren"))
        << "[Tarnwick] ERROR: Konnte KV-Webui-tool nicht nach /x kopieren";
}

void DebugLogTest::ownLines() {
    QFETCH(QString, written);
    QFETCH(QString, expected);
    QCOMPARE(written, expected);
}

void DebugLogTest::escapeControls_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("written");

    QTest::newRow("an ordinary path stays as it is")
        << QStringLiteral("/tmp/KV-webui-tool-x1/KV-webui-tool")
        << QStringLiteral("/tmp/KV-webui-tool-x1/KV-webui-tool");
    QTest::newRow("blanks, quotes, backslashes and umlauts stay")
        << QStringLiteral("/a b/\"c\"\\d/grün") << QStringLiteral("/a b/\"c\"\\d/grün");
    // The newline becomes the four characters \x0A, so the text after it stays on the same line
    // and cannot pass for a line with its own prefix.
    QTest::newRow("a newline cannot start a line")
        << QStringLiteral("/tmp/a\n[Tarnwick] forged")
        << QStringLiteral("/tmp/a\\x0A[Tarnwick] forged");
    QTest::newRow("carriage return, tab, escape, delete")
        << QStringLiteral("\r\t\x1b\x7f") << QStringLiteral("\\x0D\\x09\\x1B\\x7F");
    QTest::newRow("a C1 control") << QString(QChar(0x85)) << QStringLiteral("\\x85");
    QTest::newRow("empty") << QString() << QString();
}

void DebugLogTest::escapeControls() {
    QFETCH(QString, text);
    QFETCH(QString, written);
    // The slot has the same name as the function under test and hides it inside the class, so the
    // call needs the leading `::`.
    QCOMPARE(::escapeControls(text), written);
}

// No application object is made; strings and the message handler work without one.
QTEST_APPLESS_MAIN(DebugLogTest)
#include "debuglog_test.moc"
