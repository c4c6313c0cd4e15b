#include "upload.h"

#include "progress.h"
#include "request.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr std::size_t kPieceSize = 2048;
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
    int open(const char* path, std::uint64_t limit = kMaxPackageSize) {
        fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd_ < 0)
            return kFileUnreadable;
        struct stat info {};
        if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode))
            return kFileUnreadable;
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

bool connectTo(int fd, unsigned int port, const char* ipAddr) {
    const in_addr_t address = ::inet_addr(ipAddr);
    if (address == INADDR_NONE)
        return false;
    struct sockaddr_in peer {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(port & 0xFFFF));
    peer.sin_addr.s_addr = address;
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
}

bool sendAll(int fd, const char* data, std::size_t length, ProgressMeter* meter = nullptr,
             int flags = 0) {
    while (length > 0) {
        const ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL | flags);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        length -= static_cast<std::size_t>(sent);
        if (meter)
            meter->add(static_cast<std::uint64_t>(sent));
    }
    return true;
}

bool sendAll(int fd, const std::string& text) {
    return sendAll(fd, text.data(), text.size());
}

// Streams the package through one piece-sized buffer. Result 0, kConnectFailed or
// kFileUnreadable.
int sendPackage(int socket, const Package& package) {
    ProgressMeter meter(package.size(), progressTerminal());
    char buffer[kPieceSize];
    std::uint32_t cbLeftToSend = package.size();
    while (cbLeftToSend != 0) {
        const std::size_t want = cbLeftToSend < kPieceSize ? cbLeftToSend : kPieceSize;
        const ssize_t got = ::read(package.fd(), buffer, want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return kFileUnreadable;
        // More follows: let the kernel fill whole segments instead of one per piece.
        if (!sendAll(socket, buffer, static_cast<std::size_t>(got), &meter, MSG_MORE))
            return kConnectFailed;
        cbLeftToSend -= static_cast<std::uint32_t>(got);
    }
    return 0;
}

enum class AnswerState { Received, Closed, TimedOut, Failed };

struct Answer {
    AnswerState state = AnswerState::TimedOut;
    std::string bytes;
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

// A negative result for an answer that rejects the upload, else 0.
int rejection(const std::string& bytes) {
    switch (judgeAnswer(bytes)) {
    case AnswerVerdict::Unauthorized:
        return kUnauthorized;
    case AnswerVerdict::Refused:
        return kRefused;
    case AnswerVerdict::Accepted:
        break;
    }
    return 0;
}

// A send failed: a camera that has answered and closed explains why better than the failure.
int sendFailure(int fd) {
    const int verdict = rejection(readAnswer(fd, 1).bytes);
    return verdict != 0 ? verdict : kConnectFailed;
}

void printSuccess() {
    for (const char* line : kSuccessLines) {
        std::puts(line);
        std::fflush(stdout);
    }
}

} // namespace

int winbondWebUpd(unsigned int port, const char* ipAddr, const char* fPath, const char* user,
                  const char* pwd) {
    Socket socket;
    if (socket.fd() < 0 || !setTimeout(socket.fd(), SO_SNDTIMEO, kSendStallSeconds, 0))
        return kConnectFailed;
    if (!connectTo(socket.fd(), port, ipAddr))
        return kConnectFailed;
    Package package;
    if (const int opened = package.open(fPath))
        return opened;

    if (!sendAll(socket.fd(), vga::preFileData(user, pwd, package.size())))
        return sendFailure(socket.fd());
    const int sent = sendPackage(socket.fd(), package);
    if (sent == kConnectFailed)
        return sendFailure(socket.fd());
    if (sent != 0)
        return sent;
    if (!sendAll(socket.fd(), vga::postFileData))
        return sendFailure(socket.fd());

    const Answer answer = readAnswer(socket.fd(), kVgaAnswerMs);
    if (answer.state == AnswerState::Failed)
        return kConnectFailed;
    if (answer.state == AnswerState::TimedOut)
        return kNoAnswer;
    if (const int verdict = rejection(answer.bytes))
        return verdict;
    printSuccess();
    return static_cast<int>(answer.bytes.size());
}

int hisiliconFwUpd(int port, const char* ipAddr, const char* fPath, const char* user,
                   const char* pwd) {
    Socket socket;
    if (socket.fd() < 0 || !setTimeout(socket.fd(), SO_RCVTIMEO, 0, kEarlyAnswerMs * 1000) ||
        !setTimeout(socket.fd(), SO_SNDTIMEO, kSendStallSeconds, 0))
        return kConnectFailed;
    if (!connectTo(socket.fd(), static_cast<unsigned int>(port), ipAddr))
        return kConnectFailed;
    // Content-Length is a signed 32-bit number, the part header and the delimiter included.
    const std::uint64_t framing = hd::content(hd::baseName(fPath)).size() + hd::postFileData.size();
    Package package;
    if (const int opened = package.open(fPath, kMaxPackageSize - framing))
        return opened;

    if (!sendAll(socket.fd(), hd::preFileData(ipAddr, port, fPath, user, pwd, package.size())))
        return sendFailure(socket.fd());
    // The camera turns a wrong account away as soon as the head is in.
    if (const int verdict = rejection(readAnswer(socket.fd(), kEarlyAnswerMs, true).bytes))
        return verdict;
    const int sent = sendPackage(socket.fd(), package);
    if (sent == kConnectFailed)
        return sendFailure(socket.fd());
    if (sent != 0)
        return sent;
    if (!sendAll(socket.fd(), hd::postFileData))
        return sendFailure(socket.fd());

    // No answer, or a closed connection, still counts: the camera may already be flashing.
    if (const int verdict = rejection(readAnswer(socket.fd(), kHdAnswerMs).bytes))
        return verdict;
    printSuccess();
    return static_cast<int>(hd::postFileData.size());
}
