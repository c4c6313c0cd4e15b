#pragma once
// The uploader's -G channel on standard error, one line each: its words, and the one formatter
// and parser of its lines. The uploader writes them; the window reads them for its progress bar.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace progress_channel {

inline constexpr std::string_view kProgress = "progress";     // "progress SENT TOTAL"
inline constexpr std::string_view kWaiting = "waiting";       // the camera's answer is due
inline constexpr std::string_view kWatching = "watching";     // -W: the camera's restart is due
inline constexpr std::string_view kRestarting = "restarting"; // -W: the camera went away
inline constexpr std::string_view kBack = "back";             // -W: "back SECONDS"

// One line of the channel. Numbers are decimal, 1 to 20 digits, within 64 bits.
struct Line {
    enum class Kind { Progress, Waiting, Watching, Restarting, Back };
    Kind kind = Kind::Progress;
    std::uint64_t sent = 0;    // Progress: bytes of the package the camera has taken
    std::uint64_t total = 0;   // Progress: the package's size
    std::uint64_t seconds = 0; // Back: whole seconds since the package was out
    bool operator==(const Line& other) const {
        return kind == other.kind && sent == other.sent && total == other.total &&
               seconds == other.seconds;
    }
};

inline Line progressLine(std::uint64_t sent, std::uint64_t total) {
    return {Line::Kind::Progress, sent, total, 0};
}
inline Line backLine(std::uint64_t seconds) {
    return {Line::Kind::Back, 0, 0, seconds};
}

// The line's text, without its line feed.
std::string format(const Line& line);

// A whole line, without its line feed; nothing for any other text.
std::optional<Line> parse(std::string_view text);

// Whether more bytes could still make `piece` (a line's start, no line feed) a line of the
// channel. Only the form counts: a number past 64 bits is refused by parse, at the line feed.
bool mayBecomeLine(std::string_view piece);

} // namespace progress_channel
