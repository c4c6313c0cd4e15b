// camera-sim's command line, as the other tests and the scripts use it.
#include "process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::string gCameraSim;

TEST(CameraSimCli, HelpAndBadOptions) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* outPiece; // in standard output
        const char* errPiece; // in standard error
    };
    const std::vector<Case> cases = {
        {"help", {"--help"}, 0, "--fault MODE", ""},
        {"unknown option", {"--bogus"}, 2, "", "unknown option '--bogus'"},
        {"bad port", {"--port", "70000"}, 2, "", "--port"},
        {"bad fault", {"--fault", "crash"}, 2, "", "--fault"},
        {"answer part-way but close",
         {"--answer-after", "9", "--fault", "close"},
         2,
         "",
         "--answer-after goes with --fault none or 500 only"},
        {"raw without store", {"--raw"}, 2, "", "--raw needs --store"},
        {"restart without down", {"--restart-after", "1"}, 2, "", "go together"},
        {"down without restart", {"--down", "never"}, 2, "", "go together"},
        {"bad down", {"--restart-after", "1", "--down", "soon"}, 2, "", "--down needs seconds"},
        {"restart too late",
         {"--restart-after", "3601", "--down", "1"},
         2,
         "",
         "--restart-after needs seconds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {gCameraSim};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const testproc::Finished run = testproc::run(argv, "", 10s);
        EXPECT_EQ(run.exitStatus, c.status);
        EXPECT_NE(run.out.find(c.outPiece), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(c.errPiece), std::string::npos) << run.err;
        if (c.status != 0) {
            EXPECT_EQ(run.out, "");
        }
    }
}

TEST(CameraSimCli, ReadyLineAndFileThenCleanExitOnSignal) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        char dir[] = "/tmp/camera-sim-cli-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        const std::string ready = std::string(dir) + "/ready";
        testproc::Background sim;
        ASSERT_TRUE(sim.start({gCameraSim, "--ready-file", ready}));
        const auto line = sim.readLine(10s);
        ASSERT_TRUE(line.has_value());
        const std::string prefix = "camera-sim listening on 127.0.0.1:";
        ASSERT_EQ(line->rfind(prefix, 0), 0u) << *line;
        // The ready file is in place before the line is printed.
        std::ifstream in(ready);
        std::string port;
        std::getline(in, port);
        EXPECT_EQ(port, line->substr(prefix.size()));
        EXPECT_NE(port, "0");
        ::kill(sim.pid(), signal);
        EXPECT_EQ(sim.wait(5s), 0) << sim.errors();
        EXPECT_FALSE(sim.readLine(1s).has_value()) << "a second line on standard output";
        ::unlink(ready.c_str());
        ::rmdir(dir);
    }
}

// A UDP socket on 127.0.0.1 that closes itself.
struct UdpSocket {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ~UdpSocket() {
        if (fd >= 0)
            ::close(fd);
    }
};

