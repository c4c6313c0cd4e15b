#include "cli.h"
#include "memory_file.h"
#include "progress.h"
#include "upload.h"
#include "watch.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using watch::Attempt;
using watch::Clock;
using watch::Event;
using watch::Outcome;

// One scripted connect: its answer and how long it takes (cut to the bound it is given).
struct Step {
    Attempt attempt;
    std::chrono::milliseconds takes = 0ms;
};

// One row of the watch table: the steps feed the fake connect in order, and the fields from
// outcome on are what the run must produce. The steps must not be empty, because the last index is
// computed as the size minus one.
struct WatchCase {
    const char* name;
    std::vector<Step> steps; // the last one repeats
    // Counted from the start of the watch, while the reported seconds count from when the package
    // was out. With a bound of 3 s and the package out 2500 ms earlier, the last connect comes at
    // 3 + 2.5 = 5.5 s and is reported as 5.
    std::chrono::seconds bound;
    std::chrono::milliseconds packageOutBefore; // how long before the watch the package was out
    Outcome outcome;
    long long seconds; // since the package was out: when back, or at the last connect's answer
    std::vector<std::pair<Event, long long>> events;
    // Includes the connect at the start and the one at the bound, so a camera that stays away
    // through a bound of 5 s takes 6 connects, not 5.
    std::size_t attempts;
};

// The connect hook fills tries and bounds together, so the same index in both means the same
// connect.
struct Recorded {
    watch::Result result;
    std::vector<std::pair<Event, long long>> events;
    std::vector<Clock::time_point> tries;
    std::vector<std::chrono::milliseconds> bounds;
    Clock::time_point start;
};

// Runs one case in a single thread, where time moves only inside the waitUntil and connect hooks.
// The hooks hold references to the locals here, so they must not be kept beyond this call.
Recorded runWatch(const WatchCase& c) {
    Recorded r;
    // Starts well past the clock's epoch, so that subtracting packageOutBefore still gives a time
    // after it.
    Clock::time_point now = Clock::time_point{} + 1000h;
    r.start = now;
    std::size_t next = 0;
    watch::Hooks hooks;
    hooks.now = [&] { return now; };
    // Jumps instead of sleeping. The maximum keeps time from running backwards when a slow connect
    // has already passed the moment asked for.
    hooks.waitUntil = [&](Clock::time_point until) { now = std::max(now, until); };
    hooks.connect = [&](std::chrono::milliseconds bound) {
        // Noted before the step's duration is added, so tries holds when a connect began, not when
        // it answered; the spacing checks rely on this.
        r.tries.push_back(now);
        r.bounds.push_back(bound);
        // The counter keeps growing past the script while the index stays on the last step: two
        // steps are read as 0, 1, 1, 1 and so on.
        const Step& step = c.steps[std::min(next++, c.steps.size() - 1)];
        // A connect cannot outlast the limit it was given: a step of 5000 ms under a limit of 1 s
        // moves the clock by 1 s.
        now += std::min(step.takes, bound);
        return step.attempt;
    };
    hooks.report = [&](Event e, long long s) { r.events.emplace_back(e, s); };
    r.result = watch::watchCamera(hooks, now - c.packageOutBefore, c.bound);
    return r;
}

