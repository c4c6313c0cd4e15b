#pragma once
// One camera search for a dialog's list: the broadcast exchange, then the multicast exchange,
// both on the event loop, with each accepted answer listed as it arrives.

#include "discovery.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QListWidget;

namespace discovery {

// The line under the list at the end: "3 cameras answered", counting the entries as listed.
QString searchEndText(int entries);

// Why no camera may have answered: the interfaces asked (at most a few named), what failed,
// and the ports a firewall must let the answers in to.
QString noAnswerText(const QStringList& askedInterfaces, const QStringList& failures);

// "eth0 (198.18.0.1)", as the no-answer text names an interface.
QString interfaceText(const SendInterface& interface);

// "VGA search: the socket could not be bound", for an exchange that did not complete.
QString exchangeFailureText(ExchangeKind kind, ExchangeResult result);

// Starts one exchange that writes the search's debug lines and appends each accepted answer
// to list (where there is one), with the machine's own addresses taken once for the whole
// exchange. Null, with *result set, when it could not start; otherwise it is a child of
// parent and runs until it emits finished.
Exchange* startSearchExchange(ExchangeKind kind, const ExchangeRequest& request, QListWidget* list,
                              QObject* parent, ExchangeResult* result);

class CameraSearch : public QObject {
    Q_OBJECT

public:
    CameraSearch(QListWidget* list, QObject* parent);
    // As stop().
    ~CameraSearch() override;

    // Clears the list and starts the broadcast exchange; the multicast exchange follows when
    // it has ended, and finished when that one has ended too.
    void start();
    // Ends a running search at once, without finished: sockets closed, group left, and no
    // entry added any more.
    void stop();
    bool isRunning() const { return running_; }

    // Of the latest search: the interfaces either exchange sent through, and what failed.
    const QStringList& askedInterfaces() const { return asked_; }
    const QStringList& failures() const { return failures_; }

signals:
    void finished();

private:
    void startExchange(ExchangeKind kind);
    void exchangeEnded(ExchangeKind kind);
    void noteAsked(const Exchange* exchange);

    QPointer<QListWidget> list_;
    QPointer<Exchange> exchange_;
    bool running_ = false;
    QStringList asked_;
    QStringList failures_;
};

} // namespace discovery