// A port that was free a moment ago: the camera binds it next.
unsigned short freeUdpPort() {
    UdpSocket probe;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(probe.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return 0;
    socklen_t length = sizeof local;
    ::getsockname(probe.fd, reinterpret_cast<sockaddr*>(&local), &length);
    return ntohs(local.sin_port);
}

// Sends one request to 127.0.0.1:port and returns the first answer, empty after a second.
std::string askOnLoopback(unsigned short port, const std::string& request) {
    UdpSocket asker;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    if (::sendto(asker.fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to) != static_cast<ssize_t>(request.size()))
        return {};
    pollfd waiter{asker.fd, POLLIN, 0};
    if (::poll(&waiter, 1, 1000) != 1)
        return {};
    char buffer[2048];
    const ssize_t n = ::recv(asker.fd, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Unicast requests on loop-back only: the search ports are the ones given.
TEST(CameraSimCli, AnswersTheSearchesOnTheGivenPorts) {
    const unsigned short vgaPort = freeUdpPort();
    const unsigned short hdPort = freeUdpPort();
    ASSERT_NE(vgaPort, 0);
    ASSERT_NE(hdPort, 0);
    testproc::Background sim;
    ASSERT_TRUE(sim.start({gCameraSim, "--search", "--requests", "1", "--vga-search-port",
                           std::to_string(vgaPort), "--hd-search-port=" + std::to_string(hdPort)}));
    const auto line = sim.readLine(10s);
    ASSERT_TRUE(line.has_value()) << "no ready line";
    const std::string prefix = "camera-sim listening on 127.0.0.1:";
    ASSERT_EQ(line->rfind(prefix, 0), 0u) << *line;
    const int httpPort = std::stoi(line->substr(prefix.size()));
    std::string vgaRequest = "MO_I";
    vgaRequest += std::string(11, '\0');
    vgaRequest += '\x04';
    vgaRequest += std::string(11, '\0');
    const std::string vga = askOnLoopback(vgaPort, vgaRequest);
    EXPECT_EQ(vga.rfind("MO_I", 0), 0u);
    const std::string hd =
        askOnLoopback(hdPort, "SEARCH * HDS/1.0\r\nCSeq:1\r\nClient-ID:abc\r\n\r\n");
    EXPECT_EQ(hd.rfind("HDS/1.0 200 OK\r\n", 0), 0u) << hd;
    EXPECT_NE(hd.find("Client-ID:abc\r\n"), std::string::npos) << hd;
    // The one request ends the server, and the search thread with it.
    const int http = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<unsigned short>(httpPort));
    ASSERT_EQ(::connect(http, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const std::string get = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    EXPECT_EQ(::send(http, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
    ::shutdown(http, SHUT_WR);
    EXPECT_EQ(sim.wait(5s), 0) << sim.errors();
    ::close(http);
}

// A TCP connection to 127.0.0.1:port that closes itself.
struct TcpClient {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    explicit TcpClient(int port) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<unsigned short>(port));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~TcpClient() { close(); }
    void close() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    // Sends a request the camera answers 404 and reads the answer to its end.
    std::string ask() {
        const std::string get = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(fd, get.data(), get.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(get.size()))
            return {};
        std::string answer;
        char buffer[4096];
        for (int reads = 0; reads < 100; ++reads) {
            pollfd waiter{fd, POLLIN, 0};
            if (::poll(&waiter, 1, 5000) != 1)
                break;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            answer.append(buffer, static_cast<std::size_t>(n));
        }
        return answer;
    }
};

std::vector<std::string> linesOf(const std::string& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Polls of 10 ms, at most 10 s: until the file holds `count` lines.
std::vector<std::string> waitForLines(const std::string& file, std::size_t count) {
    std::vector<std::string> lines;
    for (int polls = 0; polls < 1000; ++polls) {
        lines = linesOf(file);
        if (lines.size() >= count)
            break;
        std::this_thread::sleep_for(10ms);
    }
    return lines;
}

// A second connection that comes while the first is served is logged as open at once, so
// the record shows two connections open together; a connect that closes at once is logged too.
TEST(CameraSimCli, ConnectionLogShowsConnectionsOpenTogether) {
    testproc::TempDir dir("camera-sim-connections");
    ASSERT_FALSE(dir.path().empty());
    const std::string log = dir.path() + "/connections";
    testproc::Background sim;
    ASSERT_TRUE(sim.start({gCameraSim, "--connection-log", log}));
    const auto line = sim.readLine(10s);
    ASSERT_TRUE(line.has_value()) << "no ready line";
    const std::string prefix = "camera-sim listening on 127.0.0.1:";
    ASSERT_EQ(line->rfind(prefix, 0), 0u) << *line;
    const int port = std::stoi(line->substr(prefix.size()));

    TcpClient first(port);
    ASSERT_GE(first.fd, 0);
    ASSERT_EQ(waitForLines(log, 1).size(), 1u);
    TcpClient second(port);
    ASSERT_GE(second.fd, 0);
    // The first is still being served: the second is accepted beside it.
    ASSERT_EQ(waitForLines(log, 2).size(), 2u);
    EXPECT_NE(first.ask().find(" 404 "), std::string::npos);
    first.close();
    // Each close is logged once the camera has seen it: the next step waits for that line, so
    // that the record's order is the order of the events, not of the threads that log them.
    EXPECT_EQ(waitForLines(log, 3).size(), 3u);
    EXPECT_NE(second.ask().find(" 404 "), std::string::npos);
    second.close();
    EXPECT_EQ(waitForLines(log, 4).size(), 4u);
    {
        TcpClient probe(port); // as the restart watch probes: connect, then close
        ASSERT_GE(probe.fd, 0);
    }
    const std::vector<std::string> lines = waitForLines(log, 6);
    EXPECT_EQ(sim.stop(5s), 0) << sim.errors();

    // Only what the camera's own order fixes is checked: it serves one connection at a time,
    // so the first closes before the second and the second before the probe; but the probe's
    // accept can come before the second's close is seen, as both may wait in one poll.
    ASSERT_EQ(lines.size(), 6u);
    std::map<unsigned, std::pair<std::size_t, std::size_t>> at; // number -> open, close line
    long long last = 0;
    int open = 0;
    int most = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        std::istringstream fields(lines[i]);
        std::string event;
        long long ms = -1;
        unsigned number = 0;
        std::string rest;
        ASSERT_TRUE(fields >> event >> ms >> number);
        EXPECT_FALSE(fields >> rest);
        ASSERT_TRUE(event == "open" || event == "close");
        EXPECT_GE(ms, last);
        last = ms;
        auto& [opened, closed] = at.try_emplace(number, lines.size(), lines.size()).first->second;
        if (event == "open") {
            EXPECT_EQ(opened, lines.size()) << "opened twice";
            opened = i;
            ++open;
        } else {
            EXPECT_LT(opened, i) << "closed before it opened";
            EXPECT_EQ(closed, lines.size()) << "closed twice";
            closed = i;
            --open;
        }
        most = std::max(most, open);
    }
    ASSERT_EQ(at.size(), 3u);
    ASSERT_TRUE(at.count(1) && at.count(2) && at.count(3));
    // The second was accepted while the first was still open.
    EXPECT_EQ(at[1].first, 0u);
    EXPECT_EQ(at[2].first, 1u);
    EXPECT_LT(at[1].second, at[2].second);
    EXPECT_LT(at[1].second, at[3].first);
    EXPECT_LT(at[2].second, at[3].second);
    EXPECT_EQ(most, 2);
    EXPECT_EQ(open, 0);
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--camera-sim")
            gCameraSim = argv[++i];
    }
    return RUN_ALL_TESTS();
}
