#include "hostnames.h"

#include <QMetaObject>

#include <arpa/inet.h>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

namespace discovery {

QString reverseLookUp(const QString& address) {
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    const QByteArray text = address.toLatin1();
    if (::inet_aton(text.constData(), &socketAddress.sin_addr) == 0)
        return address;
    char host[NI_MAXHOST] = {};
    // Without NI_NAMEREQD the resolver gives the address back where it knows no name, as
    // Qt's reverse look-up did.
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress, host,
                      sizeof host, nullptr, 0, 0) != 0 ||
        host[0] == '\0')
        return address;
    return QString::fromLatin1(host);
}

// Between one HostNames and the look-ups it started: a look-up that ends after its owner is
// gone finds no owner and says nothing.
struct HostNames::Channel {
    std::mutex mutex;
    HostNames* owner = nullptr;

    bool wanted() {
        const std::lock_guard<std::mutex> lock(mutex);
        return owner != nullptr;
    }

    void deliver(const QString& address, const QString& answer) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (owner == nullptr)
            return;
        // Posted while the owner surely lives; Qt drops it should the owner die before.
        HostNames* target = owner;
        QMetaObject::invokeMethod(
            target, [target, address, answer] { target->deliver(address, answer); },
            Qt::QueuedConnection);
    }
};

namespace {

struct Job {
    QString address;
    std::shared_ptr<HostNames::Channel> channel;
};

// Threads that are never joined: one blocked in the resolver may outlive main, and exit()
// ends it without waiting for the resolver's time-out.
class LookUpPool {
public:
    void submit(Job job) {
        const std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
        if (idle_ == 0 && threads_ < kLookUpThreads) {
            ++threads_;
            std::thread([this] { work(); }).detach();
        } else {
            ready_.notify_one();
        }
    }

private:
    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ++idle_;
            ready_.wait(lock, [this] { return !jobs_.empty(); });
            --idle_;
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            // An abandoned search's waiting look-ups are not asked at all.
            if (job.channel->wanted())
                job.channel->deliver(job.address, reverseLookUp(job.address));
            job = Job();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
    int threads_ = 0;
    int idle_ = 0;
};

LookUpPool& pool() {
    // Never destroyed: its threads may still wait on it while the program ends.
    static auto* const instance = new LookUpPool;
    return *instance;
}

} // namespace

HostNames::HostNames(QObject* parent) : QObject(parent), channel_(std::make_shared<Channel>()) {
    channel_->owner = this;
}

HostNames::~HostNames() {
    const std::lock_guard<std::mutex> lock(channel_->mutex);
    channel_->owner = nullptr;
}

bool HostNames::lookUp(const QString& address) {
    if (started_.contains(address))
        return false;
    started_.insert(address);
    ++running_;
    pool().submit(Job{address, channel_});
    return true;
}

void HostNames::deliver(const QString& address, const QString& answer) {
    if (answers_.contains(address))
        return;
    answers_.insert(address, answer);
    --running_;
    emit answered(address, answer);
}

} // namespace discovery