TEST(Watch, DecidesFromTheConnects) {
    const Step ok{Attempt::Accepted};
    const Step refused{Attempt::Refused};
    const Step silent{Attempt::TimedOut, 5000ms}; // cut to the bound of 1 s
    const Step unreachable{Attempt::Unreachable};
    const Step local{Attempt::LocalError};
    const std::vector<WatchCase> cases = {
        {"back after refusals",
         {ok, ok, refused, refused, ok},
         600s,
         0ms,
         Outcome::Back,
         0,
         {{Event::Restarting, 0}, {Event::Back, 0}},
         5},
        {"back after timed-out connects: the next one right after each",
         {ok, silent, silent, ok},
         600s,
         0ms,
         Outcome::Back,
         2,
         {{Event::Restarting, 1}, {Event::Back, 2}},
         4},
        {"unreachable counts as away",
         {unreachable, ok},
         600s,
         0ms,
         Outcome::Back,
         0,
         {{Event::Restarting, 0}, {Event::Back, 0}},
         2},
        {"counted from when the package was out",
         {refused, ok},
         600s,
         10900ms,
         Outcome::Back,
         11,
         {{Event::Restarting, 10}, {Event::Back, 11}},
         2},
        // 0, 0.15, ... 4.95 s, and one at the bound itself.
        {"never back, refused: the last connect at the bound",
         {ok, refused},
         5s,
         0ms,
         Outcome::NeverBack,
         5,
         {{Event::Restarting, 0}},
         35},
        {"never back, timed out",
         {silent},
         5s,
         0ms,
         Outcome::NeverBack,
         5,
         {{Event::Restarting, 1}},
         6},
        {"never back, measured from the upload's end",
         {ok, ok, ok, refused},
         12s,
         0ms,
         Outcome::NeverBack,
         12,
         {{Event::Restarting, 0}},
         81},
        {"never back, the upload's end before the watch",
         {refused},
         3s,
         2500ms,
         Outcome::NeverBack,
         5,
         {{Event::Restarting, 2}},
         21},
        {"never away", {ok}, 3s, 0ms, Outcome::NeverAway, 3, {}, 21},
        {"local errors say nothing of the camera",
         {local, local, ok},
         3s,
         0ms,
         Outcome::NeverAway,
         3,
         {},
         21},
        {"a local error between away and back",
         {refused, local, ok},
         600s,
         0ms,
         Outcome::Back,
         0,
         {{Event::Restarting, 0}, {Event::Back, 0}},
         3},
        {"a slow accept: the connects keep to the bound, the last one at it",
         {{Attempt::Accepted, 1600ms}, silent},
         2s,
         0ms,
         Outcome::NeverBack,
         2,
         {{Event::Restarting, 2}},
         3},
    };
    for (const WatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Recorded r = runWatch(c);
        EXPECT_EQ(r.result.outcome, c.outcome);
        EXPECT_EQ(r.result.seconds, c.seconds);
        if (c.outcome != Outcome::NeverAway) {
            ASSERT_FALSE(c.events.empty());
            EXPECT_EQ(r.result.awayAfter, c.events.front().second);
        }
        EXPECT_EQ(r.events, c.events);
        EXPECT_EQ(r.tries.size(), c.attempts);
        for (std::size_t i = 0; i < r.tries.size(); ++i) {
            EXPECT_LE(r.bounds[i], watch::kConnectBound) << "connect " << i;
            EXPECT_GE(r.bounds[i], watch::kShortestConnect) << "connect " << i;
            EXPECT_LE(r.tries[i], r.start + c.bound) << "connect " << i;
            EXPECT_LE(r.tries[i] + r.bounds[i], r.start + c.bound + watch::kShortestConnect)
                << "connect " << i;
            // Only the one at the bound may follow its predecessor sooner.
            if (i > 0 && r.tries[i] != r.start + c.bound) {
                EXPECT_GE(r.tries[i] - r.tries[i - 1], watch::kConnectSpacing) << "connect " << i;
            }
        }
    }
}

// A camera that goes away at one moment and listens again at another, in scripted time: what
// the watch sees and how soon.
struct Absence {
    const char* name;
    std::chrono::milliseconds away; // from the watch's start
    std::chrono::milliseconds back; // listens again; past the bound: never
    Attempt whileAway;              // what a connect gets meanwhile
    std::chrono::seconds bound;
    Outcome outcome;
    std::chrono::milliseconds backSeenWithin; // after `back`, for Back
};

