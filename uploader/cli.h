#pragma once

#include "messages.h"
#include "watch.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <istream>
#include <string>
#include <vector>

class ProgressLines;
struct UploadDetail;

using UploadRoutine =
    std::function<int(unsigned int port, const char* ip, const char* path, const char* user,
                      const char* pwd, UploadDetail* detail, ProgressLines* lines)>;

// The watch of -W after a successful upload; the real one unless a test hands in another.
using WatchRoutine = std::function<watch::Result(
    const std::string& ip, unsigned int port, watch::Clock::time_point packageOut,
    std::chrono::seconds bound, const std::function<void(watch::Event, long long)>& report)>;

struct CliEnvironment {
    std::FILE* out = stdout;
    std::istream* in = nullptr;    // read by -S
    std::FILE* terminal = nullptr; // a terminal's standard error, for the meter
    // Standard error: the lines of -G; without -G also the detail of a failure, as a log or a
    // pipe keeps it.
    std::FILE* progress = stderr;
    UploadRoutine vga;
    UploadRoutine hd;
    const char* watchBound = nullptr; // KV_WEBUI_TOOL_WATCH_SECONDS, read by -W; null: unset
    WatchRoutine watch = watch::watchAddress;
};

// The whole command line run: scan, checks, upload, message. Returns the exit status.
int runCli(const std::vector<std::string>& args, const CliEnvironment& env);

// The line that names what failed (the file, or the camera and its answer); empty when the
// result has none.
std::string failureDetail(int result, const std::string& ip, unsigned int port,
                          const std::string& path, const UploadDetail& detail);
