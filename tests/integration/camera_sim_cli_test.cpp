// camera-sim's command line, as the other tests and the scripts use it.
#include "process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Path of the program under test. main fills it before any test runs, and each test puts it first
// in the argument list.
std::string gCameraSim;

TEST(CameraSimCli, HelpAndBadOptions) {
    // An empty piece matches any output, because find("") returns 0. A row therefore leaves a
    // piece empty where it makes no demand on that stream.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* outPiece; // in standard output
        const char* errPiece; // in standard error
    };
    // Most rows break one rule each and expect status 2. For example, 70000 is above 65535, the
    // highest TCP port, and "soon" is not a number.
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
        // The empty outPiece of the failing rows checks nothing, so this is what holds them to a
        // silent standard output.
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
        // rfind with position 0 matches only at the very start of the line.
        ASSERT_EQ(line->rfind(prefix, 0), 0u) << *line;
        // The ready file is in place before the line is printed.
        std::ifstream in(ready);
        std::string port;
        std::getline(in, port);
        EXPECT_EQ(port, line->substr(prefix.size()));
        // No port was asked for, so this shows that the line names a real port and not the 0 of a
        // request for a free one.
        EXPECT_NE(port, "0");
        ::kill(sim.pid(), signal);
        // wait() gives -1 when a signal ends the process, so 0 means the program caught the signal
        // and exited by itself. It also fills errors().
        EXPECT_EQ(sim.wait(5s), 0) << sim.errors();
        EXPECT_FALSE(sim.readLine(1s).has_value()) << "a second line on standard output";
        ::unlink(ready.c_str());
        ::rmdir(dir);
    }
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has already taken its own flags out of argv. The bound i + 1 < argc ignores a
    // trailing --camera-sim without a value.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--camera-sim")
            gCameraSim = argv[++i];
    }
    return RUN_ALL_TESTS();
}
