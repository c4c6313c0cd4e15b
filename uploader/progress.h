#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

// The lines of -G on standard error, for a program that runs the uploader and shows a bar:
// "progress SENT TOTAL" in bytes of the package, and "waiting" for the camera's answer.
class ProgressLines {
public:
    using Clock = std::chrono::steady_clock;
    // last: the line at TOTAL or "waiting", which may wait a moment for room.
    using Write = std::function<void(const std::string& line, bool last)>;
    using Now = std::function<Clock::time_point()>;
    // Eight a second at most, so that even the last line keeps within ten a second; with the
    // send giving control back every quarter second, a line still follows within half a second.
    static constexpr auto kInterval = std::chrono::milliseconds(125);

    explicit ProgressLines(Write write, Now now = Clock::now);

    // Right before the first package byte: "progress 0 TOTAL".
    void start(std::uint64_t total);
    // Bytes the socket accepted; a line when one is due, and always the one at TOTAL.
    void add(std::uint64_t bytes);
    // The whole request is out.
    void waiting();

private:
    void report(Clock::time_point now);

    Write write_;
    Now now_;
    std::uint64_t total_ = 0;
    std::uint64_t sent_ = 0;
    std::uint64_t reported_ = 0;
    Clock::time_point last_{};
};

// Writes each line with its line feed to `out`, or leaves it out when `out` has no room.
ProgressLines::Write lineWriter(std::FILE* out);

// A one-line meter on a terminal's standard error, as curl and scp show it; it hands the
// accepted bytes to the -G lines as well.
class ProgressMeter {
public:
    using Clock = std::chrono::steady_clock;
    ProgressMeter(std::uint64_t total, std::FILE* terminal, ProgressLines* lines = nullptr,
                  ProgressLines::Now now = Clock::now);
    ~ProgressMeter();
    ProgressMeter(const ProgressMeter&) = delete;
    ProgressMeter& operator=(const ProgressMeter&) = delete;

    void add(std::uint64_t bytes);

private:
    void draw(Clock::time_point now);

    std::uint64_t total_;
    std::uint64_t sent_ = 0;
    std::FILE* terminal_; // null: the meter stays silent
    ProgressLines* lines_;
    ProgressLines::Now now_;
    Clock::time_point start_;
    Clock::time_point lastDraw_;
    int width_ = 0;
};

// Standard error when it is a terminal, else null: the meter and the detail of a failure go there.
std::FILE* progressTerminal();
