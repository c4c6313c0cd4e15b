// KV-webui-tool -W against camera-sim on 127.0.0.1, which restarts after the upload: what the
// user reads, the -G lines, the exit status, for both camera series.
#include "process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::string gUploader;
std::string gCameraSim;

const std::string kSuccess = "\n\nStarting update ...\n"
                             "\nFile transfer successfully, please wait until the camera is "
                             "restarting!\n"
                             "\nThis may take several minutes ...\n\n";
const std::string kRestarting = "The camera is restarting ...\n";
const std::string kNotBack = "\nERROR: The camera did not come back\n\n";
const std::string kNotRestarted = "\nERROR: The camera did not restart\n\n";
const std::string kWrongAccount =
    "\n\nStarting update ...\n\nERROR: Wrong username or password\n\n";
const std::string kBadBound =
    "\nWrong parameter: KV_WEBUI_TOOL_WATCH_SECONDS (whole seconds, 1 to 3600)\n"
    "Use -help option for detailed description\n\n";

// camera-sim with the account admin / secret, its store in `store`; its port, or 0.
unsigned startCamera(testproc::Background& camera, const std::string& store,
                     const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {gCameraSim, "--listen", "127.0.0.1", "--port",
                                     "0",        "--user",   "admin",     "--password",
                                     "secret",   "--store",  store};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!camera.start(argv))
        return 0;
    return testproc::listeningPort(camera, 10s);
}

struct Row {
    std::string name;
    std::string model;               // "VGA" or "HD1"
    std::vector<std::string> sim;    // camera-sim's restart options
    std::vector<std::string> words;  // the uploader's words after the account
    std::string password = "secret"; // the one the uploader sends
    std::string bound;               // KV_WEBUI_TOOL_WATCH_SECONDS; empty: unset
    std::string outPattern;          // standard output, as a regular expression
    int status = 0;
    bool terminal = false;          // standard error is a terminal
    std::string errPattern = "";    // standard error (its last line on a terminal)
    std::string log = "status=200"; // in camera-sim's log; empty: no request at all
    bool restartedAtExit = true;    // camera-sim had gone away when the uploader ended
};

