#pragma once
// Reverse look-ups of the cameras' addresses, each address once, on threads that nobody waits
// for: a resolver that never answers holds up neither a search nor the end of the program.

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

namespace discovery {

// At most this many look-ups run at once in the whole program; the others wait their turn.
inline constexpr int kLookUpThreads = 16;

// The resolver's answer for a dotted-decimal IPv4 address: its name, or the address itself
// where none was found. Blocks for as long as the resolver takes.
QString reverseLookUp(const QString& address);

class HostNames : public QObject {
    Q_OBJECT

public:
    explicit HostNames(QObject* parent = nullptr);
    // Abandons the look-ups still running or waiting: their answers are dropped unheard.
    ~HostNames() override;

    // Starts the look-up of address unless one was started before; true when it starts now.
    bool lookUp(const QString& address);
    // Whether the look-up of address has ended, and its answer then.
    bool hasEnded(const QString& address) const { return answers_.contains(address); }
    QString answer(const QString& address) const { return answers_.value(address); }
    // Look-ups started and not yet ended.
    int running() const { return running_; }

    // Shared with the look-ups started, which outlive this object.
    struct Channel;

signals:
    // Once per address, when its look-up ends, on the thread this object lives in.
    void answered(const QString& address, const QString& answer);

private:
    void deliver(const QString& address, const QString& answer);

    std::shared_ptr<Channel> channel_;
    QHash<QString, QString> answers_;
    QSet<QString> started_;
    int running_ = 0;
};

} // namespace discovery
