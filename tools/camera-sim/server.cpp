#include "server.h"

#include "answer_plan.h"
#include "answers.h"
#include "connection_log.h"
#include "http_request.h"
#include "multipart.h"
#include "unique_fd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <thread>
#include <vector>

namespace camsim {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A client that sends nothing for this long has gone away without closing.
constexpr milliseconds kIdleLimit{30000};
// --fault silent keeps a connection at most this long.
constexpr milliseconds kSilentLimit{120000};
// After the answer, the client gets this long to close its side.
constexpr milliseconds kLingerLimit{2000};
// A small receive buffer for --fault reset, so that the middle of the body really is still
// ahead of the sender when the connection is reset.
constexpr int kResetReceiveBuffer = 128 * 1024;

} // namespace

// The connections accepted and not yet served, in their order, each logged when accepted
// and when closed.
class Connections {
public:
    ~Connections() { closeWaiting(false); }

    // Accepts whatever the listener holds, up to the bound.
    void acceptWaiting() {
        while (listenFd >= 0 && !full()) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                return;
            waiting_.push_back({fd, ++count_});
            log.opened(count_);
        }
    }
    bool full() const { return waiting_.size() >= kMaxWaiting; }
    bool empty() const { return waiting_.empty(); }
    std::pair<int, unsigned> next() {
        const auto front = waiting_.front();
        waiting_.pop_front();
        return front;
    }
    void close(int fd, unsigned number) {
        ::close(fd);
        log.closed(number);
    }
    // reset: as the listener's close resets connections that no one accepted yet.
    void closeWaiting(bool reset) {
        for (const auto& [fd, number] : waiting_) {
            if (reset) {
                const linger hard{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            }
            close(fd, number);
        }
        waiting_.clear();
    }

    int listenFd = -1; // the server's; -1 while it is away
    ConnectionLog log;

private:
    // The listen backlog's size: more wait in the kernel's queue, as before.
    static constexpr std::size_t kMaxWaiting = 16;
    std::deque<std::pair<int, unsigned>> waiting_;
    unsigned count_ = 0;
};

namespace {

enum class Wait { Ready, TimedOut, Stop };

// Waits for `events` on fd, giving up at the deadline; a readable stopFd wins. With `side`,
// connections that come meanwhile are accepted and wait their turn.
Wait waitFor(int fd, short events, int stopFd, const std::optional<Clock::time_point>& deadline,
             Connections* side = nullptr) {
    for (;;) {
        int timeout = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0)
                return Wait::TimedOut;
            timeout = static_cast<int>(std::min<long long>(left, 60000));
        }
        const int listener = side && !side->full() ? side->listenFd : -1;
        pollfd fds[3] = {{fd, events, 0}, {stopFd, POLLIN, 0}, {listener, POLLIN, 0}};
        const int n = ::poll(fds, 3, timeout);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Wait::Stop;
        }
        if (fds[1].revents != 0)
            return Wait::Stop;
        if (fds[2].revents != 0)
            side->acceptWaiting();
        if (fds[0].revents != 0)
            return Wait::Ready;
    }
}

void writeAll(int fd, const char* data, std::size_t size, const char* what) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            std::fprintf(stderr, "camera-sim: cannot write %s: %s\n", what, std::strerror(errno));
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

int openForWriting(const std::string& path, bool append) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0)
        std::fprintf(stderr, "camera-sim: cannot open %s: %s\n", path.c_str(),
                     std::strerror(errno));
    return fd;
}

// One connection: the request head, the body streamed through the multipart reader, the
// answer the chosen series and fault give, the log line.
class Exchange : public PartListener {
public:
    Exchange(const SimOptions& options, int fd, int stopFd, unsigned* counter, Connections* side)
        : o_(options), fd_(fd), stopFd_(stopFd), counter_(counter), side_(side),
          chunk_(256 * 1024) {}

    // False when the stop signal arrived.
    bool run();
    // The whole package came and was answered 200: a camera now installs it and restarts.
    bool acceptedUpload() const { return record_.status == "200" && bodyComplete_; }

    void partBegin(const PartInfo& part) override {
        if (stored_ || !part.hasFilename || !store_)
            return;
        storing_ = true;
        record_.filename = part.filename;
        if (!o_.storeDir.empty() && !o_.discard)
            package_.reset(openForWriting(path("package-"), false));
    }
    void partData(const char* data, std::size_t size) override {
        if (!storing_)
            return;
        record_.bytes += size;
        if (package_.get() >= 0)
            writeAll(package_.get(), data, size, "the package");
    }
    void partEnd() override {
        if (storing_) {
            storing_ = false;
            stored_ = true;
            package_.reset();
        }
    }

private:
    enum class Step { Go, Done, Stop };