TEST(Watch, SeesAShortAbsenceAndTheReturnSoon) {
    constexpr auto kAnswer = 2ms; // a refusal or an accept on the camera's link
    const std::vector<Absence> rows = {
        {"away 0.2 s, between two of the once-a-second connects", 300ms, 500ms, Attempt::Refused,
         600s, Outcome::Back, watch::kConnectSpacing + kAnswer},
        {"away 0.9 s", 100ms, 1000ms, Attempt::Refused, 600s, Outcome::Back,
         watch::kConnectSpacing + kAnswer},
        {"away half a minute, refusing", 2000ms, 32000ms, Attempt::Refused, 600s, Outcome::Back,
         watch::kConnectSpacing + kAnswer},
        {"away, unreachable", 5000ms, 9070ms, Attempt::Unreachable, 600s, Outcome::Back,
         watch::kConnectSpacing + kAnswer},
        // A connect whose SYN was lost waits for its bound: the next one follows at once.
        {"away, silent", 1000ms, 20500ms, Attempt::TimedOut, 600s, Outcome::Back,
         watch::kConnectBound + kAnswer},
        {"back at the bound itself", 500ms, 5000ms, Attempt::Refused, 5s, Outcome::Back, kAnswer},
        {"back just after the bound", 500ms, 5001ms, Attempt::Refused, 5s, Outcome::NeverBack, 0ms},
    };
    for (const Absence& row : rows) {
        SCOPED_TRACE(row.name);
        Clock::time_point now = Clock::time_point{} + 1000h;
        const Clock::time_point start = now;
        std::vector<Clock::time_point> tries;
        std::vector<std::pair<Event, Clock::time_point>> events;
        watch::Hooks hooks;
        hooks.now = [&] { return now; };
        hooks.waitUntil = [&](Clock::time_point until) { now = std::max(now, until); };
        hooks.connect = [&](std::chrono::milliseconds bound) {
            tries.push_back(now);
            const auto at = now - start;
            if (at < row.away || at >= row.back) {
                now += kAnswer;
                return Attempt::Accepted;
            }
            now += row.whileAway == Attempt::TimedOut ? bound : kAnswer;
            return row.whileAway;
        };
        hooks.report = [&](Event e, long long) { events.emplace_back(e, now); };
        const watch::Result result = watch::watchCamera(hooks, start, row.bound);
        EXPECT_EQ(result.outcome, row.outcome);
        ASSERT_FALSE(events.empty()) << "the absence was not seen";
        EXPECT_EQ(events.front().first, Event::Restarting);
        const auto answer = row.whileAway == Attempt::TimedOut ? watch::kConnectBound : kAnswer;
        EXPECT_LE(events.front().second - (start + row.away), watch::kConnectSpacing + answer);
        if (row.outcome == Outcome::Back) {
            ASSERT_EQ(events.size(), 2u);
            EXPECT_EQ(events.back().first, Event::Back);
            EXPECT_GE(events.back().second, start + row.back);
            EXPECT_LE(events.back().second - (start + row.back), row.backSeenWithin);
        } else {
            EXPECT_EQ(events.size(), 1u);
            EXPECT_EQ(tries.back(), start + row.bound);
        }
        for (std::size_t i = 1; i < tries.size(); ++i) {
            if (tries[i] != start + row.bound) {
                EXPECT_GE(tries[i] - tries[i - 1], watch::kConnectSpacing) << "connect " << i;
            }
        }
    }
}

// A null text stands for the unset variable and gives 600. Otherwise only plain decimal digits
// from 1 to 3600 pass: "0600" is 600, not the octal 384, and "5s" is refused rather than read as
// 5. The twenty-digit row covers a number too large for a 64-bit integer.
TEST(Watch, BoundFromTheVariable) {
    const struct {
        const char* text;
        // Empty when the text must be refused.
        std::optional<long> seconds;
    } rows[] = {
        {nullptr, 600}, {"1", 1},
        {"3600", 3600}, {"0600", 600},
        {"0", {}},      {"3601", {}},
        {"", {}},       {" 5", {}},
        {"5 ", {}},     {"5s", {}},
        {"-5", {}},     {"+5", {}},
        {"1e3", {}},    {"99999999999999999999", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text ? row.text : "(unset)");
        const auto bound = watch::parseBound(row.text);
        // Stops on a mismatch, so that the row's value surely exists when it is dereferenced
        // below.
        ASSERT_EQ(bound.has_value(), row.seconds.has_value());
        if (bound) {
            EXPECT_EQ(bound->count(), *row.seconds);
        }
    }
}

