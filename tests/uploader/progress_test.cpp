/*
 * Scripts a clock by hand and checks what the progress classes write and when. ProgressMeter draws
 * on a terminal stream and hands its bytes on to a ProgressLines, which turns them into text lines
 * for a callback. Both take their clock as a function, so most tests move a local time point and
 * never sleep. The last tests go one level lower, to the writer that puts such lines on a stream
 * and may leave one out when a pipe has no room.
 */
#include "messages.h"
#include "progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = ProgressLines::Clock;
using std::chrono::milliseconds;

// What the meter draws while `drive` steps the scripted clock `now` through the calls.
std::string meterOutput(void (*drive)(ProgressMeter&, Clock::time_point& now)) {
    // open_memstream keeps both variables up to date only at a flush or close, and the buffer may
    // move as it grows, so neither is read before fclose.
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* terminal = open_memstream(&buffer, &size);
    {
        // The inner scope ends the meter's life before fclose, because the meter clears its line
        // when it is destroyed and that output must still reach the stream.
        Clock::time_point now{};
        ProgressMeter meter(4 * 1024 * 1024, terminal, nullptr, [&now] { return now; });
        drive(meter, now);
    }
    std::fclose(terminal);
    std::string out(buffer, size);
    // The stream's buffer comes from malloc and belongs to the caller once the stream is closed;
    // the string above already holds a copy.
    std::free(buffer);
    return out;
}

TEST(ProgressMeter, DrawsAtMostTenTimesASecondAndClearsItsLine) {
    const std::string out = meterOutput([](ProgressMeter& meter, Clock::time_point& now) {
        // One second before the first MiB gives the 1.0 MiB/s expected below.
        now += milliseconds(1000);
        meter.add(1024 * 1024); // first piece: drawn
        // 1000 steps of 99 microseconds make 99 ms, just short of the interval, so none of these
        // calls may draw.
        for (int i = 0; i < 1000; ++i) {
            now += std::chrono::microseconds(99);
            meter.add(1024); // within 100 ms of the last drawing: not drawn
        }
        // 1 MiB + 1000 KiB + (3 MiB - 1000 KiB) is exactly the total of 4 MiB.
        meter.add(3 * 1024 * 1024 - 1000 * 1024); // the last byte: always drawn
    });
    std::size_t draws = 0;
    for (std::size_t at = out.find('\r'); at != std::string::npos; at = out.find('\r', at + 1))
        ++draws;
    // Two drawings, then the clearing "\r<blanks>\r".
    EXPECT_EQ(draws, 4u) << out;
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(out.rfind("\r1.0 MiB / 4.0 MiB   25%  1.0 MiB/s", 0), 0u) << out;
    EXPECT_NE(out.find("\r4.0 MiB / 4.0 MiB  100%"), std::string::npos) << out;
    // Starting at size - 2 skips the final carriage return and finds the one that opens the
    // clearing.
    const std::string::size_type clear = out.rfind('\r', out.size() - 2);
    EXPECT_EQ(out.back(), '\r');
    EXPECT_EQ(out.find_first_not_of(' ', clear + 1), out.size() - 1) << "ends with blanks only";
}

TEST(ProgressMeter, DrawsAgainOnceTheIntervalHasPassed) {
    const std::string out = meterOutput([](ProgressMeter& meter, Clock::time_point& now) {
        // 1 MiB in 500 ms is the 2.0 MiB/s of the first drawing.
        now += milliseconds(500);
        meter.add(1024 * 1024);
        now += milliseconds(99);
        meter.add(1024 * 1024); // not drawn
        now += milliseconds(1);
        meter.add(0); // drawn: 100 ms since the last drawing, though no byte came
    });
    // Two drawings, the second at the rate of 2 MiB in 0.6 s, then the clearing.
    EXPECT_EQ(
        out.rfind("\r1.0 MiB / 4.0 MiB   25%  2.0 MiB/s\r2.0 MiB / 4.0 MiB   50%  3.3 MiB/s\r", 0),
        0u)
        << out;
}

