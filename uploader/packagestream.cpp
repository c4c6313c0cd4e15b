#include "packagestream.h"

#include "progress.h"
#include "request.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// One call at most: the meter and the stall check get their turn between chunks.
constexpr std::size_t kChunkSize = 1 << 20;
constexpr std::size_t kCopyBufferSize = 128 << 10;
// The longest wait for room in the socket before the loop looks at the clock again.
constexpr int kWritableWaitMs = 250;
// How often the loop looks again whether the camera has taken the rest; no event tells it.
constexpr int kDrainTurnMs = 50;

using Cause = UploadDetail::Cause;

// Non-blocking while the package goes out, so that a slow camera never holds a call for long.
class NonBlocking {
public:
    explicit NonBlocking(int fd) : fd_(fd), flags_(::fcntl(fd, F_GETFL)) {
        ok_ = flags_ >= 0 && ::fcntl(fd, F_SETFL, flags_ | O_NONBLOCK) == 0;
    }
    ~NonBlocking() {
        if (ok_)
            ::fcntl(fd_, F_SETFL, flags_);
    }
    NonBlocking(const NonBlocking&) = delete;
    NonBlocking& operator=(const NonBlocking&) = delete;
    bool ok() const { return ok_; }

private:
    int fd_;
    int flags_;
    bool ok_ = false;
};

// sendfile has no MSG_NOSIGNAL: a closed connection must fail the call, not end the process.
class BrokenPipeShield {
public:
    BrokenPipeShield() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        wasPending_ = pending();
        blocked_ = ::pthread_sigmask(SIG_BLOCK, &pipe_, &previous_) == 0;
    }
    ~BrokenPipeShield() {
        if (!blocked_)
            return;
        // Take back only the signal that the package's own sends raised.
        if (!wasPending_ && pending()) {
            const timespec noWait{0, 0};
            ::sigtimedwait(&pipe_, nullptr, &noWait);
        }
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    BrokenPipeShield(const BrokenPipeShield&) = delete;
    BrokenPipeShield& operator=(const BrokenPipeShield&) = delete;

private:
    static bool pending() {
        sigset_t set;
        return ::sigpending(&set) == 0 && sigismember(&set, SIGPIPE) == 1;
    }
    sigset_t pipe_;
    sigset_t previous_;
    bool wasPending_ = false;
    bool blocked_ = false;
};

} // namespace

ssize_t copyToSocket(int socket, int file, off_t* offset, std::size_t count) {
    static thread_local std::vector<char> buffer(kCopyBufferSize);
    ssize_t got;
    do
        got = ::pread(file, buffer.data(), std::min(count, buffer.size()), *offset);
    while (got < 0 && errno == EINTR);
    if (got <= 0)
        return got;
    // What the socket does not take now is read again on the next call, as sendfile does.
    const ssize_t taken =
        ::send(socket, buffer.data(), static_cast<std::size_t>(got), MSG_NOSIGNAL | MSG_MORE);
    if (taken > 0)
        *offset += taken;
    return taken;
}

ssize_t sendBytes(int socket, const char* data, std::size_t length) {
    return ::send(socket, data, length, MSG_NOSIGNAL);
}

bool unacknowledged(int socket, std::uint64_t* queued) {
    int bytes = 0;
    if (::ioctl(socket, SIOCOUTQ, &bytes) != 0)
        return false;
    *queued = bytes > 0 ? static_cast<std::uint64_t>(bytes) : 0;
    return true;
}

const StreamCalls kSystemCalls{};

namespace {

// What the phases share: the bytes the camera has taken, the stall bound, the meter, and the
// camera's answer, looked at on every turn.
class Tracker {
public:
    Tracker(int socket, std::uint32_t size, std::size_t tail, ProgressMeter& meter,
            UploadDetail& detail, const StreamCalls& calls, std::chrono::milliseconds stall)
        : socket_(socket), size_(size), whole_(std::uint64_t{size} + tail), meter_(meter),
          detail_(detail), calls_(calls), stall_(stall),
          lastTaken_(std::chrono::steady_clock::now()) {}

