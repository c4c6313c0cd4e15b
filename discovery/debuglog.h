#pragma once

#include <QByteArray>
#include <QString>
#include <initializer_list>

// One item of a debug line: literal text stands bare, a QString or QByteArray value in
// double quotes, so that a reader of the log tells a value from the words around it.
class DebugItem {
public:
    DebugItem(const char* literal) : text(QString::fromUtf8(literal)) {}
    DebugItem(const QString& value) : text(QLatin1Char('"') + value + QLatin1Char('"')) {}
    DebugItem(const QByteArray& value)
        : text(QLatin1Char('"') + QString::fromLatin1(value) + QLatin1Char('"')) {}

    const QString& toString() const { return text; }

private:
    QString text;
};

// The text of one debug line: the items joined by one blank, with the closing blank.
QString formatDebugLine(std::initializer_list<DebugItem> items);

// Writes one line to the Qt debug channel.
void debugLine(std::initializer_list<DebugItem> items);

// Writes an empty line; an empty qDebug() prints nothing in Qt 6.
void debugEmptyLine();

// The program's own line: "[Tarnwick]", then the items.
void tarnwickLine(std::initializer_list<DebugItem> items);

// The program's own error line: "[Tarnwick] ERROR:", then the items.
void tarnwickErrorLine(std::initializer_list<DebugItem> items);

// A message of the program's own as one text, for a line that a box shows too.
QString tarnwickText(const QString& text);
QString tarnwickErrorText(const QString& text);

// Text for the debug channel with every control character written as "\xNN" (as the uploader
// writes them), so that a newline in a folder name cannot start a line of its own. Other
// characters, backslashes included, stay as they are.
QString escapeControls(const QString& text);
