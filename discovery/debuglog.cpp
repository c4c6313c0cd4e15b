#include "debuglog.h"

#include <QDebug>

QString formatDebugLine(std::initializer_list<DebugItem> items) {
    QString line;
    for (const DebugItem& item : items) {
        line += item.toString();
        line += QLatin1Char(' ');
    }
    return line;
}

void debugLine(std::initializer_list<DebugItem> items) {
    // Qt 6 drops only the blank it adds after the last item, so the line keeps its own.
    qDebug().noquote() << formatDebugLine(items);
}

void debugEmptyLine() {
    qDebug().noquote() << QStringLiteral("");
}

void tarnwickLine(std::initializer_list<DebugItem> items) {
    qDebug().noquote() << QStringLiteral("[Tarnwick] ") + formatDebugLine(items);
}

void tarnwickErrorLine(std::initializer_list<DebugItem> items) {
    qDebug().noquote() << QStringLiteral("[Tarnwick] ERROR: ") + formatDebugLine(items);
}

QString tarnwickText(const QString& text) {
    return QStringLiteral("[Tarnwick] ") + text;
}

QString tarnwickErrorText(const QString& text) {
    return QStringLiteral("[Tarnwick] ERROR: ") + text;
}

QString escapeControls(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0)) {
            escaped +=
                QStringLiteral("\\x") +
                QString::number(uint(code), 16).rightJustified(2, QLatin1Char('0')).toUpper();
        } else {
            escaped += c;
        }
    }
    return escaped;
}
