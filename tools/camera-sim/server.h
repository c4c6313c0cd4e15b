#pragma once

#include "options.h"

#include <cstdint>
#include <memory>
#include <string>

namespace camsim {

class Connections;

// The HTTP side of the simulated camera. One connection at a time: a camera's upgrade CGI
// takes one package at a time as well. Connections that come meanwhile are accepted at once
// and wait their turn, so that the connection log tells when each was opened.
class CameraServer {
public:
    explicit CameraServer(SimOptions options);
    ~CameraServer();
    CameraServer(const CameraServer&) = delete;
    CameraServer& operator=(const CameraServer&) = delete;

    // Binds and listens; on failure returns false and sets *error.
    bool open(std::string* error);
    std::uint16_t port() const { return port_; }

    // Serves connections until stopFd becomes readable or the requested number of requests
    // was handled. Returns the exit status.
    int run(int stopFd);

private:
    // Away for the down time, then listening again; false on the stop signal or a failure.
    bool restart(int stopFd);

    void closeListener();

    SimOptions options_;
    std::unique_ptr<Connections> connections_;
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    unsigned requests_ = 0;
    bool failed_ = false;
    bool connectionLogOpen_ = false;
};

} // namespace camsim
