/*
 * Runs a whole package upload over one IPv4 TCP connection, for two series of cameras that differ
 * in their request text and in how a missing answer is judged. Both entry points open a socket,
 * connect, open the package, send everything through sendRequest and then read the answer. The
 * package is opened before the head is built, because the head carries its length. Helpers return
 * 0 to go on or a result code that ends the upload, and most reasons for a failure travel back in
 * the shared UploadDetail. Socket and Package release their descriptors on every return path.
 */
#include "upload.h"

#include "messages.h"
#include "packagestream.h"
#include "progress.h"
#include "request.h"

#include <algorithm>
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

constexpr std::size_t kAnswerSize = 1024;

using Cause = UploadDetail::Cause;

// Owns the connection's descriptor. Copying is ruled out because each copy would close the same
// number, which might by then belong to another open file. A failed socket call leaves fd_
// negative, and openSocket, called right after construction, reports it.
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

// Owns the open file; size() means something only after open has returned 0. Call open once per
// object, since a second call would replace fd_ without closing the first descriptor.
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
        // Has to come before the narrowing below: a file of 4 GiB and 10 bytes would otherwise
        // count as 10 bytes.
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

// Splits the time because tv_usec must stay below one million: 1500 ms becomes 1 s and 500000 us.
bool setTimeout(int fd, int option, std::chrono::milliseconds time) {
    struct timeval tv {};
    tv.tv_sec = static_cast<time_t>(time.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>(time.count() % 1000 * 1000);
    return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

// The socket and its time-outs. Result 0 or kConnectFailed.
int openSocket(const Socket& socket, std::chrono::milliseconds receive,
               std::chrono::milliseconds stall, UploadDetail& detail) {
    // The send time-out bounds the blocking sends of the head; streamPackage makes the socket
    // non-blocking and keeps its own stall bound. A receive time of 0, as winbondWebUpd passes,
    // leaves SO_RCVTIMEO unset.
    if (socket.fd() < 0 || !setTimeout(socket.fd(), SO_SNDTIMEO, stall) ||
        (receive.count() > 0 && !setTimeout(socket.fd(), SO_RCVTIMEO, receive)))
        return systemFailure(detail, kConnectFailed);
    return 0;
}

// Result 0 or kConnectFailed.
int connectTo(int fd, unsigned int port, const char* ipAddr, const UploadTimes& times,
              UploadDetail& detail) {
    const in_addr_t address = ::inet_addr(ipAddr);
    if (address == INADDR_NONE) {
        detail.cause = Cause::NotAnAddress;
        return kConnectFailed;
    }
    struct sockaddr_in peer {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(port & 0xFFFF));
    peer.sin_addr.s_addr = address;
    const int error = times.connectCall(fd, peer, times.connect);
    if (error == ETIMEDOUT) {
        // Dropped SYNs: the system would say only that the connect is still in progress.
        detail.cause = Cause::ConnectTimedOut;
        detail.waited = times.connect;
        return kConnectFailed;
    }
    if (error != 0) {
        // connectCall hands its error back as a value, while systemFailure works from errno.
        errno = error;
        return systemFailure(detail, kConnectFailed);
    }
    return 0;
}

// Result 0 or kConnectFailed, with the send's errno in the detail.
int sendAll(int fd, const char* data, std::size_t length, UploadDetail& detail) {
    // One send may take only part of the data, so the pointer and the length move on by what was
    // taken. When SO_SNDTIMEO runs out with nothing taken, send fails with EAGAIN and the loop
    // ends as a failure; a send that takes something gives the next one the full time again.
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

// Closed, TimedOut and Failed are used only when no byte came. With any bytes in hand the state is
// Received, whatever ended the reading, so that they get judged.
enum class AnswerState { Received, Closed, TimedOut, Failed };

struct Answer {
    AnswerState state = AnswerState::TimedOut;
    std::string bytes;
    int error = 0; // errno, for Failed
};

// Reads the camera's answer until its status line is in, the peer closes, the buffer is
// full or the time is up. single: stop after the first read, as the early look does.
Answer readAnswer(int fd, std::chrono::milliseconds wait, bool single = false) {
    Answer answer;
    // Fixed once before the loop, so a camera that sends its answer byte by byte cannot stretch
    // the wait.
    const auto deadline = std::chrono::steady_clock::now() + wait;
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
        // Does not block even if the data that poll announced is gone again; EAGAIN then leads
        // back to poll with the time that is left. The size passed keeps the whole answer within
        // kAnswerSize.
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
    // Reached when the line is complete, the buffer is full, the time is up or poll has failed;
    // without bytes, the last two both count as TimedOut.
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

// Leaves the detail untouched and returns 0 when the answer is no refusal. Empty bytes fall under
// that, so callers can pass whatever they read, silence included.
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

// Returns 0 or an errno value. The socket is non-blocking only during the connect, so that poll
// can bound the wait; the old flags are put back afterwards because sendAll counts on blocking
// sends.
int connectWithin(int socket, const sockaddr_in& peer, std::chrono::milliseconds bound) {
    const int flags = ::fcntl(socket, F_GETFL);
    if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0)
        return errno;
    int result = 0;
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0)
        result = errno;
    // An interrupted connect goes on in the background, so EINTR is waited out like EINPROGRESS
    // instead of calling connect again.
    if (result == EINPROGRESS || result == EINTR) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            // Rounded up, so that 0.4 ms left still waits for 1 ms; rounded down it would be 0 and
            // end the wait before the deadline.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) {
                result = ETIMEDOUT;
                break;
            }
            pollfd waiter{socket, POLLOUT, 0};
            const int ready = ::poll(&waiter, 1, static_cast<int>(left));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0) {
                result = errno;
                break;
            }
            if (ready == 0)
                continue; // the deadline decides
            // Writable says only that the attempt is over. SO_ERROR tells how it ended and
            // replaces the EINPROGRESS in result, with 0 for a connection that stands.
            socklen_t size = sizeof result;
            if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &result, &size) != 0)
                result = errno;
            break;
        }
    }
    ::fcntl(socket, F_SETFL, flags);
    return result;
}

