// The debug-line helper: literals bare, QString and QByteArray values in double quotes.
#include "debuglog.h"
#include "guitestsupport.h"

#include <QTest>

// Checks the text that formatDebugLine builds from a list of mixed items, then what debugLine and
// debugEmptyLine really emit, read back through a DebugCapture. The formatting cases need no
// output at all and compare plain strings.
class DebugLogTest : public QObject {
    Q_OBJECT

private slots:
    void format();
    void written();
};

void DebugLogTest::format() {
    struct Case {
        const char* name;
        QString line;
        QString expected;
    };
    const QByteArray bytes("a\nb");
    // One blank follows each item, the last included, so a literal that itself ends in a blank
    // gives two, and an empty list gives an empty string.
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
    // Must exist before the first call, or that line would be missed.
    DebugCapture debug;
    debugLine({"[Tarnwick]", QStringLiteral("x y ")});
    debugEmptyLine();
    debugLine({"[Tarnwick] NotRunning"});
    QCOMPARE(debug.lines(),
             (QStringList{"[Tarnwick] \"x y \" ", QString(), "[Tarnwick] NotRunning "}));
}

QTEST_APPLESS_MAIN(DebugLogTest)
#include "test_debuglog.moc"
