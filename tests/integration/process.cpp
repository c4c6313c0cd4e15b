/*
 * Starts child processes with their standard streams redirected and collects output, exit status
 * and ending signal under a time limit. Both ways of running a program go through spawn(), which
 * hands back the parent's descriptor ends. run() does everything in one call, polling the outputs
 * and a pidfd together, while Background keeps the descriptors between calls so that a test can
 * read lines, send signals and then wait. Background's error text is collected only inside wait(),
 * once the process has been reaped. A descriptor of -1 means closed or absent throughout, and
 * poll() skips such entries.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

extern char** environ;

namespace testproc {

namespace {

using Clock = std::chrono::steady_clock;

struct Spawned {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
    int err = -1;
};

// Resets the descriptor to -1, so closing twice is harmless and loops can test for an open stream.
void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// errPipe[0] becomes the terminal's master side, errPipe[1] its slave side.
bool openTerminal(int errPipe[2]) {
    if (::openpty(&errPipe[0], &errPipe[1], nullptr, nullptr, nullptr) != 0)
        return false;
    // Raw mode stops the terminal from rewriting the bytes, such as turning "\n" into "\r\n".
    termios mode{};
    ::tcgetattr(errPipe[1], &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(errPipe[1], TCSANOW, &mode);
    ::fcntl(errPipe[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(errPipe[1], F_SETFD, FD_CLOEXEC);
    return true;
}

// A pipe of one page that holds a page already, so that no write fits.
bool openFullPipe(int errPipe[2]) {
    if (::pipe2(errPipe, O_CLOEXEC) != 0 || ::fcntl(errPipe[0], F_SETPIPE_SZ, 4096) < 0)
        return false;
    const std::string page(4096, 'x');
    // Non-blocking mode lasts just for the filling write, which then fails instead of hanging if
    // the page does not fit. The flags belong to the open pipe and the child would inherit them,
    // so they are restored for its writes to block.
    const int flags = ::fcntl(errPipe[1], F_GETFL);
    ::fcntl(errPipe[1], F_SETFL, flags | O_NONBLOCK);
    const bool full = ::write(errPipe[1], page.data(), page.size()) == 4096;
    ::fcntl(errPipe[1], F_SETFL, flags);
    return full;
}

// On failure the returned pid is -1. Without input the child reads /dev/null and the returned in
// stays -1.
Spawned spawn(const std::vector<std::string>& argv, bool withInput,
              ErrorStream error = ErrorStream::Pipe) {
    Spawned s;
    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    const bool errOpen = error == ErrorStream::Terminal   ? openTerminal(errPipe)
                         : error == ErrorStream::FullPipe ? openFullPipe(errPipe)
                                                          : ::pipe2(errPipe, O_CLOEXEC) == 0;
    if ((withInput && ::pipe2(inPipe, O_CLOEXEC) != 0) || ::pipe2(outPipe, O_CLOEXEC) != 0 ||
        !errOpen)
        return s;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (withInput)
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // dup2 leaves the copies without close-on-exec, while the originals have it, so the child
    // keeps just 0, 1 and 2 from these pipes.
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // args[0] is used as a path, with no search through PATH. The pointers in args borrow from
    // argv, which outlives the call.
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop the child's ends. While it held a write end itself, reading the outputs
    // would never reach end of file.
    closeFd(inPipe[0]);
    closeFd(outPipe[1]);
    closeFd(errPipe[1]);
    if (rc != 0) {
        closeFd(inPipe[1]);
        closeFd(outPipe[0]);
        closeFd(errPipe[0]);
        return s;
    }
    s.pid = pid;
    s.in = inPipe[1];
    s.out = outPipe[0];
    s.err = errPipe[0];
    return s;
}

// Through syscall: the glibc 2.36 header declares pidfd_open without C linkage for C++.
int pidfdOpen(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Exit code 3 gives 3; death by SIGKILL gives -1 and stores 9 in *signal, which is otherwise left
// alone.
int decode(int status, int* signal) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status) && signal)
        *signal = WTERMSIG(status);
    return -1;
}

// Reads whatever is there; false at end of file.
bool drain(int fd, std::string* into) {
    char buffer[65536];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
        into->append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    // A terminal's master side reports the closing of the last slave as EIO.
    return n < 0 && (errno == EINTR || errno == EAGAIN);
}

// Rounds up, so 0.4 ms left becomes 1 and not an early time-out of 0. A passed deadline gives 0,
// since poll() takes a negative value as no limit.
int pollTimeout(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

} // namespace

Finished run(const std::vector<std::string>& argv, const std::string& input,
             std::chrono::milliseconds limit, bool errorOnTerminal) {
    return run(argv, input, limit, errorOnTerminal ? ErrorStream::Terminal : ErrorStream::Pipe);
}

Finished run(const std::vector<std::string>& argv, const std::string& input,
             std::chrono::milliseconds limit, ErrorStream error) {
    Finished result;
    Spawned s = spawn(argv, true, error);
    if (s.pid < 0)
        return result;
    // Held open and never read.
    int unread = -1;
    // With s.err at -1 the loop neither reads the pipe nor waits for its end. Closing it here
    // instead would make the child's writes fail rather than block.
    if (error == ErrorStream::FullPipe)
        std::swap(unread, s.err);
    result.started = true;
    // The inputs here are a line or two, far below the pipe's capacity.
    if (!input.empty()) [[maybe_unused]]
        auto n = ::write(s.in, input.data(), input.size());
    // Gives the child end of file on standard input; a program that reads to the end would
    // otherwise wait until the limit.
    closeFd(s.in);

    const auto deadline = Clock::now() + limit;
    int pidFd = pidfdOpen(s.pid);
    bool exited = false;
    // Exit alone does not finish the loop, because output may still sit in the pipes. An ended
    // process's pidfd stays readable, so it is swapped for -1 to keep poll() from returning at
    // once each round.
    while (s.out >= 0 || s.err >= 0 || !exited) {
        pollfd fds[3] = {{s.out, POLLIN, 0}, {s.err, POLLIN, 0}, {exited ? -1 : pidFd, POLLIN, 0}};
        const int n = ::poll(fds, 3, pollTimeout(deadline));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            result.timedOut = true;
            ::kill(s.pid, SIGKILL);
            break;
        }
        if (fds[0].revents && !drain(s.out, &result.out))
            closeFd(s.out);
        if (fds[1].revents && !drain(s.err, &result.err))
            closeFd(s.err);
        if (fds[2].revents)
            exited = true;
    }
    // Also reached after a time-out, where the kill has to be followed by a reap.
    int status = 0;
    while (::waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitStatus = decode(status, &result.signal);
    closeFd(s.out);
    closeFd(s.err);
    closeFd(unread);
    if (pidFd >= 0)
        ::close(pidFd);
    return result;
}

// A pid_ above 0 means not yet reaped, so the number cannot have passed to another process.
Background::~Background() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    closeFd(pidFd_);
    closeFd(outFd_);
    closeFd(errFd_);
}

bool Background::start(const std::vector<std::string>& argv) {
    Spawned s = spawn(argv, false);
    if (s.pid < 0)
        return false;
    pid_ = s.pid;
    outFd_ = s.out;
    errFd_ = s.err;
    pidFd_ = pidfdOpen(pid_);
    // When this is false after a successful spawn, pid_ is already set and the destructor still
    // ends the child.
    return pidFd_ >= 0;
}

std::optional<std::string> Background::readLine(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // One read may bring several lines, so the buffer is searched before polling and keeps the
        // rest for the next call. At end of file, leftover text without a line end is not
        // returned.
        const std::size_t end = outBuffer_.find('\n');
        if (end != std::string::npos) {
            std::string line = outBuffer_.substr(0, end);
            outBuffer_.erase(0, end + 1);
            return line;
        }
        if (outFd_ < 0)
            return std::nullopt;
        pollfd fd{outFd_, POLLIN, 0};
        const int n = ::poll(&fd, 1, pollTimeout(deadline));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        if (!drain(outFd_, &outBuffer_))
            closeFd(outFd_);
    }
}

void Background::readErrors() {
    if (errFd_ < 0)
        return;
    // The process has ended, so the pipe holds all it will ever hold.
    ::fcntl(errFd_, F_SETFL, O_NONBLOCK);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(errFd_, buffer, sizeof buffer);
        if (n > 0)
            err_.append(buffer, static_cast<std::size_t>(n));
        else if (!(n < 0 && errno == EINTR))
            break;
    }
    closeFd(errFd_);
}

int Background::wait(std::chrono::milliseconds limit) {
    // Already reaped, or never started: repeated calls return the stored status.
    if (pid_ <= 0)
        return status_;
    pollfd fd{pidFd_, POLLIN, 0};
    int n;
    do {
        n = ::poll(&fd, 1, static_cast<int>(limit.count()));
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Marks the process as reaped, which keeps stop() and the destructor from signalling a reused
    // pid.
    pid_ = -1;
    status_ = n > 0 ? decode(status, &signal_) : -1;
    readErrors();
    return status_;
}

int Background::stop(std::chrono::milliseconds limit) {
    if (pid_ > 0)
        ::kill(pid_, SIGTERM);
    return wait(limit);
}

TempDir::TempDir(const std::string& prefix) {
    std::string name = "/tmp/" + prefix + "-XXXXXX";
    // mkdtemp replaces the X's in place, so name holds the real path afterwards.
    if (::mkdtemp(name.data()))
        path_ = name;
}

TempDir::~TempDir() {
    if (!path_.empty())
        std::system(("rm -rf '" + path_ + "'").c_str());
}

std::string readFile(const std::string& path, bool* exists) {
    std::ifstream in(path, std::ios::binary);
    // Taken from the opening, before any reading, so an empty file still counts as existing.
    if (exists)
        *exists = static_cast<bool>(in);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

unsigned listeningPort(Background& camera, std::chrono::milliseconds limit, std::string* line) {
    const auto ready = camera.readLine(limit);
    // Written on success too, and set to "" when no line came.
    if (line)
        *line = ready.value_or("");
    const std::string prefix = "camera-sim listening on 127.0.0.1:";
    if (!ready || ready->rfind(prefix, 0) != 0)
        return 0;
    return static_cast<unsigned>(std::stoul(ready->substr(prefix.size())));
}

} // namespace testproc