namespace {

// A send failed: a camera that has answered and closed explains why better than the failure.
int sendFailure(int fd, UploadDetail& detail) {
    const std::string held = heldAnswer(fd);
    if (const int verdict = rejection(held, detail))
        return verdict;
    // Only a complete status line replaces the reason that the failed send left in the detail;
    // with nothing or a fragment held, that reason stands.
    if (hasStatusLine(held)) {
        detail.cause = Cause::AnsweredEarly;
        detail.answer = held.substr(0, held.find_first_of("\r\n"));
    }
    return kConnectFailed;
}

// The request of either series: head, package, tail, then "waiting". earlyLook: the camera
// may turn the account away as soon as the head is in. Result 0 or a negative result.
int sendRequest(int fd, const std::string& head, const Package& package, const std::string& tail,
                bool earlyLook, const UploadTimes& times, UploadDetail& detail,
                const UploadOutput& output) {
    if (sendAll(fd, head, detail))
        return sendFailure(fd, detail);
    if (earlyLook) {
        // Silence for times.early gives empty bytes, which are no refusal, so the package follows.
        if (const int verdict = rejection(readAnswer(fd, times.early, true).bytes, detail))
            return verdict;
    }
    {
        // With -G standard error carries the lines; the terminal meter would garble them.
        ProgressMeter meter(package.size(), output.lines ? nullptr : output.terminal, output.lines);
        // The answer waits begin once the camera has the whole request, not the kernel.
        const int sent = streamPackage(fd, package.fd(), package.size(), tail, meter, detail,
                                       kSystemCalls, times.stall);
        // Only a lost connection is worth another look at what the camera sent. An unreadable file
        // or a refusal already has its final result and detail.
        if (sent == kConnectFailed)
            return sendFailure(fd, detail);
        if (sent != 0)
            return sent;
    }
    // The block above has ended the meter, which blanks its row, so the note does not land in the
    // middle of a progress line.
    if (detail.queueError != 0 && output.terminal)
        sayTakenUnknown(output.terminal, detail.queueError);
    if (output.lines)
        output.lines->waiting();
    return 0;
}

} // namespace

int winbondWebUpd(unsigned int port, const char* ipAddr, const char* fPath, const char* user,
                  const char* pwd, UploadDetail* detailOut, const UploadOutput& output,
                  const UploadTimes& times) {
    UploadDetail unused;
    UploadDetail& detail = detailOut ? *detailOut : unused;
    Socket socket;
    if (const int failed = openSocket(socket, {}, times.stall, detail))
        return failed;
    if (const int failed = connectTo(socket.fd(), port, ipAddr, times, detail))
        return failed;
    Package package;
    if (const int opened = package.open(fPath, kMaxPackageSize, detail))
        return opened;
    if (const int failed = sendRequest(socket.fd(), vga::preFileData(user, pwd, package.size()),
                                       package, vga::postFileData, false, times, detail, output))
        return failed;

    const Answer answer = readAnswer(socket.fd(), times.vgaAnswer);
    // Stricter than hisiliconFwUpd: here a failed read or a wait without any answer ends the
    // upload without success. A camera that closes without a word passes, since its empty answer
    // is no refusal.
    if (answer.state == AnswerState::Failed) {
        detail.cause = Cause::System;
        detail.error = answer.error;
        return kConnectFailed;
    }
    if (answer.state == AnswerState::TimedOut)
        return kNoAnswer;
    if (const int verdict = rejection(answer.bytes, detail))
        return verdict;
    saySuccess(output.out);
    // The count of answer bytes, hence 0 after a silent close, which is still a success; code that
    // tests the result must not take 0 for a failure.
    return static_cast<int>(answer.bytes.size());
}

int hisiliconFwUpd(int port, const char* ipAddr, const char* fPath, const char* user,
                   const char* pwd, UploadDetail* detailOut, const UploadOutput& output,
                   const UploadTimes& times) {
    UploadDetail unused;
    UploadDetail& detail = detailOut ? *detailOut : unused;
    Socket socket;
    if (const int failed = openSocket(socket, times.early, times.stall, detail))
        return failed;
    if (const int failed =
            connectTo(socket.fd(), static_cast<unsigned int>(port), ipAddr, times, detail))
        return failed;
    // Content-Length is a signed 32-bit number, the part header and the delimiter included.
    const std::uint64_t framing = hd::content(hd::baseName(fPath)).size() + hd::postFileData.size();
    Package package;
    // The limit shrinks by the framing so that file and framing together stay below
    // kMaxPackageSize. With 200 bytes of framing, a file of kMaxPackageSize - 200 bytes is the
    // first one refused. This also keeps the int sum in hd::preFileData in range.
    if (const int opened = package.open(fPath, kMaxPackageSize - framing, detail))
        return opened;
    if (const int failed = sendRequest(
            socket.fd(), hd::preFileData(ipAddr, port, fPath, user, pwd, package.size()), package,
            hd::postFileData, true, times, detail, output))
        return failed;

    // No answer, or a closed connection, still counts: the camera may already be flashing.
    if (const int verdict = rejection(readAnswer(socket.fd(), times.hdAnswer).bytes, detail))
        return verdict;
    saySuccess(output.out);
    // The length of the fixed closing delimiter: a positive number on success that says nothing
    // about the answer.
    return static_cast<int>(hd::postFileData.size());
}
