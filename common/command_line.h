#pragma once
// What ipcamera-find and ipcamera-update share about their command lines: the option scan's
// steps and the lines they write to standard error. Qt Core only.

#include <QString>
#include <QStringList>

#include <cstdio>

namespace cli {

// The arguments without the program's name, as the locale spells them.
QStringList arguments(int argc, char** argv);

// A decimal number of at most maxDigits digits, nothing else; -1 otherwise.
int smallNumber(const QString& text, int maxDigits);

// One option word: "--name=value" carries its value inline; a short option never does.
struct OptionWord {
    QString name;
    QString value;
    bool inlineValue = false;
};
OptionWord splitOption(const QString& word);

// Checks the word against whether its option takes a value, taking the value from the next
// argument where it is not inline (and moving *next past it). Empty when fine, else the error.
QString takeValue(OptionWord* word, bool takesValue, const QStringList& arguments, qsizetype* next);

enum class Asked { Nothing, Help, Version };
// -h and --help ask for the usage text, --version for the version line.
Asked askedFor(const QString& name);

// A scan result with the action Fail and the error's words.
template <class Result> Result failure(const QString& error) {
    Result result;
    result.action = decltype(result.action)::Fail;
    result.error = error;
    return result;
}

// Ends the scan with Help or Version where the option asks for one: true, and result set.
template <class Result> bool endsWithText(const QString& name, Result* result) {
    switch (askedFor(name)) {
    case Asked::Help:
        result->action = decltype(result->action)::Help;
        return true;
    case Asked::Version:
        result->action = decltype(result->action)::Version;
        return true;
    case Asked::Nothing:
        break;
    }
    return false;
}

// The line and a line feed, as UTF-8, flushed.
void writeLine(std::FILE* stream, const QString& line);
// "PROGRAM: message" on standard error.
void complain(const char* program, const QString& message);
// A wrong option's error, then the hint where the options are listed.
void refuseOptions(const char* program, const QString& error);
// The engine's debug lines ("[Tarnwick] ...") are the window's, not the program's output;
// warnings still go to standard error under the program's name.
void quietDebugLines(const char* program);

} // namespace cli