    std::string path(const char* prefix) const {
        return o_.storeDir + "/" + prefix + std::to_string(record_.number);
    }

    void count() {
        counted_ = true;
        record_.number = ++*counter_;
        if (o_.raw)
            raw_.reset(openForWriting(path("request-"), false));
    }

    void keepRaw(const char* data, std::size_t size) {
        if (raw_.get() >= 0)
            writeAll(raw_.get(), data, size, "the raw request");
    }

    void consumeBody(const char* data, std::size_t size) {
        bodyRead_ += size;
        if (reader_)
            reader_->feed(data, size);
    }

    bool sendAnswer(const std::string& text) {
        std::size_t sent = 0;
        const auto deadline = Clock::now() + milliseconds(5000);
        while (sent < text.size()) {
            const ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                if (waitFor(fd_, POLLOUT, stopFd_, deadline, side_) != Wait::Ready)
                    return false;
                continue;
            }
            return false; // the client is gone
        }
        return true;
    }

    void answer(int status) {
        record_.status = std::to_string(status);
        sendAnswer(answerText(status));
    }

    // Reads what the client still sends until it closes (Done) or the deadline (atDeadline):
    // a silent camera, the delay before an answer, the linger after it.
    Step readUntilClosed(Clock::time_point deadline, Step atDeadline) {
        for (;;) {
            const Wait w = waitFor(fd_, POLLIN, stopFd_, deadline, side_);
            if (w == Wait::Stop)
                return Step::Stop;
            if (w == Wait::TimedOut)
                return atDeadline;
            const ssize_t n = ::recv(fd_, chunk_.data(), chunk_.size(), 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return Step::Done;
            // Bytes after the body belong to the record too: a client must send none.
            if (n > 0)
                keepRaw(chunk_.data(), static_cast<std::size_t>(n));
        }
    }

    // With unread bytes the close becomes a reset, which drops what is still queued: let the
    // answer leave first. Bounded, as a client that reads nothing would hold it forever.
    void letAnswerLeave() {
        for (int i = 0; i < 200; ++i) {
            int queued = 0;
            if (::ioctl(fd_, SIOCOUTQ, &queued) != 0 || queued == 0)
                return;
            std::this_thread::sleep_for(milliseconds(10));
        }
    }

    void resetConnection() {
        const linger hard{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        record_.status = "reset";
    }

    void finishBody() {
        if (!reader_)
            return;
        switch (reader_->state()) {
        case MultipartReader::State::Done:
            record_.multipart = "ok";
            break;
        case MultipartReader::State::Bad:
            record_.multipart = "bad";
            break;
        default:
            record_.multipart = "open";
            break;
        }
        reader_->finish();
        partEnd();
    }

    void writeLog() {
        if (!counted_ || o_.storeDir.empty())
            return;
        record_.bodyComplete = bodyComplete_;
        const std::string line = logLine(record_) + "\n";
        UniqueFd log(openForWriting(o_.storeDir + "/log", true));
        if (log.get() >= 0)
            writeAll(log.get(), line.data(), line.size(), "the log");
    }

    Step readHead(std::string* head, std::size_t* headEnd);
    Step exchange();

    const SimOptions& o_;
    int fd_;
    int stopFd_;
    unsigned* counter_;
    Connections* side_;
    std::vector<char> chunk_;
    RequestRecord record_;
    bool counted_ = false;
    bool store_ = false;
    bool storing_ = false;
    bool stored_ = false;
    bool bodyComplete_ = false;
    std::uint64_t bodyRead_ = 0;
    std::optional<MultipartReader> reader_;
    UniqueFd package_;
    UniqueFd raw_;
};

Exchange::Step Exchange::readHead(std::string* head, std::size_t* headEnd) {
    auto idle = Clock::now() + kIdleLimit;
    for (;;) {
        const Wait w = waitFor(fd_, POLLIN, stopFd_, idle, side_);
        if (w == Wait::Stop)
            return Step::Stop;
        if (w == Wait::TimedOut)
            return Step::Done;
        const ssize_t n = ::recv(fd_, chunk_.data(), chunk_.size(), 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return Step::Done;
        if (!counted_)
            count();
        keepRaw(chunk_.data(), static_cast<std::size_t>(n));
        const std::size_t from = head->size() < 3 ? 0 : head->size() - 3;
        head->append(chunk_.data(), static_cast<std::size_t>(n));
        const std::size_t end = findHeadEnd(std::string_view(*head).substr(from));
        if (end != std::string_view::npos) {
            *headEnd = from + end;
            return Step::Go;
        }
        if (head->size() > kMaxHeadSize) {
            answer(431);
            return Step::Done;
        }
        idle = Clock::now() + kIdleLimit;
    }
}

Exchange::Step Exchange::exchange() {
    std::string bytes;
    std::size_t headEnd = 0;
    Step step = readHead(&bytes, &headEnd);
    if (step != Step::Go)
        return step;

    const AnswerPlan plan =
        planAnswer(parseRequestHead(std::string_view(bytes).substr(0, headEnd)), o_);
    record_.series = plan.series;
    record_.account = plan.account;
    if (plan.readParts) {
        store_ = true;
        reader_.emplace(plan.boundary, *this);
    }
    if (plan.closeAtOnce) {
        answer(plan.early);
        return Step::Done;
    }
    int early = plan.early; // cleared once sent
    const int final = plan.final;
    const int partWay = plan.partWay;
    const std::uint64_t bodyLength = plan.bodyLength;
    const milliseconds delay(plan.delayMs);
    if (plan.sendContinue)
        sendAnswer(continueText());

    const std::size_t already =
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() - headEnd, bodyLength));
    consumeBody(bytes.data() + headEnd, already);
    bytes.clear();

    auto earlyDue = Clock::now() + delay;
    auto idle = Clock::now() + kIdleLimit;
    const auto paceStart = Clock::now();
    // --read-rate: twenty reads a second, so the sender sees the pace and not bursts.
    const std::uint64_t rate = o_.readRateKiB * 1024;
    const std::uint64_t piece =
        rate != 0 ? std::max<std::uint64_t>(1024, rate / 20) : chunk_.size();
    for (;;) {
        if (early != 0 && Clock::now() >= earlyDue) {
            answer(early);
            early = 0;
        }
        if (partWay != 0 && bodyRead_ >= o_.answerAfter) {
            answer(partWay);
            finishBody();
            letAnswerLeave();
            return Step::Done; // closed with the rest of the body unread
        }
        if (plan.resetAt && bodyRead_ >= *plan.resetAt) {
            finishBody();
            resetConnection();
            return Step::Done;
        }
        if (bodyRead_ >= bodyLength)
            break;
        if (rate != 0) {
            const auto due = paceStart + std::chrono::microseconds(bodyRead_ * 1000000 / rate);
            if (Clock::now() < due) {
                // No socket to watch here: only the stop signal or the time.
                if (waitFor(-1, 0, stopFd_, early != 0 ? std::min(due, earlyDue) : due, side_) ==
                    Wait::Stop)
                    return Step::Stop;
                continue;
            }
        }
        const auto deadline = early != 0 ? std::min(idle, earlyDue) : idle;
        const Wait w = waitFor(fd_, POLLIN, stopFd_, deadline, side_);
        if (w == Wait::Stop)
            return Step::Stop;
        if (w == Wait::TimedOut) {
            if (Clock::now() >= idle) {
                finishBody();
                return Step::Done;
            }
            continue;
        }
        const std::uint64_t until = partWay != 0 ? o_.answerAfter : bodyLength;
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>({chunk_.size(), piece, until - bodyRead_}));
        const ssize_t n = ::recv(fd_, chunk_.data(), want, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0) {
            finishBody(); // the client gave up or was cut off
            return Step::Done;
        }
        keepRaw(chunk_.data(), static_cast<std::size_t>(n));
        consumeBody(chunk_.data(), static_cast<std::size_t>(n));
        idle = Clock::now() + kIdleLimit;
    }
    bodyComplete_ = true;
    finishBody();

    if (plan.afterBody == AfterBody::Close)
        return Step::Done;
    if (plan.afterBody == AfterBody::Silent)
        return readUntilClosed(Clock::now() + kSilentLimit, Step::Done);

    if (early != 0) {
        step = readUntilClosed(earlyDue, Step::Go);
        if (step != Step::Go)
            return step;
        answer(early);
    }
    if (final != 0) {
        step = readUntilClosed(Clock::now() + delay, Step::Go);
        if (step != Step::Go)
            return step;
        answer(final);
    }
    // Close our side first and let the client close its own, so that no unread byte turns
    // the close into a reset that could destroy the answer.
    ::shutdown(fd_, SHUT_WR);
    return readUntilClosed(Clock::now() + kLingerLimit, Step::Done);
}