// A real connect on 127.0.0.1: accepted by a listener, refused by a port that does not listen.
TEST(Watch, RealConnectTellsAcceptedFromRefused) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    // The zeroed struct leaves the port at 0, so the system picks a free one; getsockname then
    // reads back which.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size), 0);
    const unsigned port = ntohs(a.sin_port);
    // The socket holds the port but does not listen yet, so the connect is refused.
    EXPECT_EQ(watch::tryConnect("127.0.0.1", port, 1000ms), Attempt::Refused);
    // From here the kernel completes connections into the backlog by itself, so the next connect
    // succeeds in this same thread before accept is called.
    ASSERT_EQ(::listen(fd, 4), 0);
    EXPECT_EQ(watch::tryConnect("127.0.0.1", port, 1000ms), Attempt::Accepted);
    // The connection was closed at once, without a byte.
    const int accepted = ::accept(fd, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    pollfd p{accepted, POLLIN, 0};
    // Waits at most 5 s, so a connection left open fails here instead of blocking in recv.
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    char byte = 0;
    // Zero means the other side closed in order; a byte sent beforehand would give 1.
    EXPECT_EQ(::recv(accepted, &byte, 1, 0), 0);
    ::close(accepted);
    ::close(fd);
    // Text that cannot be used as an address must not look like a camera that is away.
    EXPECT_EQ(watch::tryConnect("not an address", port, 1000ms), Attempt::LocalError);
}

// What the command line passed to the watch, kept for the checks after the run.
struct WatchCall {
    std::string ip;
    unsigned port = 0;
    long long bound = 0;
    // True when the watch got exactly the send time that the fake upload had stored.
    bool packageOutHandedOn = false;
};

// One command line run. The rows fill it by position, so a field inserted in the middle shifts the
// values after it.
struct CliWatchRow {
    const char* name;
    std::vector<std::string> extra; // words after the valid ones
    const char* variable = nullptr;
    int uploadResult = 0;
    watch::Result watched{};
    std::vector<std::pair<Event, long long>> events;
    bool watchCalled = true;
    long long bound = 600;
    std::string outTail; // what standard output ends with
    int status = 0;
    std::string progress; // the -G lines after "waiting"
    std::string terminal; // the terminal's line
};

