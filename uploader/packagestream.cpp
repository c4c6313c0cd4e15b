#include "packagestream.h"

#include "progress.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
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

int systemFailure(UploadDetail& detail, int result) {
    detail.cause = Cause::System;
    detail.error = errno;
    return result;
}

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

const StreamCalls kSystemCalls{::sendfile, copyToSocket};

std::uint64_t unacknowledged(int socket) {
    int queued = 0;
    return ::ioctl(socket, SIOCOUTQ, &queued) == 0 && queued > 0
               ? static_cast<std::uint64_t>(queued)
               : 0;
}

int streamPackage(int socket, int file, std::uint32_t size, std::string_view tail,
                  ProgressMeter& meter, UploadDetail& detail, const StreamCalls& calls,
                  std::chrono::milliseconds stall) {
    const NonBlocking nonBlocking(socket);
    if (!nonBlocking.ok())
        return systemFailure(detail, kConnectFailed);
    const BrokenPipeShield shield;
    bool copying = false; // once sendfile has refused the file
    off_t offset = 0;     // package bytes the socket took
    std::size_t tailSent = 0;
    bool peerClosed = false; // the camera has closed its side; it may still read
    std::uint64_t taken = 0; // of the package and the tail, what the camera has acknowledged
    std::uint64_t shown = 0; // package bytes handed to the meter
    auto lastTaken = std::chrono::steady_clock::now();
    for (;;) {
        ssize_t accepted = 0;
        bool finished = false;
        if (static_cast<std::uint64_t>(offset) < size) {
            const std::size_t count = std::min<std::size_t>(size - offset, kChunkSize);
            accepted = copying ? calls.copy(socket, file, &offset, count)
                               : calls.sendFile(socket, file, &offset, count);
            if (accepted < 0 && !copying && (errno == EINVAL || errno == ENOSYS)) {
                copying = true;
                continue;
            }
            if (accepted == 0) {
                // The file is shorter now than when it was measured.
                detail.cause = Cause::FileEnded;
                return kFileUnreadable;
            }
        } else if (tailSent < tail.size()) {
            accepted = ::send(socket, tail.data() + tailSent, tail.size() - tailSent, MSG_NOSIGNAL);
            if (accepted > 0)
                tailSent += static_cast<std::size_t>(accepted);
        } else if (unacknowledged(socket) == 0) {
            finished = true;
        } else {
            // All is in the socket: wait for the camera to take it, or to speak.
            pollfd waiter{socket, static_cast<short>(peerClosed ? 0 : POLLIN), 0};
            if (::poll(&waiter, 1, kDrainTurnMs) > 0) {
                if (waiter.revents & (POLLERR | POLLHUP)) {
                    // Gone with part of the request untaken.
                    int error = 0;
                    socklen_t length = sizeof error;
                    ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length);
                    errno = error != 0 ? error : EPIPE;
                    return systemFailure(detail, kConnectFailed);
                }
                char byte;
                const ssize_t peeked = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
                if (peeked > 0)
                    finished = true; // its answer decides
                else if (peeked == 0)
                    peerClosed = true; // it may still read what it has
            }
        }
        if (accepted < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return systemFailure(detail, errno == EIO ? kFileUnreadable : kConnectFailed);
            pollfd waiter{socket, POLLOUT, 0};
            ::poll(&waiter, 1, kWritableWaitMs);
        }
        // The head's own unacknowledged bytes come first, so they are no package byte taken.
        const std::uint64_t written = static_cast<std::uint64_t>(offset) + tailSent;
        const std::uint64_t queued = unacknowledged(socket);
        const std::uint64_t now = written > queued ? written - queued : 0;
        if (now > taken) {
            taken = now;
            lastTaken = std::chrono::steady_clock::now();
        } else if (!finished && std::chrono::steady_clock::now() - lastTaken >= stall) {
            errno = ETIMEDOUT;
            return systemFailure(detail, kConnectFailed);
        }
        // Also on the turns without bytes: held lines go out, and a slow camera takes bytes
        // while the socket has no room for more.
        const std::uint64_t package = std::min<std::uint64_t>(taken, size);
        meter.add(package - shown);
        shown = package;
        if (finished)
            return 0;
    }
}
