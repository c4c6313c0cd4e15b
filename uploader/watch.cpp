#include "watch.h"

#include "progress_channel.h"
#include "unique_fd.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace watch {

namespace {

using std::chrono::milliseconds;

// Rounds down, so 1.999 seconds count as 1.
long long wholeSecondsSince(Clock::time_point from, Clock::time_point to) {
    return std::chrono::floor<std::chrono::seconds>(to - from).count();
}

Attempt classify(int error) {
    switch (error) {
    case 0:
        return Attempt::Accepted;
    case ECONNREFUSED:
    case ECONNRESET:
        return Attempt::Refused;
    case ETIMEDOUT:
        return Attempt::TimedOut;
    // This machine ran out of something: the camera was not even asked.
    case EADDRNOTAVAIL:
    case EAGAIN:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return Attempt::LocalError;
    default:
        return Attempt::Unreachable;
    }
}

} // namespace

std::string backLine(long long seconds) {
    return progress_channel::format(
        progress_channel::backLine(static_cast<std::uint64_t>(seconds)));
}

Result watchCamera(const Hooks& hooks, Clock::time_point packageOut, std::chrono::seconds bound) {
    const Clock::time_point start = hooks.now();
    const Clock::time_point deadline = start + bound;
    // Without a time from the upload, the watch's own start stands for it.
    if (packageOut == Clock::time_point{} || packageOut > start)
        packageOut = start;
    Result result;
    bool away = false;
    // When this connect is due: the spacing counts from here, so that the waits' small delays
    // do not add up and cost the connect at the bound.
    Clock::time_point due = start;
    for (;;) {
        const auto left = std::chrono::ceil<milliseconds>(deadline - hooks.now());
        const Attempt attempt = hooks.connect(std::clamp(left, kShortestConnect, kConnectBound));
        const Clock::time_point answered = hooks.now();
        result.seconds = wholeSecondsSince(packageOut, answered);
        if (attempt == Attempt::Accepted && away) {
            hooks.report(Event::Back, result.seconds);
            result.outcome = Outcome::Back;
            return result;
        }
        if (attempt != Attempt::Accepted && attempt != Attempt::LocalError && !away) {
            away = true;
            result.awayAfter = result.seconds;
            hooks.report(Event::Restarting, result.seconds);
        }
        if (due >= deadline || answered > deadline)
            break;
        // The spacing's last step may be short: one connect is made at the bound itself.
        const Clock::time_point next = std::min(due + kConnectSpacing, deadline);
        if (answered < next) {
            hooks.waitUntil(next);
            due = next;
        } else {
            due = answered;
        }
    }
    result.outcome = away ? Outcome::NeverBack : Outcome::NeverAway;
    return result;
}

Attempt tryConnect(const std::string& ip, unsigned int port, std::chrono::milliseconds bound) {
    const in_addr_t address = ::inet_addr(ip.c_str());
    if (address == INADDR_NONE)
        return Attempt::LocalError;
    const UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.get() < 0)
        return Attempt::LocalError;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(port & 0xFFFF));
    peer.sin_addr.s_addr = address;
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0)
        return Attempt::Accepted;
    if (errno != EINPROGRESS && errno != EINTR)
        return classify(errno);
    const Clock::time_point deadline = Clock::now() + bound;
    for (;;) {
        const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return Attempt::TimedOut;
        pollfd waiter{socket.get(), POLLOUT, 0};
        const int ready = ::poll(&waiter, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return Attempt::LocalError;
        if (ready == 0)
            return Attempt::TimedOut;
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            return Attempt::LocalError;
        // Nothing is sent: the closing below is all the camera sees of an accepted connect.
        return classify(error);
    }
}

std::optional<std::chrono::seconds> parseBound(const char* text) {
    if (!text)
        return kDefaultBound;
    const std::string digits(text);
    // Nine digits at most keep stol from overflowing even a 32-bit long. An empty text gives
    // nothing, unlike a null one, and signs or spaces fail the digit check.
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const std::chrono::seconds bound(std::stol(digits));
    if (bound < std::chrono::seconds(1) || bound > kLongestBound)
        return std::nullopt;
    return bound;
}

Result watchAddress(const std::string& ip, unsigned int port, Clock::time_point packageOut,
                    std::chrono::seconds bound,
                    const std::function<void(Event, long long)>& report) {
    Hooks hooks;
    // Capturing by reference is enough, because the hooks live no longer than this call. The clock
    // hook keeps its default, the same steady clock the sleep uses.
    hooks.connect = [&](milliseconds limit) { return tryConnect(ip, port, limit); };
    hooks.waitUntil = [](Clock::time_point until) { std::this_thread::sleep_until(until); };
    hooks.report = report;
    return watchCamera(hooks, packageOut, bound);
}

} // namespace watch