bool Exchange::run() {
    const Step step = exchange();
    writeLog();
    return step != Step::Stop;
}

} // namespace

CameraServer::CameraServer(SimOptions options)
    : options_(std::move(options)), connections_(std::make_unique<Connections>()) {}

CameraServer::~CameraServer() {
    // The waiting connections first: they are logged as closed before the listener goes.
    connections_.reset();
    if (listenFd_ >= 0)
        ::close(listenFd_);
}

void CameraServer::closeListener() {
    ::close(listenFd_);
    listenFd_ = -1;
    connections_->listenFd = -1;
}

bool CameraServer::open(std::string* error) {
    if (!options_.connectionLog.empty() && !connectionLogOpen_) {
        if (!connections_->log.open(options_.connectionLog, error))
            return false;
        connectionLogOpen_ = true;
    }
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (options_.fault == Fault::Reset) {
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &kResetReceiveBuffer,
                     sizeof kResetReceiveBuffer);
    } else if (options_.readRateKiB != 0) {
        // A paced read must pace the sender: where tcp_rmem lets the buffer grow to many
        // megabytes, the kernel would take a whole package at once. One read's piece fits.
        const int paced = static_cast<int>(
            std::clamp<std::uint64_t>(options_.readRateKiB * 1024 / 20, 64 * 1024, 4 << 20));
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &paced, sizeof paced);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options_.port);
    if (::inet_pton(AF_INET, options_.listen.c_str(), &address.sin_addr) != 1) {
        *error = "not an IPv4 address: " + options_.listen;
        return false;
    }
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        *error = "cannot bind " + options_.listen + ":" + std::to_string(options_.port) + ": " +
                 std::strerror(errno);
        return false;
    }
    if (::listen(fd.get(), 16) != 0) {
        *error = std::string("listen: ") + std::strerror(errno);
        return false;
    }
    socklen_t size = sizeof address;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    listenFd_ = fd.release();
    connections_->listenFd = listenFd_;
    return true;
}

