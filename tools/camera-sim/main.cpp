#include "options.h"
#include "search_responder.h"
#include "server.h"
#include "standard_streams.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

int stopPipe[2] = {-1, -1};

// Makes the stop descriptor readable for good: it is watched, never read.
void requestStop() {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopPipe[1], &byte, 1);
    errno = saved;
}

extern "C" void onStopSignal(int) {
    requestStop();
}

bool installStopSignals() {
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &action, nullptr) != 0 || ::sigaction(SIGINT, &action, nullptr) != 0)
        return false;
    // A client that vanishes mid-answer must not end the camera.
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}

// Written to a temporary name and renamed, so that a reader never sees half a number.
bool writeReadyFile(const std::string& file, unsigned port) {
    const std::string temporary = file + ".tmp" + std::to_string(::getpid());
    std::FILE* out = std::fopen(temporary.c_str(), "w");
    if (!out)
        return false;
    const bool written = std::fprintf(out, "%u\n", port) > 0;
    if (std::fclose(out) != 0 || !written || std::rename(temporary.c_str(), file.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Before anything is opened: a closed stream would hand its number to a socket or package.
    if (!openStandardStreams())
        return 1;
    const camsim::OptionsParse parse =
        camsim::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parse.ok) {
        std::fprintf(stderr, "camera-sim: %s\nTry 'camera-sim --help' for the options.\n",
                     parse.error.c_str());
        return 2;
    }
    const camsim::SimOptions& options = parse.options;
    if (options.help) {
        std::fputs(camsim::helpText().c_str(), stdout);
        return 0;
    }
    if (!installStopSignals()) {
        std::perror("camera-sim: signals");
        return 1;
    }

    camsim::CameraServer server(options);
    std::string error;
    if (!server.open(&error)) {
        std::fprintf(stderr, "camera-sim: %s\n", error.c_str());
        return 1;
    }

    SearchResponder responder;
    if (options.search) {
        SearchResponderOptions searchOptions;
        searchOptions.address = options.listen;
        searchOptions.vga = options.vga;
        searchOptions.hd = options.hd;
        searchOptions.vgaPort = options.vgaSearchPort;
        searchOptions.hdPort = options.hdSearchPort;
        searchOptions.answerTwice = options.answerTwice;
        searchOptions.zeroDatagram = options.zeroDatagram;
        searchOptions.oversizedDatagram = options.oversizedDatagram;
        searchOptions.delayMs = options.searchDelayMs;
        if (!responder.open(searchOptions, &error)) {
            std::fprintf(stderr, "camera-sim: search: %s\n", error.c_str());
            return 1;
        }
    }

    if (!options.readyFile.empty() && !writeReadyFile(options.readyFile, server.port())) {
        std::fprintf(stderr, "camera-sim: cannot write %s\n", options.readyFile.c_str());
        return 1;
    }
    std::printf("camera-sim listening on %s:%u\n", options.listen.c_str(), server.port());
    std::fflush(stdout);

    // Both threads watch the stop descriptor: a signal ends both, and the server's own end
    // (--requests) ends the search through the same byte.
    std::thread search;
    if (options.search)
        search = std::thread([&] { responder.run(stopPipe[0]); });

    const int status = server.run(stopPipe[0]);

    requestStop();
    if (search.joinable())
        search.join();
    return status;
}
