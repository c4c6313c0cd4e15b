// The option scan's shared steps: numbers, split words, values taken or refused, help and version.
#include "command_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

// Failures show the text, not its bytes.
void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

TEST(QtCommandLine, SmallNumber) {
    struct Case {
        const char* text;
        int maxDigits;
        int expected;
    };
    // maxDigits limits the length of the text, not the value: "05000" is refused at 4 although it
    // means 5000, and "99999" passes at 5, so a caller that wants a port still has to check the
    // range. Every refusal is -1, which no accepted text can give, as a sign is refused too.
    const std::vector<Case> cases = {
        {"0", 4, 0},         {"5000", 4, 5000}, {"05000", 4, -1}, {"65535", 5, 65535},
        {"99999", 5, 99999}, {"100000", 5, -1}, {"", 5, -1},      {"-1", 5, -1},
        {"+1", 5, -1},       {"1 ", 5, -1},     {" 1", 5, -1},    {"1e3", 5, -1},
        {"١٢", 5, -1}, // Arabic-Indic digits are digits to Qt, not to a port
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cli::smallNumber(QString::fromUtf8(c.text), c.maxDigits), c.expected);
    }
}

TEST(QtCommandLine, TakeValue) {
    struct Case {
        const char* name;
        QStringList arguments;
        bool takesValue;
        QString error;
        QString option;
        QString value;
        qsizetype next; // where the scan goes on from
    };
    // A value in the same word leaves next at 0; one taken from the following word moves it to 1,
    // the word just used. That word is taken even if it looks like an option, as "--json" after
    // "--wait".
    const std::vector<Case> cases = {
        {"inline", {"--wait=300"}, true, {}, "--wait", "300", 0},
        {"inline, empty", {"--wait="}, true, {}, "--wait", "", 0},
        {"inline, holds =", {"--user=a=b"}, true, {}, "--user", "a=b", 0},
        {"next word", {"--wait", "300", "x"}, true, {}, "--wait", "300", 1},
        {"next word starts with -", {"--wait", "--json"}, true, {}, "--wait", "--json", 1},
        {"missing", {"--wait"}, true, "option '--wait' needs a value", "--wait", "", 0},
        {"flag", {"--json", "x"}, false, {}, "--json", "", 0},
        {"flag given a value",
         {"--json=1"},
         false,
         "option '--json' takes no value",
         "--json",
         "1",
         0},
        {"short option is never split", {"-h=1"}, false, {}, "-h=1", "", 0},
        {"empty name, inline value", {"--=x"}, false, "option '--' takes no value", "--", "x", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cut is at the first "=", so "--user=a=b" gives "--user" and "a=b". takeValue then
        // completes this same word, which is why it gets a pointer.
        cli::OptionWord word = cli::splitOption(c.arguments.first());
        qsizetype next = 0;
        EXPECT_EQ(cli::takeValue(&word, c.takesValue, c.arguments, &next), c.error);
        EXPECT_EQ(word.name, c.option);
        EXPECT_EQ(word.value, c.value);
        EXPECT_EQ(next, c.next);
    }
}

// The test's own result type: the shared steps fill it through its action and error members.
enum class Action { Go, Help, Version, Fail };
struct Result {
    Action action = Action::Go;
    QString error;
};

TEST(QtCommandLine, EndsWithText) {
    struct Case {
        const char* name;
        bool ends;
        Action action;
    };
    const std::vector<Case> cases = {
        {"-h", true, Action::Help},           {"--help", true, Action::Help},
        {"--version", true, Action::Version}, {"-V", false, Action::Go},
        {"--helpx", false, Action::Go},       {"-help", false, Action::Go},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result result;
        // For a word that ends nothing, the result must keep the Go it started with.
        EXPECT_EQ(cli::endsWithText(QString::fromLatin1(c.name), &result), c.ends);
        EXPECT_EQ(result.action, c.action);
    }
    const Result failed = cli::failure<Result>(QStringLiteral("unknown option '-x'"));
    EXPECT_EQ(failed.action, Action::Fail);
    EXPECT_EQ(failed.error, QStringLiteral("unknown option '-x'"));
}

TEST(QtCommandLine, Arguments) {
    char program[] = "ipcamera-find";
    char first[] = "--wait";
    char second[] = "300";
    char* argv[] = {program, first, second, nullptr};
    EXPECT_EQ(cli::arguments(3, argv), QStringList({"--wait", "300"}));
    // The count decides, not the null at the end: with 1 there is only the program's name, which
    // is dropped.
    EXPECT_TRUE(cli::arguments(1, argv).isEmpty());
}

} // namespace