// Standard output and error, caught in a file while the meter runs without a terminal.
class CaughtStreams {
public:
    CaughtStreams() {
        char pattern[] = "/tmp/meter-test-XXXXXX";
        // mkstemp fills in the name in the array. Unlinking it at once leaves a nameless file that
        // lives as long as its descriptors, so nothing stays in /tmp.
        file_ = ::mkstemp(pattern);
        ::unlink(pattern);
        // Text already buffered for the real streams must leave first, or it would land in the
        // file and be counted as the meter's.
        std::fflush(stdout);
        std::fflush(stderr);
        out_ = ::dup(STDOUT_FILENO);
        err_ = ::dup(STDERR_FILENO);
        ::dup2(file_, STDOUT_FILENO);
        ::dup2(file_, STDERR_FILENO);
    }
    ~CaughtStreams() { restore(); }
    // What reached either stream.
    off_t restore() {
        // Runs once: later calls, the destructor's among them, skip the block and return the size
        // already found.
        if (out_ >= 0) {
            // Output still in the stdio buffers belongs to the caught period, so it is flushed
            // while both descriptors still point at the file.
            std::fflush(stdout);
            std::fflush(stderr);
            ::dup2(out_, STDOUT_FILENO);
            ::dup2(err_, STDERR_FILENO);
            ::close(out_);
            ::close(err_);
            out_ = err_ = -1;
            // Both streams were duplicated from one descriptor and share its offset, so their
            // writes follow each other and the end position is the sum of both.
            size_ = ::lseek(file_, 0, SEEK_END);
            ::close(file_);
        }
        return size_;
    }

private:
    int file_ = -1;
    int out_ = -1;
    int err_ = -1;
    off_t size_ = 0;
};

TEST(ProgressMeter, SilentWithoutTerminal) {
    std::vector<std::string> lines;
    // No clock is given here, so real time decides whether a line comes between the first and the
    // last; hence at least two lines are asked for.
    ProgressLines progress([&](const std::string& line, bool) { lines.push_back(line); });
    CaughtStreams caught;
    {
        ProgressMeter meter(100, nullptr, &progress);
        meter.add(40);
        meter.add(60);
    }
    // restore() runs before the message is printed, so a failure shows on the real output and not
    // in the file.
    EXPECT_EQ(caught.restore(), 0) << "the meter wrote to standard output or error";
    // The -G lines still get every byte.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "progress 0 100");
    EXPECT_EQ(lines.back(), "progress 100 100");
}

// The lines written while a scripted clock steps through the calls.
struct LinesRun {
    std::vector<std::string> lines;
    Clock::time_point now{};
};

// Both callbacks hold a reference to `run`, which must outlive the returned object and stay where
// it is.
ProgressLines linesFor(LinesRun& run) {
    return ProgressLines([&run](const std::string& line, bool) { run.lines.push_back(line); },
                         [&run] { return run.now; });
}

