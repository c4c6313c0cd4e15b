#include "messages.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {

const char* const kSuccess[] = {
    "\nFile transfer successfully, please wait until the camera is restarting!",
    "\nThis may take several minutes ...\n",
};

// The longest wait for room for the last progress line and "waiting".
constexpr int kLastLineWaitMs = 500;

} // namespace

void say(std::FILE* out, const char* text) {
    std::fputs(text, out);
    std::fputc('\n', out);
    std::fflush(out);
}

void saySuccess(std::FILE* out) {
    for (const char* line : kSuccess)
        say(out, line);
}

void sayTakenUnknown(std::FILE* terminal, int error) {
    say(terminal, (std::string("note: the socket could not tell what the camera had taken (") +
                   std::strerror(error) + "); the progress counted the bytes sent")
                      .c_str());
}

void sayRestarting(std::FILE* out) {
    say(out, "The camera is restarting ...");
}

void sayBack(std::FILE* out, long long seconds) {
    say(out, ("The camera is back after " + std::to_string(seconds) + " s.\n").c_str());
}

bool sayProgress(std::FILE* out, const std::string& line, bool mayWait) {
    const int fd = ::fileno(out);
    if (fd < 0) {
        // A stream in memory always has room.
        say(out, line.c_str());
        return true;
    }
    std::fflush(out);
    // One write of a short line after poll has seen room: a pipe takes it whole without
    // blocking, since nobody else writes to our standard error while we run.
    const std::string text = line + "\n";
    pollfd waiter{fd, POLLOUT, 0};
    int ready;
    do
        ready = ::poll(&waiter, 1, mayWait ? kLastLineWaitMs : 0);
    while (ready < 0 && errno == EINTR);
    if (ready != 1 || !(waiter.revents & POLLOUT))
        return false;
    ssize_t written;
    do
        written = ::write(fd, text.data(), text.size());
    while (written < 0 && errno == EINTR);
    return written == static_cast<ssize_t>(text.size());
}
