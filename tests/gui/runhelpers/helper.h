#pragma once
// Shared bits of the small programs that stand in for the uploader in the upload run's tests.

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace helper {

// Every helper ends itself after this many seconds, so a test that loses it leaves nothing.
inline void boundLife(unsigned seconds = 60) {
    ::alarm(seconds);
}

inline void out(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

inline void err(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
}

// Blocks until the test opens the FIFO named by IPCAMERA_TEST_FIFO and closes it again; what
// the test wrote there. Empty when no FIFO is named.
inline std::string awaitTest() {
    const char* path = std::getenv("IPCAMERA_TEST_FIFO");
    if (!path) {
        return {};
    }
    const int fd = ::open(path, O_RDONLY);
    std::string said;
    char buffer[256];
    ssize_t got = 0;
    while (fd >= 0 && (got = ::read(fd, buffer, sizeof buffer)) > 0) {
        said.append(buffer, std::size_t(got));
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return said;
}

// The word after the last "-x" of the command line; empty when there is none.
inline std::string valueAfter(int argc, char** argv, const std::string& option) {
    std::string value;
    for (int i = 1; i + 1 < argc; ++i) {
        if (argv[i] == option) {
            value = argv[i + 1];
        }
    }
    return value;
}

// The end of an upload with -W, once the camera has gone away: it comes back after 7 s when the
// test says "back", and never on anything else (exit status 247).
inline int cameraBackWhenTold() {
    if (awaitTest() == "back") {
        out("The camera is back after 7 s.\n");
        err("back 7\n");
        return 0;
    }
    out("ERROR: The camera did not come back\n");
    return 247;
}

} // namespace helper
