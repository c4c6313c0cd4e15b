#pragma once
// The words of the uploader's -G channel on standard error, one line each. The uploader writes
// them; the window reads them for its progress bar.

#include <string_view>

namespace progress_channel {

inline constexpr std::string_view kProgress = "progress";     // "progress SENT TOTAL"
inline constexpr std::string_view kWaiting = "waiting";       // the camera's answer is due
inline constexpr std::string_view kWatching = "watching";     // -W: the camera's restart is due
inline constexpr std::string_view kRestarting = "restarting"; // -W: the camera went away
inline constexpr std::string_view kBack = "back";             // -W: "back SECONDS"

} // namespace progress_channel
