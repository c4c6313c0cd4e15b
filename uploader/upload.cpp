#include "upload.h"

#include "packagestream.h"
#include "progress.h"
#include "request.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

// One sendfile call at most: the meter and the stall check get their turn between chunks.
constexpr std::size_t kChunkSize = 1 << 20;
// For file systems that refuse sendfile.
constexpr std::size_t kCopyBufferSize = 128 << 10;
// The longest wait for room in the socket before the loop looks at the clock again.
constexpr int kWritableWaitMs = 250;
constexpr std::size_t kAnswerSize = 1024;
constexpr int kEarlyAnswerMs = 200;
constexpr int kVgaAnswerMs = 60 * 1000;
constexpr int kHdAnswerMs = 10 * 1000;
// A camera that takes no byte for this long is not coming back.
constexpr int kSendStallSeconds = 60;

const char* const kSuccessLines[] = {
    "\nFile transfer successfully, please wait until the camera is restarting!",
    "\nThis may take several minutes ...\n",
};

using Cause = UploadDetail::Cause;

// Notes the errno of the call that just failed and passes the result on.
int systemFailure(UploadDetail& detail, int result) {
    detail.cause = Cause::System;
    detail.error = errno;
    return result;
}

class Socket {
public:
    Socket() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {}
    ~Socket() {
        if (fd_ >= 0) {
            ::shutdown(fd_, SHUT_RDWR);
            ::close(fd_);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

class Package {
public:
    ~Package() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // Result 0, or kFileUnreadable / kFileTooLarge; checked before any byte is sent.
    // limit: the first size that is too large.
    int open(const char* path, std::uint64_t limit, UploadDetail& detail) {
        // Without O_NONBLOCK a FIFO holds the open until a writer comes; regular files ignore it.
        fd_ = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0)
            return systemFailure(detail, kFileUnreadable);
        struct stat info {};
        if (::fstat(fd_, &info) != 0)
            return systemFailure(detail, kFileUnreadable);
        if (!S_ISREG(info.st_mode)) {
            detail.cause = Cause::NotARegularFile;
            detail.fileType = info.st_mode & S_IFMT;
            return kFileUnreadable;
        }
        if (static_cast<std::uint64_t>(info.st_size) >= limit)
            return kFileTooLarge;
        size_ = static_cast<std::uint32_t>(info.st_size);
        return 0;
    }
    int fd() const { return fd_; }
    std::uint32_t size() const { return size_; }

private:
    int fd_ = -1;
    std::uint32_t size_ = 0;
};

bool setTimeout(int fd, int option, long seconds, long microseconds) {
    struct timeval tv {};
    tv.tv_sec = seconds;
    tv.tv_usec = microseconds;
    return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

// The socket and its time-outs. Result 0 or kConnectFailed.
int openSocket(const Socket& socket, int receiveMs, UploadDetail& detail) {
    if (socket.fd() < 0 || !setTimeout(socket.fd(), SO_SNDTIMEO, kSendStallSeconds, 0) ||
        (receiveMs > 0 && !setTimeout(socket.fd(), SO_RCVTIMEO, 0, receiveMs * 1000L)))
        return systemFailure(detail, kConnectFailed);
    return 0;
}

// Result 0 or kConnectFailed.
int connectTo(int fd, unsigned int port, const char* ipAddr, UploadDetail& detail) {
    const in_addr_t address = ::inet_addr(ipAddr);
    if (address == INADDR_NONE) {
        detail.cause = Cause::NotAnAddress;
        return kConnectFailed;
    }
    struct sockaddr_in peer {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(port & 0xFFFF));
    peer.sin_addr.s_addr = address;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0)
        return systemFailure(detail, kConnectFailed);
    return 0;
}

// Result 0 or kConnectFailed, with the send's errno in the detail.
int sendAll(int fd, const char* data, std::size_t length, UploadDetail& detail) {
    while (length > 0) {
        const ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return systemFailure(detail, kConnectFailed);
        data += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return 0;
}

int sendAll(int fd, const std::string& text, UploadDetail& detail) {
    return sendAll(fd, text.data(), text.size(), detail);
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

// Sends the package from its descriptor. Result 0, kConnectFailed or kFileUnreadable.
int sendPackage(int socket, const Package& package, UploadDetail& detail, ProgressLines* lines) {
    // With -G standard error carries the lines; the terminal meter would garble them.
    ProgressMeter meter(package.size(), lines ? nullptr : progressTerminal(), lines);
    return streamPackage(socket, package.fd(), package.size(), meter, detail, ::sendfile);
}

enum class AnswerState { Received, Closed, TimedOut, Failed };

struct Answer {
    AnswerState state = AnswerState::TimedOut;
    std::string bytes;
    int error = 0; // errno, for Failed
};

// Reads the camera's answer until its status line is in, the peer closes, the buffer is
// full or the time is up. single: stop after the first read, as the early look does.
Answer readAnswer(int fd, int timeoutMs, bool single = false) {
    Answer answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[kAnswerSize];
    while (answer.bytes.size() < kAnswerSize) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            break;
        struct pollfd waiter {
            fd, POLLIN, 0
        };
        const int ready = ::poll(&waiter, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        const ssize_t got = ::recv(fd, buf, kAnswerSize - answer.bytes.size(), MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got < 0) {
            answer.error = errno;
            answer.state = answer.bytes.empty() ? AnswerState::Failed : AnswerState::Received;
            return answer;
        }
        if (got == 0) {
            answer.state = answer.bytes.empty() ? AnswerState::Closed : AnswerState::Received;
            return answer;
        }
        answer.bytes.append(buf, static_cast<std::size_t>(got));
        if (single || hasStatusLine(answer.bytes))
            break;
    }
    answer.state = answer.bytes.empty() ? AnswerState::TimedOut : AnswerState::Received;
    return answer;
}

// What the connection still holds, without waiting. Linux keeps the bytes that came before a
// reset readable, ahead of the reset's error.
std::string heldAnswer(int fd) {
    std::string bytes;
    char buf[kAnswerSize];
    while (bytes.size() < kAnswerSize) {
        const ssize_t got = ::recv(fd, buf, kAnswerSize - bytes.size(), MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        bytes.append(buf, static_cast<std::size_t>(got));
    }
    return bytes;
}

} // namespace

int rejection(const std::string& bytes, UploadDetail& detail) {
    int verdict = 0;
    switch (judgeAnswer(bytes)) {
    case AnswerVerdict::Unauthorized:
        verdict = kUnauthorized;
        break;
    case AnswerVerdict::Refused:
        verdict = kRefused;
        break;
    case AnswerVerdict::Accepted:
        return 0;
    }
    detail.cause = Cause::Answer;
    detail.answer = bytes.substr(0, bytes.find_first_of("\r\n"));
    return verdict;
}

namespace {

// A send failed: a camera that has answered and closed explains why better than the failure.
int sendFailure(int fd, UploadDetail& detail) {
    const int verdict = rejection(heldAnswer(fd), detail);
    return verdict != 0 ? verdict : kConnectFailed;
}

void printSuccess() {
    for (const char* line : kSuccessLines) {
        std::puts(line);
        std::fflush(stdout);
    }
}

} // namespace

int streamPackage(int socket, int file, std::uint32_t size, ProgressMeter& meter,
                  UploadDetail& detail, SendFileCall sendFile) {
    const NonBlocking nonBlocking(socket);
    if (!nonBlocking.ok())
        return systemFailure(detail, kConnectFailed);
    const BrokenPipeShield shield;
    std::vector<char> copy; // only once sendfile has refused the file
    std::size_t copied = 0;
    std::size_t copySent = 0;
    off_t offset = 0;
    std::uint32_t cbLeftToSend = size;
    auto lastAccepted = std::chrono::steady_clock::now();
    while (cbLeftToSend != 0) {
        ssize_t accepted = 0;
        if (copy.empty()) {
            accepted =
                sendFile(socket, file, &offset, std::min<std::size_t>(cbLeftToSend, kChunkSize));
            if (accepted < 0 && (errno == EINVAL || errno == ENOSYS)) {
                copy.resize(kCopyBufferSize);
                continue;
            }
        } else {
            if (copySent == copied) {
                const ssize_t got = ::pread(
                    file, copy.data(), std::min<std::size_t>(cbLeftToSend, copy.size()), offset);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0)
                    return systemFailure(detail, kFileUnreadable);
                copied = static_cast<std::size_t>(got);
                copySent = 0;
            }
            accepted = copied == 0 ? 0
                                   : ::send(socket, copy.data() + copySent, copied - copySent,
                                            MSG_NOSIGNAL | MSG_MORE);
            if (accepted > 0) {
                copySent += static_cast<std::size_t>(accepted);
                offset += accepted;
            }
        }
        if (accepted == 0) {
            // The file is shorter now than when it was measured.
            detail.cause = Cause::FileEnded;
            return kFileUnreadable;
        }
        std::uint64_t taken = 0;
        if (accepted > 0) {
            taken = static_cast<std::uint64_t>(accepted);
            cbLeftToSend -= static_cast<std::uint32_t>(accepted);
            lastAccepted = std::chrono::steady_clock::now();
        } else if (errno == EINTR) {
            continue;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return systemFailure(detail, errno == EIO ? kFileUnreadable : kConnectFailed);
        } else if (std::chrono::steady_clock::now() - lastAccepted >=
                   std::chrono::seconds(kSendStallSeconds)) {
            errno = ETIMEDOUT;
            return systemFailure(detail, kConnectFailed);
        } else {
            struct pollfd waiter {
                socket, POLLOUT, 0
            };
            ::poll(&waiter, 1, kWritableWaitMs);
        }
        // Also on the turns without bytes: a slow camera frees room in bursts seconds apart.
        meter.add(taken);
    }
    return 0;
}

int winbondWebUpd(unsigned int port, const char* ipAddr, const char* fPath, const char* user,
                  const char* pwd, UploadDetail* detailOut, ProgressLines* lines) {
    UploadDetail unused;
    UploadDetail& detail = detailOut ? *detailOut : unused;
    Socket socket;
    if (const int failed = openSocket(socket, 0, detail))
        return failed;
    if (const int failed = connectTo(socket.fd(), port, ipAddr, detail))
        return failed;
    Package package;
    if (const int opened = package.open(fPath, kMaxPackageSize, detail))
        return opened;

    if (sendAll(socket.fd(), vga::preFileData(user, pwd, package.size()), detail))
        return sendFailure(socket.fd(), detail);
    const int sent = sendPackage(socket.fd(), package, detail, lines);
    if (sent == kConnectFailed)
        return sendFailure(socket.fd(), detail);
    if (sent != 0)
        return sent;
    if (sendAll(socket.fd(), vga::postFileData, detail))
        return sendFailure(socket.fd(), detail);
    if (lines)
        lines->waiting();

    const Answer answer = readAnswer(socket.fd(), kVgaAnswerMs);
    if (answer.state == AnswerState::Failed) {
        detail.cause = Cause::System;
        detail.error = answer.error;
        return kConnectFailed;
    }
    if (answer.state == AnswerState::TimedOut)
        return kNoAnswer;
    if (const int verdict = rejection(answer.bytes, detail))
        return verdict;
    printSuccess();
    return static_cast<int>(answer.bytes.size());
}

int hisiliconFwUpd(int port, const char* ipAddr, const char* fPath, const char* user,
                   const char* pwd, UploadDetail* detailOut, ProgressLines* lines) {
    UploadDetail unused;
    UploadDetail& detail = detailOut ? *detailOut : unused;
    Socket socket;
    if (const int failed = openSocket(socket, kEarlyAnswerMs, detail))
        return failed;
    if (const int failed = connectTo(socket.fd(), static_cast<unsigned int>(port), ipAddr, detail))
        return failed;
    // Content-Length is a signed 32-bit number, the part header and the delimiter included.
    const std::uint64_t framing = hd::content(hd::baseName(fPath)).size() + hd::postFileData.size();
    Package package;
    if (const int opened = package.open(fPath, kMaxPackageSize - framing, detail))
        return opened;

    if (sendAll(socket.fd(), hd::preFileData(ipAddr, port, fPath, user, pwd, package.size()),
                detail))
        return sendFailure(socket.fd(), detail);
    // The camera turns a wrong account away as soon as the head is in.
    if (const int verdict = rejection(readAnswer(socket.fd(), kEarlyAnswerMs, true).bytes, detail))
        return verdict;
    const int sent = sendPackage(socket.fd(), package, detail, lines);
    if (sent == kConnectFailed)
        return sendFailure(socket.fd(), detail);
    if (sent != 0)
        return sent;
    if (sendAll(socket.fd(), hd::postFileData, detail))
        return sendFailure(socket.fd(), detail);
    if (lines)
        lines->waiting();

    // No answer, or a closed connection, still counts: the camera may already be flashing.
    if (const int verdict = rejection(readAnswer(socket.fd(), kHdAnswerMs).bytes, detail))
        return verdict;
    printSuccess();
    return static_cast<int>(hd::postFileData.size());
}
