#include "packagestream.h"

#include "progress.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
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

int streamPackage(int socket, int file, std::uint32_t size, ProgressMeter& meter,
                  UploadDetail& detail, const StreamCalls& calls, std::chrono::milliseconds stall) {
    const NonBlocking nonBlocking(socket);
    if (!nonBlocking.ok())
        return systemFailure(detail, kConnectFailed);
    const BrokenPipeShield shield;
    bool copying = false; // once sendfile has refused the file
    off_t offset = 0;
    auto lastAccepted = std::chrono::steady_clock::now();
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
            detail.cause = Cause::FileEnded;
            return kFileUnreadable;
        }
        std::uint64_t taken = 0;
        if (accepted > 0) {
            taken = static_cast<std::uint64_t>(accepted);
            lastAccepted = std::chrono::steady_clock::now();
        } else if (errno == EINTR) {
            continue;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return systemFailure(detail, errno == EIO ? kFileUnreadable : kConnectFailed);
        } else if (std::chrono::steady_clock::now() - lastAccepted >= stall) {
            errno = ETIMEDOUT;
            return systemFailure(detail, kConnectFailed);
        } else {
            pollfd waiter{socket, POLLOUT, 0};
            ::poll(&waiter, 1, kWritableWaitMs);
        }
        // Also on the turns without bytes: a slow camera frees room in bursts seconds apart.
        meter.add(taken);
    }
    return 0;
}
