#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

// A one-line meter on a terminal's standard error, as curl and scp show it.
class ProgressMeter {
public:
    ProgressMeter(std::uint64_t total, std::FILE* terminal);
    ~ProgressMeter();
    ProgressMeter(const ProgressMeter&) = delete;
    ProgressMeter& operator=(const ProgressMeter&) = delete;

    void add(std::uint64_t bytes);

private:
    void draw();

    std::uint64_t total_;
    std::uint64_t sent_ = 0;
    std::FILE* terminal_; // null: the meter stays silent
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
    int width_ = 0;
};

// Standard error when it is a terminal, else null: the meter and the detail of a failure go there.
std::FILE* progressTerminal();
