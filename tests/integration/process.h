#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testproc {

struct Finished {
    bool started = false;
    bool timedOut = false; // killed at the time limit
    int exitStatus = -1;   // -1 when ended by a signal
    int signal = 0;
    std::string out;
    std::string err;
};

// Runs argv[0] with `input` on standard input and both outputs captured; kills it at `limit`.
// errorOnTerminal: standard error is a terminal (a pseudo-terminal in raw mode, so that its
// bytes arrive unchanged), as when a user runs the program from a shell.
Finished run(const std::vector<std::string>& argv, const std::string& input,
             std::chrono::milliseconds limit, bool errorOnTerminal = false);

// Where standard error goes.
enum class ErrorStream {
    Pipe,     // a pipe that is read, into Finished::err
    Terminal, // a pseudo-terminal, as with errorOnTerminal
    FullPipe, // a 4 KiB pipe, full from the start and never read: a reader that went away
};
Finished run(const std::vector<std::string>& argv, const std::string& input,
             std::chrono::milliseconds limit, ErrorStream error);

// A process running in the background, its standard output readable line by line. The
// destructor kills it if it still runs.
class Background {
public:
    Background() = default;
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    bool start(const std::vector<std::string>& argv);
    // The next line of standard output without its line end; nothing at end or time-out.
    std::optional<std::string> readLine(std::chrono::milliseconds limit);
    // Waits for the exit; kills the process at the limit. Returns the exit status, or -1.
    int wait(std::chrono::milliseconds limit);
    // SIGTERM, then wait().
    int stop(std::chrono::milliseconds limit);
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The signal that ended it, or 0 (read after it ended).
    int endSignal() const { return signal_; }
    // Everything it wrote to standard error (read after it ended).
    const std::string& errors() const { return err_; }

private:
    void readErrors();
    pid_t pid_ = -1;
    int pidFd_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string outBuffer_;
    std::string err_;
    int status_ = -1;
    int signal_ = 0;
};

// A fresh folder under /tmp named from `prefix`, removed with all it holds; path() is empty
// when it could not be made.
class TempDir {
public:
    explicit TempDir(const std::string& prefix);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The whole file; empty when it cannot be read (then *exists is false).
std::string readFile(const std::string& path, bool* exists = nullptr);

// The port from camera-sim's first line ("camera-sim listening on 127.0.0.1:PORT"), or 0 when
// that line does not come within `limit`; *line gets what came instead.
unsigned listeningPort(Background& camera, std::chrono::milliseconds limit,
                       std::string* line = nullptr);

} // namespace testproc