TEST(ProgressLines, WhenALineIsWritten) {
    struct Step {
        int afterMs;          // clock step before the call
        // The rows fix the interval at 125 ms. In the second row 100 bytes at 124 ms are held, 100
        // more at 125 ms bring "progress 200 1000", and those at 135 ms are held again. In the
        // last row 4294967296 + 705032704 = 5000000000, so a 32-bit count would show.
        std::uint64_t bytes;  // accepted bytes; 0 with waiting
        bool waiting = false; // the call is waiting() instead of add()
    };
    struct Row {
        const char* name;
        std::uint64_t total;
        std::vector<Step> steps;
        std::vector<std::string> lines; // after the start line
    };
    const std::vector<Row> rows = {
        {"fast link: only the first and the last",
         1000,
         {{1, 400}, {1, 400}, {1, 200}},
         {"progress 1000 1000"}},
        {"a line once the interval has passed",
         1000,
         {{124, 100}, {1, 100}, {10, 100}},
         {"progress 200 1000"}},
        {"the interval counts from the last line",
         1000,
         {{125, 1}, {100, 1}, {25, 1}, {1, 997}},
         {"progress 1 1000", "progress 3 1000", "progress 1000 1000"}},
        {"a long stall, then bytes", 1000, {{5000, 10}}, {"progress 10 1000"}},
        {"no bytes, no line", 1000, {{500, 0}, {500, 0}}, {}},
        {"bytes held by the interval go out on an idle turn",
         1000,
         {{10, 100}, {200, 0}, {200, 0}},
         {"progress 100 1000"}},
        {"nothing after the last", 10, {{1, 10}, {500, 5}}, {"progress 10 10"}},
        {"waiting after the last", 10, {{1, 10}, {1, 0, true}}, {"progress 10 10", "waiting"}},
        {"empty package: the start line is also the last",
         0,
         {{200, 0}, {1, 0, true}},
         {"waiting"}},
        {"beyond 32 bits",
         5000000000ull,
         {{200, 4294967296ull}, {200, 705032704ull}},
         {"progress 4294967296 5000000000", "progress 5000000000 5000000000"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LinesRun run;
        ProgressLines lines = linesFor(run);
        lines.start(row.total);
        // Stops here if the start line did not come, since begin() + 1 below needs one element.
        ASSERT_EQ(run.lines.size(), 1u);
        EXPECT_EQ(run.lines.front(), "progress 0 " + std::to_string(row.total));
        for (const Step& step : row.steps) {
            // The clock moves before the call, so afterMs is the time since the call before it.
            run.now += milliseconds(step.afterMs);
            if (step.waiting)
                lines.waiting();
            else
                lines.add(step.bytes);
        }
        EXPECT_EQ(std::vector<std::string>(run.lines.begin() + 1, run.lines.end()), row.lines);
    }
}

TEST(ProgressLines, RateStaysWithinTheBoundsOnASteadyLink) {
    // A piece every 10 ms for 10 s: a line at least every half second, at most ten a second.
    LinesRun run;
    ProgressLines lines = linesFor(run);
    const std::uint64_t pieces = 1000;
    lines.start(pieces * 2048);
    // The start line's time is the first entry, so the wait for the first real line is checked
    // too.
    std::vector<Clock::time_point> at = {run.now};
    std::size_t seen = 1;
    for (std::uint64_t i = 0; i < pieces; ++i) {
        run.now += milliseconds(10);
        lines.add(2048);
        if (run.lines.size() > seen) {
            at.push_back(run.now);
            seen = run.lines.size();
        }
    }
    EXPECT_EQ(run.lines.back(), "progress 2048000 2048000");
    for (std::size_t i = 1; i < at.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LE(at[i] - at[i - 1], milliseconds(500));
    }
    // In any second, the last line included.
    for (std::size_t i = 0; i + 10 < at.size(); ++i) {
        SCOPED_TRACE(i);
        // Eleven lines must span more than a second. With pieces every 10 ms the 125 ms interval
        // is met at 130 ms, so ten gaps take 1300 ms, or 1290 ms when the last one ends at the
        // final byte.
        EXPECT_GT(at[i + 10] - at[i], milliseconds(1000));
    }
}

TEST(ProgressLines, MeterHandsTheBytesOnAndStaysSilentItself) {
    LinesRun run;
    ProgressLines lines = linesFor(run);
    {
        ProgressMeter meter(3000, nullptr, &lines);
        // The meter's constructor has already started the lines with its own total; the test never
        // calls start().
        EXPECT_EQ(run.lines, std::vector<std::string>{"progress 0 3000"});
        meter.add(1000);
        meter.add(2000);
    }
    EXPECT_EQ(run.lines.back(), "progress 3000 3000");
}

TEST(ProgressLines, LineWriterEndsEachLine) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    const ProgressLines::Write write = lineWriter(out);
    write("progress 0 5", false);
    write("waiting", true);
    std::fclose(out);
    EXPECT_EQ(std::string(buffer, size), "progress 0 5\nwaiting\n");
    std::free(buffer);
}

TEST(ProgressLines, LinesAreLeftOutWhenThePipeIsFull) {
    int ends[2];
    // Non-blocking at first, so that filling the pipe cannot hang the test if its capacity is not
    // as expected.
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_GE(::fcntl(ends[0], F_SETPIPE_SZ, 4096), 0);
    const std::string page(4096, 'x');
    ASSERT_EQ(::write(ends[1], page.data(), page.size()), 4096);
    ::fcntl(ends[1], F_SETFL, 0); // the uploader's standard error blocks
    // The stream takes over the write end, and fclose closes it; only the read end is closed by
    // hand.
    std::FILE* out = ::fdopen(ends[1], "w");
    ASSERT_NE(out, nullptr);
    struct Row {
        const char* name;
        // Even a line that may wait is given up in the end, because nobody reads the pipe during
        // the loop.
        bool mayWait;
    };
    for (const Row& row : {Row{"advice", false}, Row{"the last line", true}}) {
        SCOPED_TRACE(row.name);
        // A blocking write would hold this thread for good; the test would time out.
        EXPECT_FALSE(sayProgress(out, "progress 1 2", row.mayWait));
    }
    char buffer[4096];
    // Takes out exactly the filler. The next read gives just the 8 bytes of "waiting\n", which
    // shows that the two lines left out did not stay in the stream's buffer to come out later.
    ASSERT_EQ(::read(ends[0], buffer, sizeof buffer), 4096);
    EXPECT_TRUE(sayProgress(out, "waiting", true));
    EXPECT_EQ(::read(ends[0], buffer, sizeof buffer), 8);
    EXPECT_EQ(std::string(buffer, 8), "waiting\n");
    std::fclose(out);
    ::close(ends[0]);
}

} // namespace