    // Bytes handed to the socket so far, of the package and the tail.
    std::uint64_t written = 0;

    // Whether the poll of a waiting turn should wake for the camera's answer too.
    bool listening() const { return !peerClosed_ && !answered_ && peeked_ == 0; }
    bool allTaken() const { return taken_ >= whole_; }

    // One turn: what the camera has taken, the meter, the answer, the stall bound. Result 0 to
    // go on, or the result that ends the send.
    int turn() {
        std::uint64_t queued = 0;
        if (!calls_.queued(socket_, &queued)) {
            // Without the socket's count, what was sent stands for what was taken.
            if (detail_.queueError == 0)
                detail_.queueError = errno != 0 ? errno : EINVAL;
            queued = 0;
        }
        // The head's own unacknowledged bytes come first, so they are no package byte taken.
        const std::uint64_t now = written > queued ? written - queued : 0;
        if (now > taken_) {
            taken_ = now;
            lastTaken_ = std::chrono::steady_clock::now();
        }
        // Before the meter's last line, which may wait for room.
        if (allTaken() && !sentNoted_) {
            detail_.requestSent = std::chrono::steady_clock::now();
            sentNoted_ = true;
        }
        // Once all is taken, the answer phase reads the answer, as it always has.
        if (!allTaken()) {
            if (const int verdict = lookAtAnswer())
                return verdict;
            if (std::chrono::steady_clock::now() - lastTaken_ >= stall_)
                return lost(ETIMEDOUT);
        }
        // Also on the turns without bytes: held lines go out, and a slow camera takes bytes
        // while the socket has no room for more.
        // The meter's total waits for the tail as well: its last line may wait for room, and the
        // camera has the request before that line, not once that wait is over.
        const std::uint64_t package =
            taken_ >= size_ && !allTaken() ? shown_ : std::min<std::uint64_t>(taken_, size_);
        meter_.add(package - shown_);
        shown_ = package;
        return 0;
    }

    // The connection failed with `error` while part of the request was untaken.
    int lost(int error) {
        if (answered_) {
            detail_.cause = UploadDetail::Cause::AnsweredEarly;
            detail_.answer = answerLine_;
            return kConnectFailed;
        }
        errno = error;
        return systemFailure(detail_, kConnectFailed);
    }

