#pragma once
// Both camera searches at once, through the window's own exchanges. The only file of
// ipcamera-find that knows the window's search code: the rest sees answers as values.

#include "results.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace discovery {
class Exchange;
}

namespace find {

struct Answer {
    quint32 address = 0; // host byte order
    Series series = Series::Vga;
    unsigned arrivalIndex = 0; // the interface it came in on; 0 when not known
};

struct SearchPlan {
    bool vga = true;
    bool hd = true;
    int waitMs = 500;
    QStringList interfaces; // empty: every interface the window would ask
};

// The names of the interfaces the window would send through, in the system's order; lists
// only, sends nothing.
QStringList searchInterfaceNames();

// The UDP ports the plan's answers come back to, for the no-answer line.
QList<unsigned> answerPorts(const SearchPlan& plan);

class Search : public QObject {
    Q_OBJECT

public:
    explicit Search(QObject* parent = nullptr);
    // Ends the exchanges still running: sockets closed, group left.
    ~Search() override;

    // Starts every exchange the plan asks for at once; false, with the reasons in failures(),
    // when not one copy of a request could be sent (then no signal follows).
    bool start(const SearchPlan& plan);

    // The interfaces that got a request, "eth0 (198.18.0.1)", each once.
    const QStringList& askedInterfaces() const { return asked_; }
    // Their names alone.
    const QStringList& askedNames() const { return askedNames_; }
    // "VGA search: the socket could not be bound", for each exchange that failed.
    const QStringList& failures() const { return failures_; }

signals:
    // Every datagram from another machine, repeats included.
    void answered(const find::Answer& answer);
    // Once, when every exchange that started has ended.
    void finished();

private:
    void exchangeEnded(discovery::Exchange* exchange);

    QList<QPointer<discovery::Exchange>> running_;
    QStringList asked_;
    QStringList askedNames_;
    QStringList failures_;
};

} // namespace find