bool CameraServer::restart(int stopFd) {
    // Closing the listener refuses every connect, and resets those not yet served.
    closeListener();
    connections_->closeWaiting(true);
    std::printf("camera-sim restarting\n");
    std::fflush(stdout);
    std::optional<Clock::time_point> back;
    if (!options_.downNever)
        back = Clock::now() + std::chrono::seconds(options_.downS);
    if (waitFor(-1, 0, stopFd, back) == Wait::Stop)
        return false;
    // Back on the same port, as a camera comes back with its own.
    options_.port = port_;
    std::string error;
    if (!open(&error)) {
        std::fprintf(stderr, "camera-sim: after the restart: %s\n", error.c_str());
        failed_ = true;
        return false;
    }
    std::printf("camera-sim listening on %s:%u\n", options_.listen.c_str(), port_);
    std::fflush(stdout);
    return true;
}

int CameraServer::run(int stopFd) {
    std::optional<Clock::time_point> restartAt;
    const auto done = [&] { return options_.requests != 0 && requests_ >= options_.requests; };
    for (;;) {
        // The restart is due even with connections waiting: the camera drops them.
        const Wait wait = connections_->empty() || (restartAt && Clock::now() >= *restartAt)
                              ? waitFor(listenFd_, POLLIN, stopFd, restartAt)
                              : Wait::Ready;
        if (wait == Wait::Stop)
            return 0;
        if (wait == Wait::TimedOut) {
            restartAt.reset();
            if (!restart(stopFd))
                return failed_ ? 1 : 0;
            if (done())
                return 0;
            continue;
        }
        connections_->acceptWaiting();
        if (connections_->empty())
            continue;
        const auto [fd, number] = connections_->next();
        Exchange exchange(options_, fd, stopFd, &requests_, connections_.get());
        const bool stopped = !exchange.run();
        connections_->close(fd, number);
        if (stopped)
            return 0;
        if (options_.restartAfterS && !restartAt && exchange.acceptedUpload())
            restartAt = Clock::now() + std::chrono::seconds(*options_.restartAfterS);
        if (done() && !restartAt)
            return 0;
    }
}

} // namespace camsim