    // A failed call of a phase: EAGAIN waits for room (and for the camera's answer).
    int failedCall(int error, short events) {
        if (error == EINTR)
            return 0;
        if (error != EAGAIN && error != EWOULDBLOCK) {
            errno = error;
            return systemFailure(detail_, error == EIO ? kFileUnreadable : kConnectFailed);
        }
        pollfd waiter{socket_, static_cast<short>(events | (listening() ? POLLIN : 0)), 0};
        ::poll(&waiter, 1, kWritableWaitMs);
        return 0;
    }

private:
    // A refusal is judged at once; any other answer before the whole request is taken only
    // noted: the package is the camera's once it has taken all of it, not once it says 200.
    int lookAtAnswer() {
        if (peerClosed_ || answered_)
            return 0;
        char buf[1024];
        const ssize_t got = ::recv(socket_, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
        if (got == 0) {
            peerClosed_ = true; // it may still read what it has
            return 0;
        }
        if (got < 0)
            return 0;
        peeked_ = static_cast<std::size_t>(got);
        const std::string bytes(buf, peeked_);
        if (!hasStatusLine(bytes) && peeked_ < sizeof buf)
            return 0;
        if (const int verdict = rejection(bytes, detail_))
            return verdict;
        answered_ = true;
        answerLine_ = bytes.substr(0, bytes.find_first_of("\r\n"));
        return 0;
    }

    int socket_;
    std::uint32_t size_;
    std::uint64_t whole_;
    ProgressMeter& meter_;
    UploadDetail& detail_;
    const StreamCalls& calls_;
    std::chrono::milliseconds stall_;
    std::uint64_t taken_ = 0; // of the package and the tail, what the camera has acknowledged
    std::uint64_t shown_ = 0; // package bytes handed to the meter
    std::chrono::steady_clock::time_point lastTaken_;
    bool peerClosed_ = false; // the camera has closed its side
    bool answered_ = false;   // it has answered, not with a refusal
    std::size_t peeked_ = 0;  // answer bytes seen so far
    bool sentNoted_ = false;
    std::string answerLine_;
};

// The package, by sendfile or, once sendfile refuses the file, by the copy.
int sendPackage(int socket, int file, std::uint32_t size, const StreamCalls& calls,
                Tracker& tracker, UploadDetail& detail) {
    bool copying = false;
    off_t offset = 0; // package bytes the socket took
    while (static_cast<std::uint64_t>(offset) < size) {
        const std::size_t count = std::min<std::size_t>(size - offset, kChunkSize);
        const ssize_t accepted = copying ? calls.copy(socket, file, &offset, count)
                                         : calls.sendFile(socket, file, &offset, count);
        if (accepted < 0 && !copying && (errno == EINVAL || errno == ENOSYS)) {
            copying = true;
            continue;
        }
        if (accepted == 0) {
            // The file is shorter now than when it was measured.
            detail.cause = UploadDetail::Cause::FileEnded;
            return kFileUnreadable;
        }
        if (accepted < 0) {
            if (const int failed = tracker.failedCall(errno, POLLOUT))
                return failed;
        }
        tracker.written = static_cast<std::uint64_t>(offset);
        if (const int ended = tracker.turn())
            return ended;
    }
    return 0;
}

// The closing delimiter, through the same calls and the same bound.
int sendTail(int socket, std::string_view tail, const StreamCalls& calls, Tracker& tracker) {
    const std::uint64_t before = tracker.written;
    std::size_t sent = 0;
    while (sent < tail.size()) {
        const ssize_t accepted = calls.send(socket, tail.data() + sent, tail.size() - sent);
        if (accepted > 0)
            sent += static_cast<std::size_t>(accepted);
        else if (const int failed = tracker.failedCall(accepted < 0 ? errno : EPIPE, POLLOUT))
            return failed;
        tracker.written = before + sent;
        if (const int ended = tracker.turn())
            return ended;
    }
    return 0;
}

// All is in the socket: wait for the camera to take it.
int waitUntilTaken(int socket, Tracker& tracker) {
    for (;;) {
        if (const int ended = tracker.turn())
            return ended;
        if (tracker.allTaken())
            return 0;
        // No event tells that the camera has taken the rest: look again every turn.
        pollfd waiter{socket, static_cast<short>(tracker.listening() ? POLLIN : 0), 0};
        if (::poll(&waiter, 1, kDrainTurnMs) > 0 && (waiter.revents & (POLLERR | POLLHUP))) {
            // Gone with part of the request untaken.
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length);
            return tracker.lost(error != 0 ? error : EPIPE);
        }
    }
}

} // namespace

int streamPackage(int socket, int file, std::uint32_t size, std::string_view tail,
                  ProgressMeter& meter, UploadDetail& detail, const StreamCalls& calls,
                  std::chrono::milliseconds stall) {
    const NonBlocking nonBlocking(socket);
    if (!nonBlocking.ok())
        return systemFailure(detail, kConnectFailed);
    const BrokenPipeShield shield;
    Tracker tracker(socket, size, tail.size(), meter, detail, calls, stall);
    if (const int failed = sendPackage(socket, file, size, calls, tracker, detail))
        return failed;
    if (const int failed = sendTail(socket, tail, calls, tracker))
        return failed;
    return waitUntilTaken(socket, tracker);
}
