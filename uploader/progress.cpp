/*
 * Turns counts of package bytes into throttled output: plain lines for a program that reads them,
 * and one redrawn line on a terminal. ProgressMeter::add takes increments, passes them to its
 * ProgressLines if there is one, then redraws only when it has a terminal. Each side keeps its own
 * sum and its own time of last output, so their intervals run independently. ProgressLines::start
 * must come before add because it sets the total; the meter's constructor sees to that.
 */
#include "progress.h"

#include "progress_channel.h"

#include "messages.h"

#include <string>
#include <unistd.h>
#include <utility>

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

ProgressLines::ProgressLines(Write write, Now now)
    : write_(std::move(write)), now_(std::move(now)) {}

void ProgressLines::start(std::uint64_t total) {
    total_ = total;
    sent_ = 0;
    reported_ = 0;
    report(now_());
}

void ProgressLines::add(std::uint64_t bytes) {
    // Once the line at the total is out, a later add writes nothing, so that line cannot appear
    // twice. With a total of 0, the line from start is already the last.
    if (reported_ == total_)
        return;
    sent_ += bytes;
    // Bytes held back by the interval still go out on a later idle turn.
    if (sent_ == reported_)
        return;
    const Clock::time_point now = now_();
    if (sent_ >= total_ || now - last_ >= kInterval)
        report(now);
}

void ProgressLines::waiting() {
    write_(progress_channel::format({progress_channel::Line::Kind::Waiting}), true);
}

void ProgressLines::report(Clock::time_point now) {
    last_ = now;
    reported_ = sent_;
    write_(progress_channel::format(progress_channel::progressLine(sent_, total_)),
           sent_ >= total_);
}

ProgressLines::Write lineWriter(std::FILE* out) {
    return [out](const std::string& line, bool last) { sayProgress(out, line, last); };
}

std::FILE* progressTerminal() {
    return isatty(STDERR_FILENO) ? stderr : nullptr;
}

// Setting lastDraw_ one interval back lets the first add draw at once. The initialisers rely on
// now_, start_ and lastDraw_ being declared in that order.
ProgressMeter::ProgressMeter(std::uint64_t total, std::FILE* terminal, ProgressLines* lines,
                             ProgressLines::Now now)
    : total_(total), terminal_(terminal), lines_(lines), now_(std::move(now)), start_(now_()),
      lastDraw_(start_ - kRedrawInterval) {
    if (lines_)
        lines_->start(total);
}

ProgressMeter::~ProgressMeter() {
    if (terminal_ && width_ > 0) {
        std::fprintf(terminal_, "\r%*s\r", width_, "");
        std::fflush(terminal_);
    }
}

void ProgressMeter::add(std::uint64_t bytes) {
    sent_ += bytes;
    if (lines_)
        lines_->add(bytes);
    if (!terminal_)
        return;
    const Clock::time_point now = now_();
    if (now - lastDraw_ < kRedrawInterval && sent_ < total_)
        return;
    lastDraw_ = now;
    draw(now);
}

void ProgressMeter::draw(Clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now - start_).count();
    // Rounds down, so 999 of 1000 bytes shows 99% and 100% means the whole package.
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
