#pragma once

#include <cstdint>
#include <string>

namespace camsim {

// --connection-log: one line per TCP connection opened (accepted) and closed by camera-sim,
//   "open MS N" / "close MS N"
// MS: milliseconds of CLOCK_MONOTONIC, the same clock in every process of the machine, so that
// the records of several cameras merge into one time line; N: the connection's number from 1.
class ConnectionLog {
public:
    ConnectionLog() = default;
    ~ConnectionLog();
    ConnectionLog(const ConnectionLog&) = delete;
    ConnectionLog& operator=(const ConnectionLog&) = delete;

    // Appends to path; false with *error when it cannot be opened. Without open, nothing is kept.
    bool open(const std::string& path, std::string* error);
    void opened(unsigned number) { write("open", number); }
    void closed(unsigned number) { write("close", number); }

    static std::string line(const char* event, std::int64_t ms, unsigned number);
    static std::int64_t nowMs();

private:
    void write(const char* event, unsigned number);
    int fd_ = -1;
};

} // namespace camsim