std::string quoted(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

std::vector<Row> rows() {
    // Away from 1 s after the package to 3 s: never back before 3 s.
    const std::vector<std::string> restarts = {"--restart-after", "1", "--down", "2"};
    const std::string back =
        quoted(kSuccess + kRestarting) + R"(The camera is back after [3-9] s\.\n\n)";
    // The watch does not depend on the series: each behaviour once, the series taking turns,
    // and a watched upload of each series.
    std::vector<Row> all;
    all.push_back({"vga_back", "VGA", restarts, {"-W"}, "secret", "30", back});
    {
        Row r{"hd_back_with_progress_lines", "HD1", restarts, {"-G", "-W"}, "secret", "30", back};
        r.errPattern = R"((progress [0-9]+ 5000\n)+waiting\nwatching\nrestarting\nback [3-9]\n)";
        all.push_back(r);
    }
    {
        Row r{"vga_never_back", "VGA", {"--restart-after", "0", "--down", "never"}, {"-W"},
              "secret",         "3",   quoted(kSuccess + kRestarting + kNotBack)};
        r.status = 247;
        // In a log or a pipe, as on a terminal.
        r.errPattern = R"(127\.0\.0\.1:[0-9]+: not back within [34] s of the upload's end; it )"
                       R"(went away after [01] s; its address may have changed \(DHCP\), a new )"
                       R"(search may find it\n)";
        all.push_back(r);
    }
    {
        Row r{"hd_never_back_on_terminal",
              "HD1",
              {"--restart-after", "0", "--down", "never"},
              {"-W"},
              "secret",
              "2",
              quoted(kSuccess + kRestarting + kNotBack)};
        r.status = 247;
        r.terminal = true;
        // Probed up to the bound itself: 2 s, and a part of one for the upload's answer.
        r.errPattern = R"(127\.0\.0\.1:[0-9]+: not back within [23] s of the upload's end; it )"
                       R"(went away after [01] s; its address may have changed \(DHCP\), a new )"
                       R"(search may find it\n)";
        all.push_back(r);
    }
    {
        Row r{"hd_never_away", "HD1", {}, {"-W"}, "secret", "2", quoted(kSuccess + kNotRestarted)};
        r.status = 248;
        r.errPattern = R"(127\.0\.0\.1:[0-9]+: took every connection for [23] s after the )"
                       R"(upload's end; it may not have taken the package\n)";
        r.restartedAtExit = false;
        all.push_back(r);
    }
    {
        Row r{"vga_never_away_on_terminal",    "VGA", {}, {"-W", "-G"}, "secret", "2",
              quoted(kSuccess + kNotRestarted)};
        r.status = 248;
        r.terminal = true;
        r.errPattern = R"(127\.0\.0\.1:[0-9]+: took every connection for [23] s after the )"
                       R"(upload's end; it may not have taken the package\n)";
        r.restartedAtExit = false;
        all.push_back(r);
    }
    {
        // Ends before the camera goes away, as before -W existed.
        Row r{"vga_without_W_unchanged",
              "VGA",
              {"--restart-after", "3", "--down", "1"},
              {},
              "secret",
              "",
              quoted(kSuccess)};
        r.restartedAtExit = false;
        all.push_back(r);
    }
    {
        Row r{"hd_failed_upload_never_watches",
              "HD1",
              restarts,
              {"-W"},
              "wrong",
              "",
              quoted(kWrongAccount)};
        r.status = 246;
        r.errPattern = R"(127\.0\.0\.1:[0-9]+: the camera answered "HTTP/1\.1 401 Unauthorized"\n)";
        r.log = "status=401";
        r.restartedAtExit = false;
        all.push_back(r);
    }
    {
        Row r{"vga_bad_bound_is_a_failed_check",
              "VGA",
              restarts,
              {"-W"},
              "secret",
              "0",
              quoted(kBadBound)};
        r.status = 2;
        r.log = "";
        r.restartedAtExit = false;
        all.push_back(r);
    }
    return all;
}

class Watch : public testing::TestWithParam<Row> {};

TEST_P(Watch, Outcome) {
    const Row& row = GetParam();
    ASSERT_FALSE(gUploader.empty()) << "run with --uploader PATH --camera-sim PATH";
    testproc::TempDir dir("watch-test");
    ASSERT_FALSE(dir.path().empty());
    const std::string store = dir.path() + "/store";
    ASSERT_EQ(::mkdir(store.c_str(), 0700), 0);
    const std::string package = dir.path() + "/package";
    std::ofstream(package) << std::string(5000, 'p');

    testproc::Background camera;
    const unsigned port = startCamera(camera, store, row.sim);
    ASSERT_NE(port, 0u) << "camera-sim did not get ready";

    std::vector<std::string> argv = {"/usr/bin/env", "-u", "KV_WEBUI_TOOL_WATCH_SECONDS"};
    if (!row.bound.empty())
        argv.push_back("KV_WEBUI_TOOL_WATCH_SECONDS=" + row.bound);
    argv.insert(argv.end(), {gUploader, "-p", std::to_string(port), "-i", "127.0.0.1", "-m",
                             row.model, "-f", package, "-u", "admin", "-P", row.password});
    argv.insert(argv.end(), row.words.begin(), row.words.end());
    const testproc::Finished run = testproc::run(argv, "", 60s, row.terminal);
    ASSERT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, row.status);
    EXPECT_TRUE(std::regex_match(run.out, std::regex(row.outPattern))) << "output:\n"
                                                                       << run.out << "\nexpected:\n"
                                                                       << row.outPattern;
    if (row.terminal) {
        // After the meter's cleared line, or after a line of its own.
        const std::size_t lastLine = run.err.find_last_of("\r\n", run.err.size() - 2);
        const std::string last =
            lastLine == std::string::npos ? run.err : run.err.substr(lastLine + 1);
        EXPECT_TRUE(std::regex_match(last, std::regex(row.errPattern)))
            << "terminal:\n"
            << run.err << "\nexpected the last line:\n"
            << row.errPattern;
    } else {
        EXPECT_TRUE(std::regex_match(run.err, std::regex(row.errPattern)))
            << "standard error:\n"
            << run.err << "\nexpected:\n"
            << row.errPattern;
    }
    if (row.status == 0 && !row.words.empty()) {
        // "back N" says the same N as the line on standard output.
        std::smatch out, err;
        if (std::regex_search(run.out, out, std::regex("back after ([0-9]+) s")) &&
            std::regex_search(run.err, err, std::regex("back ([0-9]+)\n"))) {
            EXPECT_EQ(out[1], err[1]);
        }
    }

    // What camera-sim printed until now: its restart shows as "camera-sim restarting".
    std::string simLines;
    while (const auto line = camera.readLine(200ms))
        simLines += *line + "\n";
    EXPECT_EQ(simLines.find("camera-sim restarting") != std::string::npos, row.restartedAtExit)
        << simLines;
    EXPECT_EQ(camera.stop(5s), 0) << camera.errors();
    const std::string log = testproc::readFile(store + "/log");
    if (row.log.empty()) {
        EXPECT_EQ(log, "");
    } else {
        // One upload; the watch's own connects send nothing, so they leave no record.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_NE(log.find(row.log), std::string::npos) << log;
    }
}

std::string rowName(const testing::TestParamInfo<Row>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(KvWebuiTool, Watch, testing::ValuesIn(rows()), rowName);

// Ctrl-C while the camera is away ends the uploader at once.
TEST(WatchInterrupt, SigintEndsTheWatch) {
    ASSERT_FALSE(gUploader.empty()) << "run with --uploader PATH --camera-sim PATH";
    for (const std::string model : {"VGA", "HD1"}) {
        SCOPED_TRACE(model);
        testproc::TempDir dir("watch-test");
        const std::string store = dir.path() + "/store";
        ASSERT_EQ(::mkdir(store.c_str(), 0700), 0);
        const std::string package = dir.path() + "/package";
        std::ofstream(package) << std::string(5000, 'p');
        testproc::Background camera;
        const unsigned port =
            startCamera(camera, store, {"--restart-after", "0", "--down", "never"});
        ASSERT_NE(port, 0u);
        testproc::Background uploader;
        ASSERT_TRUE(uploader.start({gUploader, "-p", std::to_string(port), "-i", "127.0.0.1", "-m",
                                    model, "-f", package, "-u", "admin", "-P", "secret", "-W"}));
        bool restarting = false;
        while (const auto line = uploader.readLine(20s)) {
            if (*line == "The camera is restarting ...") {
                restarting = true;
                break;
            }
        }
        ASSERT_TRUE(restarting) << "no restarting line";
        ASSERT_EQ(::kill(uploader.pid(), SIGINT), 0);
        // The default bound is 600 s: a watch that goes on is killed at this limit instead.
        uploader.wait(5s);
        EXPECT_EQ(uploader.endSignal(), SIGINT) << "ended otherwise, or only by the limit";
        EXPECT_FALSE(uploader.readLine(100ms).has_value()) << "printed more after the signal";
        EXPECT_EQ(camera.stop(5s), 0);
    }
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--uploader")
            gUploader = argv[++i];
        else if (word == "--camera-sim")
            gCameraSim = argv[++i];
    }
    return RUN_ALL_TESTS();
}
