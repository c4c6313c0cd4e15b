#pragma once
// The time bounds of an update, said once: the uploader, the window, the batch and the
// command-line programs read them here. The answer waits differ by series and live in the
// series table (camera_series.h).

#include <chrono>

namespace bounds {

// The one TCP connect before an upload: a camera that takes longer is not there.
inline constexpr std::chrono::milliseconds kReachabilityCheck = std::chrono::seconds(3);
// A camera that takes no byte of the package for this long is not coming back.
inline constexpr std::chrono::milliseconds kSendStall = std::chrono::seconds(60);
// -W: the whole watch of a camera's restart, and the longest one the variable may set.
inline constexpr std::chrono::seconds kWatch{600};
inline constexpr std::chrono::seconds kWatchLongest{3600};
// The shortest watch a user may choose ("Wait for the restart", --watch-seconds): a camera's
// restart takes longer than that.
inline constexpr std::chrono::seconds kWatchShortest{10};

static_assert(kReachabilityCheck < kSendStall && kSendStall < kWatch && kWatch <= kWatchLongest);
static_assert(kWatchShortest < kWatch);

} // namespace bounds
