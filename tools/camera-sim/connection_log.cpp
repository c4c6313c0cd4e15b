/*
 * Appends one timestamped line per connection event to a log file. open has to succeed first:
 * until then fd_ is negative and write returns without a trace. Each line is stamped with nowMs
 * when it is written, not when the log was opened.
 */
#include "connection_log.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace camsim {

ConnectionLog::~ConnectionLog() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool ConnectionLog::open(const std::string& path, std::string* error) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0 && error)
        *error = "cannot open " + path + ": " + std::strerror(errno);
    return fd_ >= 0;
}

std::string ConnectionLog::line(const char* event, std::int64_t ms, unsigned number) {
    return std::string(event) + " " + std::to_string(ms) + " " + std::to_string(number) + "\n";
}

std::int64_t ConnectionLog::nowMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened before the multiplication so a 32-bit time_t cannot overflow; 12 s and 345678901 ns
    // give 12345.
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void ConnectionLog::write(const char* event, unsigned number) {
    if (fd_ < 0)
        return;
    // One write per line: with O_APPEND a line never mixes with another writer's.
    const std::string text = line(event, nowMs(), number);
    if (::write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        std::fprintf(stderr, "camera-sim: cannot write the connection log: %s\n",
                     std::strerror(errno));
}

} // namespace camsim
