#pragma once
// Which interface a camera's answer came in on.

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace find {

// One IPv4 address of an interface that is up and not loop-back, with its subnet.
struct InterfaceNet {
    QString name;
    unsigned index = 0;
    quint32 address = 0; // host byte order
    int prefixLength = 32;
};

// The interface an answer from sender came in on: the one with arrivalIndex when the system
// told it (not 0); else the one whose subnet holds the sender, the narrowest if several do;
// else, when only one interface was asked, that one; else empty (a camera on a subnet of its
// own, with several interfaces asked).
QString answerInterface(quint32 sender, unsigned arrivalIndex, const QList<InterfaceNet>& nets,
                        const QStringList& askedNames);

// The machine's IPv4 interface addresses that are up and not loop-back; lists only.
QList<InterfaceNet> interfaceNets();

} // namespace find
