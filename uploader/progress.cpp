#include "progress.h"

#include <string>
#include <unistd.h>

namespace {
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

std::string humanSize(double bytes) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB"};
    int unit = 0;
    while (bytes >= 1024.0 && unit < 3) {
        bytes /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}
} // namespace

std::FILE* progressTerminal() {
    return isatty(STDERR_FILENO) ? stderr : nullptr;
}

ProgressMeter::ProgressMeter(std::uint64_t total, std::FILE* terminal)
    : total_(total), terminal_(terminal), start_(std::chrono::steady_clock::now()),
      lastDraw_(start_ - kRedrawInterval) {}

ProgressMeter::~ProgressMeter() {
    if (terminal_ && width_ > 0) {
        std::fprintf(terminal_, "\r%*s\r", width_, "");
        std::fflush(terminal_);
    }
}

void ProgressMeter::add(std::uint64_t bytes) {
    sent_ += bytes;
    if (!terminal_)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastDraw_ < kRedrawInterval && sent_ < total_)
        return;
    lastDraw_ = now;
    draw();
}

void ProgressMeter::draw() {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const unsigned percent = total_ ? static_cast<unsigned>(sent_ * 100 / total_) : 100;
    const std::string rate = seconds > 0 ? humanSize(sent_ / seconds) + "/s" : "";
    char line[128];
    const int length = std::snprintf(
        line, sizeof line, "%s / %s  %3u%%  %s", humanSize(static_cast<double>(sent_)).c_str(),
        humanSize(static_cast<double>(total_)).c_str(), percent, rate.c_str());
    // Pad over a longer previous line.
    std::fprintf(terminal_, "\r%s%*s", line, width_ > length ? width_ - length : 0, "");
    std::fflush(terminal_);
    if (length > width_)
        width_ = length;
}
