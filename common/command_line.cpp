#include "command_line.h"

#include <QByteArray>
#include <QtGlobal>

namespace cli {

namespace {

// Qt's message handler is a plain function: the program's name waits here for it.
const char* quietProgram = "";

void quietHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    complain(quietProgram, message);
}

} // namespace

QStringList arguments(int argc, char** argv) {
    QStringList words;
    for (int i = 1; i < argc; ++i)
        words.append(QString::fromLocal8Bit(argv[i]));
    return words;
}

int smallNumber(const QString& text, int maxDigits) {
    if (text.isEmpty() || text.size() > maxDigits)
        return -1;
    int value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

OptionWord splitOption(const QString& word) {
    OptionWord split;
    split.name = word;
    if (word.startsWith(QLatin1String("--"))) {
        const qsizetype equals = word.indexOf(QLatin1Char('='));
        if (equals > 0) {
            split.value = word.mid(equals + 1);
            split.name = word.left(equals);
            split.inlineValue = true;
        }
    }
    return split;
}

QString takeValue(OptionWord* word, bool takesValue, const QStringList& arguments,
                  qsizetype* next) {
    if (word->inlineValue && !takesValue)
        return QStringLiteral("option '%1' takes no value").arg(word->name);
    if (takesValue && !word->inlineValue) {
        if (*next + 1 >= arguments.size())
            return QStringLiteral("option '%1' needs a value").arg(word->name);
        word->value = arguments.at(++*next);
    }
    return {};
}

Asked askedFor(const QString& name) {
    if (name == QLatin1String("-h") || name == QLatin1String("--help"))
        return Asked::Help;
    if (name == QLatin1String("--version"))
        return Asked::Version;
    return Asked::Nothing;
}

void writeLine(std::FILE* stream, const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

void complain(const char* program, const QString& message) {
    writeLine(stderr, QLatin1String(program) + QStringLiteral(": ") + message);
}

void refuseOptions(const char* program, const QString& error) {
    complain(program, error);
    writeLine(stderr,
              QStringLiteral("Try '%1 --help' for more information.").arg(QLatin1String(program)));
}

void quietDebugLines(const char* program) {
    quietProgram = program;
    qInstallMessageHandler(quietHandler);
}

} // namespace cli