TEST(Watch, CommandLine) {
    const std::vector<std::string> valid = {"-p",  "8080", "-i",     "127.0.0.9", "-m",
                                            "HD1", "-f",   "fw.pkg", "-u",        "admin"};
    const std::string success = "\nThis may take several minutes ...\n\n";
    const std::string hint = "Use -help option for detailed description\n";
    // The numbers in the messages come from the returned result, not from the bound: the
    // never-away row has a bound of 3600 but returns 3601, and 3601 is what must be printed.
    const std::vector<CliWatchRow> rows = {
        {"without -W nothing changes", {}, nullptr, 0, {}, {}, false, 600, success, 0, "", ""},
        {"back",
         {"-W"},
         nullptr,
         0,
         {Outcome::Back, 42},
         {{Event::Restarting, 3}, {Event::Back, 42}},
         true,
         600,
         success + "The camera is restarting ...\nThe camera is back after 42 s.\n\n",
         0,
         "",
         ""},
        {"back, with -G lines",
         {"-G", "-W"},
         nullptr,
         0,
         {Outcome::Back, 7},
         {{Event::Restarting, 1}, {Event::Back, 7}},
         true,
         600,
         "The camera is restarting ...\nThe camera is back after 7 s.\n\n",
         0,
         "restarting\nback 7\n",
         ""},
        {"never back: what the watch measured",
         {"-W", "-G"},
         "12",
         0,
         {Outcome::NeverBack, 12, 3},
         {{Event::Restarting, 3}},
         true,
         12,
         "The camera is restarting ...\n\nERROR: The camera did not come back\n\n",
         247,
         "restarting\n",
         "127.0.0.9:8080: not back within 12 s of the upload's end; it went away after 3 s; its "
         "address may have changed (DHCP), a new search may find it\n"},
        {"never away: what the watch measured",
         {"-W"},
         "3600",
         0,
         {Outcome::NeverAway, 3601},
         {},
         true,
         3600,
         success + "\nERROR: The camera did not restart\n\n",
         248,
         "",
         "127.0.0.9:8080: took every connection for 3601 s after the upload's end; it may not "
         "have taken the package\n"},
        {"a failed upload never watches",
         {"-W"},
         nullptr,
         kUnauthorized,
         {},
         {},
         false,
         600,
         "\nERROR: Wrong username or password\n\n",
         246,
         "",
         ""},
        {"only the exact word",
         {"-Wx", "-xW", "-WG"},
         nullptr,
         0,
         {},
         {},
         false,
         600,
         success,
         0,
         "",
         ""},
        {"a bad bound is a failed check",
         {"-W"},
         "0",
         0,
         {},
         {},
         false,
         600,
         "\nWrong parameter: KV_WEBUI_TOOL_WATCH_SECONDS (whole seconds, 1 to 3600)\n" + hint +
             "\n",
         2,
         "",
         ""},
        {"the bound is only read with -W", {}, "soon", 0, {}, {}, false, 600, success, 0, "", ""},
    };
    for (const CliWatchRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Separate files for standard output, the terminal and the progress lines, so text sent to
        // the wrong one fails a check.
        MemoryFile out, terminal, errors;
        std::istringstream in;
        std::optional<WatchCall> call;
        bool uploaded = false;
        CliEnvironment env;
        env.out = out.file();
        env.in = &in;
        env.terminal = terminal.file();
        env.progress = errors.file();
        // Takes the place of the environment variable, so the test need not change the process
        // environment; null means unset.
        env.watchBound = row.variable;
        // Lies 5 s in the past, so a time taken freshly during the run cannot pass for the one
        // handed on.
        const auto sentAt = Clock::now() - 5s;
        env.hd = [&](unsigned, const char*, const char*, const char*, const char*,
                     UploadDetail* detail, ProgressLines* lines) {
            uploaded = true;
            // Written without a null check: the command line has to supply a detail even when no
            // progress lines are wanted.
            detail->requestSent = sentAt;
            if (lines)
                lines->waiting();
            // Where the real routine prints its success lines itself.
            if (row.uploadResult >= 0)
                std::fputs(success.c_str(), env.out);
            return row.uploadResult;
        };
        env.watch = [&](const std::string& ip, unsigned port, Clock::time_point packageOut,
                        std::chrono::seconds bound,
                        const std::function<void(Event, long long)>& report) {
            call = WatchCall{ip, port, bound.count(), packageOut == sentAt};
            // The fake prints nothing itself, so the restarting and back lines in the output must
            // come from the callback it is given.
            for (const auto& [event, seconds] : row.events)
                report(event, seconds);
            return row.watched;
        };
        std::vector<std::string> args = valid;
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        const int status = runCli(args, env);
        const std::string printed = out.text();
        EXPECT_EQ(status, row.status);
        // Status 2 is the failed parameter check, which must come before the upload; a refused
        // login still counts as uploaded.
        EXPECT_EQ(uploaded, row.status != 2);
        // The size is compared first, because the subtraction would wrap around for output shorter
        // than the expected end.
        EXPECT_TRUE(printed.size() >= row.outTail.size() &&
                    printed.compare(printed.size() - row.outTail.size(), row.outTail.size(),
                                    row.outTail) == 0)
            << "output:\n"
            << printed << "\nexpected to end with:\n"
            << row.outTail;
        ASSERT_EQ(call.has_value(), row.watchCalled);
        if (call) {
            EXPECT_EQ(call->ip, "127.0.0.9");
            EXPECT_EQ(call->port, 8080u);
            EXPECT_EQ(call->bound, row.bound);
            EXPECT_TRUE(call->packageOutHandedOn);
        } else {
            // Searches the whole output, since the check of its end would miss a watch line
            // printed earlier.
            EXPECT_EQ(printed.find("The camera is"), std::string::npos);
        }
        const std::string lines = errors.text();
        const bool withLines =
            std::find(row.extra.begin(), row.extra.end(), "-G") != row.extra.end();
        // The fake upload emits "waiting"; "watching" has to come from the command line before the
        // events. The rows with -G also have -W and a successful upload, so both lines are
        // expected there, and without -G nothing at all.
        EXPECT_EQ(lines, withLines ? "waiting\nwatching\n" + row.progress : "");
        // Compared whole, so the rows with an empty expectation also prove that the terminal stays
        // silent.
        EXPECT_EQ(terminal.text(), row.terminal);
    }
}

} // namespace
