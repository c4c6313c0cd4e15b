#pragma once

#include "bounds.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

// After a successful upload with -W: connects now and then until the camera has gone away and
// come back, or the bound passes. The connect and the clock are handed in, so that the
// decisions can be tested without real time or a real camera.
namespace watch {

using Clock = std::chrono::steady_clock;

// The default bound of the whole watch, and the variable that sets another.
inline constexpr std::chrono::seconds kDefaultBound = bounds::kWatch;
inline constexpr std::chrono::seconds kLongestBound = bounds::kWatchLongest;
inline constexpr const char* kBoundVariable = "KV_WEBUI_TOOL_WATCH_SECONDS";
// Each connect is given up after this long: a rebooting camera often answers nothing at all,
// and the system's SYN retries would wait for minutes.
inline constexpr std::chrono::milliseconds kConnectBound{1000};
// Connects start this far apart at the least: a camera back is seen within it, and one away
// for a moment between two of them is still seen away.
inline constexpr std::chrono::milliseconds kConnectSpacing{150};
// The last connect may be made at the bound itself; it still gets this long for its answer.
inline constexpr std::chrono::milliseconds kShortestConnect{200};

// The -G line "back N".
std::string backLine(long long seconds);

enum class Attempt {
    Accepted,    // the connection was made (and closed at once)
    Refused,     // the camera's address answered with a reset
    TimedOut,    // no answer within the connect's bound
    Unreachable, // the network or host is unreachable
    LocalError,  // this machine could not try (no socket, no free port): says nothing of the camera
};

enum class Outcome {
    Back,      // went away, then accepted a connection again
    NeverBack, // went away and did not come back within the bound
    NeverAway, // accepted every connection until the bound passed
};

struct Result {
    Outcome outcome = Outcome::NeverAway;
    // Whole seconds since the package was out: for Back when it was back, else when the last
    // connect had its answer.
    long long seconds = 0;
    long long awayAfter = 0; // for Back and NeverBack: when it was first seen away
};

enum class Event { Restarting, Back };

struct Hooks {
    // One connect, given up after `bound`.
    std::function<Attempt(std::chrono::milliseconds bound)> connect;
    std::function<Clock::time_point()> now = Clock::now;
    // Returns at `until` (or later).
    std::function<void(Clock::time_point until)> waitUntil;
    // Told once of each event as it happens; `seconds` as in Result.
    std::function<void(Event event, long long seconds)> report;
};

// The whole watch: connects from its start, kConnectSpacing apart, until `bound` has passed,
// the last one at the bound itself; `packageOut` is when the whole request was out, from where the
// seconds count.
Result watchCamera(const Hooks& hooks, Clock::time_point packageOut, std::chrono::seconds bound);

// The real connect to a dotted IPv4 address: non-blocking, waited for by poll, closed at once.
Attempt tryConnect(const std::string& ip, unsigned int port, std::chrono::milliseconds bound);

// The bound from the variable's text: null (unset) gives the default; whole seconds from 1 to
// 3600 in decimal digits, else nothing.
std::optional<std::chrono::seconds> parseBound(const char* text);

// The watch against the real network and clock.
Result watchAddress(const std::string& ip, unsigned int port, Clock::time_point packageOut,
                    std::chrono::seconds bound,
                    const std::function<void(Event, long long)>& report);

} // namespace watch
