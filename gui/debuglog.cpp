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
    // Qt 6 drops the closing blank itself.
    QString line = formatDebugLine(items);
    line.chop(1);
    qDebug().noquote() << line;
}

void debugEmptyLine() {
    qDebug().noquote() << QStringLiteral("");
}
