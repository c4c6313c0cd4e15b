/*
 * Runs the two upload routines and the package stream beneath them against a fake camera on the
 * loopback address. The test thread uploads while the camera's thread reads, answers, pauses or
 * resets as its script says; then finish() joins that thread and hands over the bytes received, to
 * be compared with head, package and delimiter. Some tests replace single system calls by plain
 * functions that count or fail, with their state in globals reset for each row. Time limits are
 * shortened where a test runs into them, and one test pins the real ones.
 */
#include "memory_file.h"
#include "messages.h"
#include "packagestream.h"
#include "progress.h"
#include "request.h"
#include "upload.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// How the fake camera behaves once `answerAfter` request bytes are in.
struct PeerScript {
    std::size_t answerAfter = SIZE_MAX; // SIZE_MAX: after the whole request
    std::string answer;                 // empty: close without answering
    bool reset = false;                 // reset the connection instead of answering
    bool close = false;                 // close after the answer, with the rest unread
    std::chrono::milliseconds pace{0};  // a slow camera: this long between reads of 16 KiB
    bool silent = false;                // neither answer nor close; read on
};

// A one-connection camera on 127.0.0.1 that records what it receives.
class FakeCamera {
public:
    // Port 0 lets the kernel choose a free port. Because the socket listens before the constructor
    // ends, port() is valid at once and a client may connect before start(): the connection waits
    // in the queue.
    FakeCamera() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "fake camera cannot listen";
        port_ = ntohs(address.sin_port);
    }
    // wholeRequest: the size of the complete request, which SIZE_MAX in the script stands for.
    void start(PeerScript script, std::size_t wholeRequest) {
        script_ = std::move(script);
        // Worked out before the next step replaces SIZE_MAX, which would lose the marker. A camera
        // that waits for the whole request closes after answering; one that answers earlier reads
        // on unless `close` is set. A silent one does neither: with an empty answer and no close,
        // respond() just marks the answer as given.
        closeAfterAnswer_ = !script_.silent && (script_.answerAfter == SIZE_MAX || script_.close);
        if (script_.answerAfter == SIZE_MAX)
            script_.answerAfter = wholeRequest;
        // Started last, because the thread reads the script and the pause without a lock. Whatever
        // start() and pauseAt() store must be in place by now.
        thread_ = std::thread([this] { serve(); });
    }
    // Joins before the listener is closed, so serve() cannot wait on a descriptor number that is
    // already gone or in use again.
    ~FakeCamera() {
        finish();
        ::close(listener_);
    }
    unsigned int port() const { return port_; }
    // Stops reading once `after` bytes are in, runs `action`, then reads on; before start().
    void pauseAt(std::size_t after, std::function<void()> action) {
        pauseAfter_ = after;
        // The action runs on the camera's thread, and as long as it blocks, nothing is read from
        // the connection.
        whilePaused_ = std::move(action);
    }
    // Waits for the camera to finish and returns what it received.
    const std::string& finish() {
        // A second call finds the thread joined and just returns the bytes. The join is also what
        // makes received_ readable here, since the thread appends to it without a lock.
        if (thread_.joinable()) {
            // A connection still queued is the camera's to take; only an idle listener is woken.
            pollfd waiter{listener_, POLLIN, 0};
            // Shutting down an idle listener ends the poll in serve() and makes its accept fail,
            // so the join need not sit out the 10 seconds. A connection already accepted is not
            // affected and is read to its end.
            if (::poll(&waiter, 1, 0) != 1)
                ::shutdown(listener_, SHUT_RDWR);
            thread_.join();
        }
        return received_;
    }

private:
    // False after 10 seconds without an event, so a test whose client never connects ends instead
    // of hanging.
    static bool waitReadable(int fd) {
        pollfd waiter{fd, POLLIN, 0};
        return ::poll(&waiter, 1, 10000) == 1;
    }
    void respond(int fd) {
        // Set first and for each way of answering, silence included, so that serve() comes here
        // just once.
        answered_ = true;
        if (script_.reset) {
            // Linger switched on with a time of zero makes close() drop the connection with a
            // reset instead of an orderly end.
            linger hard{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            ::close(fd);
            closed_ = true;
            return;
        }
        // With an empty answer nothing is sent, and the sender sees a plain end of stream or, if
        // request bytes are left unread, a reset.
        if (!script_.answer.empty())
            ::send(fd, script_.answer.data(), script_.answer.size(), MSG_NOSIGNAL);
        if (closeAfterAnswer_) {
            ::close(fd);
            closed_ = true;
        }
    }
    // One connection, one pass. Each round first answers if enough is in, then pauses if the pause
    // is due, then reads. With the same threshold for both, the answer is therefore on its way
    // before the camera stops reading.
    void serve() {
        if (!waitReadable(listener_))
            return;
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0)
            return;
        if (pauseAfter_ != SIZE_MAX || script_.pace.count() > 0) {
            // A small window, so that the sender cannot run far ahead of the pause.
            const int size = 64 << 10;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
        char buf[65536];
        for (;;) {
            // The answer first: a camera may answer and then stop reading.
            if (!answered_ && received_.size() >= script_.answerAfter)
                respond(fd);
            // respond() has closed the connection itself; going on to the close below the loop
            // would close the number twice.
            if (closed_)
                return;
            if (!paused_ && received_.size() >= pauseAfter_) {
                paused_ = true;
                whilePaused_();
            }
            if (script_.pace.count() > 0)
                std::this_thread::sleep_for(script_.pace);
            pollfd waiter{fd, POLLIN, 0};
            const int ready = ::poll(&waiter, 1, 10000);
            // A paced camera takes at most 16 KiB a turn. At 10 ms each, 1 MiB needs at least 64
            // turns or 640 ms, longer than the 300 ms answer wait of the slow rows.
            const std::size_t most = script_.pace.count() > 0 ? 16 << 10 : sizeof buf;
            const ssize_t got = ready == 1 ? ::recv(fd, buf, most, 0) : 0;
            // Ends on the sender's close, on an error and after 10 seconds of silence alike; what
            // came before is kept.
            if (got <= 0)
                break;
            received_.append(buf, static_cast<std::size_t>(got));
        }
        ::close(fd);
    }

    PeerScript script_;
    int listener_ = -1;
    unsigned int port_ = 0;
    std::thread thread_;
    // Belongs to the camera's thread from start() until the join, like the flags and the script
    // around it.
    std::string received_;
    bool answered_ = false;
    std::size_t pauseAfter_ = SIZE_MAX;
    std::function<void()> whilePaused_;
    bool paused_ = false;
    bool closed_ = false;
    bool closeAfterAnswer_ = false;
};

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/uploader-test-XXXXXX";
        // mkdtemp writes the final name into the array, so the pattern must be a writable copy and
        // not a literal.
        path_ = ::mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string file(const std::string& name, const std::string& content) const {
        // A second call with the same name overwrites the file, which lets the rows of a table
        // share one directory.
        const std::string path = path_ + "/" + name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
        return path;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A pattern that does not repeat from block to block, so a chunk lost, sent twice or out of order
// shows in the comparison. Byte 1 is 131 and byte 2 is 262 & 255 = 6. Byte 256 would be 0 again
// from the product alone, but 256 / 251 adds 1.
std::string package(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return bytes;
}

// Binds to a free port, notes the number and closes it without ever listening. A connect there is
// refused, provided no other process takes the port in between.
unsigned int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

const std::string kAnswerOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
const std::string kAnswer401 = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n";
const std::string kAnswer500 = "HTTP/1.1 500 Internal Server Error\r\n\r\n";
const std::string kAnswer404 = "HTTP/1.1 404 Not Found\r\n\r\n";

enum class Series { Vga, Hd };

struct Case {
    const char* name;
    Series series;
    std::size_t size;
    PeerScript script;
    // A success is not negative, but its value differs: the VGA routine gives the number of answer
    // bytes, 0 if the camera closed without a word, and the HD routine gives 46, the size of its
    // closing delimiter, even when no answer came.
    int expected;
    bool wholeRequest; // the camera got the head, the package and the closing delimiter
    // The HD look for a rejection: the rows whose camera answers the head wait for that
    // answer, not for a window that a slow test machine could miss.
    std::chrono::milliseconds early = UploadTimes{}.early;
    // The camera answered before it had taken everything and then took no more.
    bool answeredEarly = false;
    // Both answer waits, shortened for the rows that run into them; 0: the real ones.
    std::chrono::milliseconds answerWait{0};
};

const std::string kSuccessLines =
    "\nFile transfer successfully, please wait until the camera is restarting!\n"
    "\nThis may take several minutes ...\n\n";

// Without a line end find() gives npos, and the whole text is returned.
std::string firstLine(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
}

TEST(UploadRoutines, AnswersAndRequestBytes) {
    // Built with port 1, while the real port may have five digits and stands in three places, so
    // this can be a few bytes short of the real head. The camera then answers just before the head
    // is complete and still reads the rest of it.
    const std::size_t hdHead =
        hd::preFileData("127.0.0.1", 1, "/p/fw.pkg", "admin", "pw", 5000).size();
    // The script's fields stand in the order answerAfter, answer, reset, close, pace, silent. The
    // 8 MiB rows stop the camera after a small part, so that most of the package is still to be
    // sent; the 256 KiB rows fit into the socket buffers, where every send succeeds and the loss
    // shows only afterwards.
    const std::vector<Case> cases = {
        {"vga ok",
         Series::Vga,
         5000,
         {SIZE_MAX, kAnswerOk},
         static_cast<int>(kAnswerOk.size()),
         true},
        {"vga empty package",
         Series::Vga,
         0,
         {SIZE_MAX, kAnswerOk},
         static_cast<int>(kAnswerOk.size()),
         true},
        {"vga closed without answer", Series::Vga, 5000, {SIZE_MAX, ""}, 0, true},
        {"vga wrong account after the whole package",
         Series::Vga,
         5000,
         {SIZE_MAX, kAnswer401},
         kUnauthorized,
         true},
        {"vga not found", Series::Vga, 5000, {SIZE_MAX, kAnswer404}, kRefused, true},
        {"vga server error", Series::Vga, 5000, {SIZE_MAX, kAnswer500}, kRefused, true},
        {"vga reset in the middle", Series::Vga, 8 << 20, {4096, "", true}, kConnectFailed, false},
        {"hd ok", Series::Hd, 5000, {SIZE_MAX, kAnswerOk}, 46, true},
        {"hd closed without answer", Series::Hd, 5000, {SIZE_MAX, ""}, 46, true},
        {"hd empty package", Series::Hd, 0, {SIZE_MAX, ""}, 46, true},
        {"hd early rejection sends no package byte",
         Series::Hd,
         5000,
         {hdHead, kAnswer401},
         kUnauthorized,
         false,
         std::chrono::seconds(10)},
        {"hd early refusal",
         Series::Hd,
         5000,
         {hdHead, kAnswer500},
         kRefused,
         false,
         std::chrono::seconds(10)},
        {"hd late rejection", Series::Hd, 5000, {SIZE_MAX, kAnswer401}, kUnauthorized, true},
        {"hd late refusal", Series::Hd, 5000, {SIZE_MAX, kAnswer404}, kRefused, true},
        {"hd reset in the middle",
         Series::Hd,
         8 << 20,
         {hdHead + 4096, "", true},
         kConnectFailed,
         false},
        // The camera answers part-way and closes; the next send fails, the answer decides.
        {"vga wrong account part-way",
         Series::Vga,
         8 << 20,
         {300 << 10, kAnswer401, false, true},
         kUnauthorized,
         false},
        {"vga refusal part-way",
         Series::Vga,
         8 << 20,
         {300 << 10, kAnswer500, false, true},
         kRefused,
         false},
        {"vga acceptance part-way is still a failed send",
         Series::Vga,
         8 << 20,
         {300 << 10, kAnswerOk, false, true},
         kConnectFailed,
         false,
         UploadTimes{}.early,
         true},
        {"hd wrong account part-way",
         Series::Hd,
         8 << 20,
         {hdHead + (300 << 10), kAnswer401, false, true},
         kUnauthorized,
         false},
        {"hd refusal part-way",
         Series::Hd,
         8 << 20,
         {hdHead + (300 << 10), kAnswer404, false, true},
         kRefused,
         false},
        // Small enough for the buffers: the close comes while the rest waits in them.
        {"vga closed part-way, the rest in the buffers",
         Series::Vga,
         256 << 10,
         {4096, "", false, true},
         kConnectFailed,
         false},
        {"hd closed part-way, the rest in the buffers",
         Series::Hd,
         256 << 10,
         {hdHead + 4096, "", false, true},
         kConnectFailed,
         false},
        {"hd closed part-way without answer",
         Series::Hd,
         8 << 20,
         {hdHead + (300 << 10), "", false, true},
         kConnectFailed,
         false},
        // The answer waits, shortened: silent cameras, and slow ones that take longer to read
        // the request than the wait lasts, which begins only once they have taken it.
        {"vga silent: no answer",
         Series::Vga,
         5000,
         {SIZE_MAX, "", false, false, {}, true},
         kNoAnswer,
         true,
         UploadTimes{}.early,
         false,
         std::chrono::milliseconds(300)},
        {"hd silent: the camera may already be flashing",
         Series::Hd,
         5000,
         {SIZE_MAX, "", false, false, {}, true},
         46,
         true,
         UploadTimes{}.early,
         false,
         std::chrono::milliseconds(300)},
        {"vga slow camera, late success",
         Series::Vga,
         1 << 20,
         {SIZE_MAX, kAnswerOk, false, false, std::chrono::milliseconds(10)},
         static_cast<int>(kAnswerOk.size()),
         true,
         UploadTimes{}.early,
         false,
         std::chrono::milliseconds(300)},
        {"hd slow camera, its late refusal is seen",
         Series::Hd,
         1 << 20,
         {SIZE_MAX, kAnswer500, false, false, std::chrono::milliseconds(10)},
         kRefused,
         true,
         UploadTimes{}.early,
         false,
         std::chrono::milliseconds(300)},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = package(c.size);
        const std::string path = dir.file(c.series == Series::Vga ? "web.bin" : "fw.pkg", bytes);
        // Made before the head, because the HD head contains the camera's port.
        FakeCamera camera;
        const std::string head =
            c.series == Series::Vga
                ? vga::preFileData("admin", "pw", static_cast<std::uint32_t>(c.size))
                : hd::preFileData("127.0.0.1", static_cast<int>(camera.port()), path, "admin", "pw",
                                  static_cast<std::uint32_t>(c.size));
        const std::string& tail = c.series == Series::Vga ? vga::postFileData : hd::postFileData;
        camera.start(c.script, head.size() + bytes.size() + tail.size());
        UploadDetail detail;
        UploadTimes times;
        times.early = c.early;
        // A row sets one wait, and it goes to both routines. The other rows keep the real waits,
        // which they do not run into because their camera answers or closes.
        if (c.answerWait.count() > 0)
            times.vgaAnswer = times.hdAnswer = c.answerWait;
        MemoryFile out;
        const UploadOutput output{out.file()};
        const int result =
            c.series == Series::Vga
                ? winbondWebUpd(camera.port(), "127.0.0.1", path.c_str(), "admin", "pw", &detail,
                                output, times)
                : hisiliconFwUpd(static_cast<int>(camera.port()), "127.0.0.1", path.c_str(),
                                 "admin", "pw", &detail, output, times);
        // The text for the user must agree with the result: the success lines for each result from
        // 0 up, nothing at all for a failure.
        EXPECT_EQ(out.text(), result >= 0 ? kSuccessLines : "");
        const std::string& received = camera.finish();
        // Three outcomes: the exact request; less than head and package where the camera broke
        // off; or the head alone where an HD rejection came before the package. The long strings
        // are compared inside EXPECT_TRUE, so a failure prints a size and not megabytes.
        if (c.wholeRequest)
            EXPECT_TRUE(received == head + bytes + tail) << "received " << received.size();
        else if (c.script.reset || c.script.close)
            EXPECT_LT(received.size(), head.size() + bytes.size());
        else
            EXPECT_EQ(received, head);
        EXPECT_EQ(result, c.expected);
        if (c.expected == kUnauthorized || c.expected == kRefused) {
            EXPECT_EQ(detail.cause, UploadDetail::Cause::Answer);
            EXPECT_EQ(detail.answer, firstLine(c.script.answer));
        } else if (c.answeredEarly) {
            EXPECT_EQ(detail.cause, UploadDetail::Cause::AnsweredEarly);
            EXPECT_EQ(detail.answer, firstLine(c.script.answer));
        } else if (c.expected == kConnectFailed) {
            EXPECT_EQ(detail.cause, UploadDetail::Cause::System);
            // Which of the two comes depends on timing: the reset itself is reported as
            // ECONNRESET, and a send after it as EPIPE.
            EXPECT_TRUE(detail.error == EPIPE || detail.error == ECONNRESET) << detail.error;
        } else {
            EXPECT_EQ(detail.cause, UploadDetail::Cause::None);
        }
    }
}

TEST(UploadRoutines, PackageAndConnectionFailures) {
    TempDir dir;
    const std::string small = dir.file("small.bin", "abc");
    const std::string huge = dir.path() + "/huge.pkg";
    // truncate makes a sparse file, so 2 GiB take hardly any room on the disk.
    ASSERT_EQ(::truncate(dir.file("huge.pkg", "").c_str(), 2ll << 30), 0);
    const std::string missing = dir.path() + "/missing.bin";
    using Cause = UploadDetail::Cause;
    struct Case {
        const char* name;
        bool cameraListens;
        const char* ip;
        std::string path;
        int expected;
        Cause cause;
        // One column serves two fields of the detail; which one is compared follows from the
        // cause.
        int error; // errno, or the file type for NotARegularFile
    } cases[] = {
        {"unreachable camera is tried before the file", false, "127.0.0.1", missing, kConnectFailed,
         Cause::System, ECONNREFUSED},
        {"text that is no address", true, "camera.local", small, kConnectFailed,
         Cause::NotAnAddress, 0},
        {"missing file", true, "127.0.0.1", missing, kFileUnreadable, Cause::System, ENOENT},
        {"directory", true, "127.0.0.1", dir.path(), kFileUnreadable, Cause::NotARegularFile,
         S_IFDIR},
        {"device", true, "127.0.0.1", "/dev/zero", kFileUnreadable, Cause::NotARegularFile,
         S_IFCHR},
        {"two gibibytes", true, "127.0.0.1", huge, kFileTooLarge, Cause::None, 0},
    };
    for (const Case& c : cases) {
        for (Series series : {Series::Vga, Series::Hd}) {
            SCOPED_TRACE(std::string(c.name) + (series == Series::Vga ? " vga" : " hd"));
            FakeCamera camera;
            const unsigned int port = c.cameraListens ? camera.port() : closedPort();
            // The camera never answers. Where no connection comes at all, finish() wakes it, so
            // those rows do not cost 10 seconds.
            camera.start(PeerScript{}, SIZE_MAX);
            UploadDetail detail;
            const int result = series == Series::Vga
                                   ? winbondWebUpd(port, c.ip, c.path.c_str(), "u", "p", &detail)
                                   : hisiliconFwUpd(static_cast<int>(port), c.ip, c.path.c_str(),
                                                    "u", "p", &detail);
            EXPECT_EQ(result, c.expected);
            EXPECT_EQ(detail.cause, c.cause);
            EXPECT_EQ(c.cause == Cause::NotARegularFile ? static_cast<int>(detail.fileType)
                                                        : detail.error,
                      c.error);
            // The routine may have connected, but a package it cannot send must be noticed before
            // the head goes out.
            EXPECT_EQ(camera.finish(), "") << "no byte may be sent";
        }
    }
}

TEST(UploadRoutines, HdRefusesWhatContentLengthCannotCount) {
    // Below 2 GiB itself, but the part header and delimiter take the sum past the int range.
    TempDir dir;
    const std::string path = dir.file("fw.pkg", "");
    // 2^31 - 100 bytes of package, 156 of part header for "fw.pkg" and 46 of delimiter make
    // 2147483750, which is 103 more than an int can hold.
    ASSERT_EQ(::truncate(path.c_str(), (2ll << 30) - 100), 0);
    FakeCamera camera;
    camera.start(PeerScript{}, SIZE_MAX);
    EXPECT_EQ(hisiliconFwUpd(static_cast<int>(camera.port()), "127.0.0.1", path.c_str(), "u", ""),
              kFileTooLarge);
    EXPECT_EQ(camera.finish(), "");
}

TEST(UploadRoutines, PackageThatChangesDuringTheSend) {
    // The camera stops reading part-way; meanwhile the package shrinks below what was sent, or
    // grows. Only the size measured at the start may go out.
    constexpr std::size_t kSize = 16 << 20;
    // Counted in package bytes: the head's size is added where the pause is set.
    constexpr std::size_t kPauseAt = 2 << 20;
    struct Case {
        const char* name;
        bool shrink; // else it grows
    } cases[] = {{"shrinks", true}, {"grows", false}};
    TempDir dir;
    for (const Case& c : cases) {
        for (Series series : {Series::Vga, Series::Hd}) {
            SCOPED_TRACE(std::string(c.name) + (series == Series::Vga ? " vga" : " hd"));
            const std::string bytes = package(kSize);
            const std::string path = dir.file(series == Series::Vga ? "web.bin" : "fw.pkg", bytes);
            FakeCamera camera;
            const std::string head =
                series == Series::Vga
                    ? vga::preFileData("admin", "pw", kSize)
                    : hd::preFileData("127.0.0.1", static_cast<int>(camera.port()), path, "admin",
                                      "pw", kSize);
            const std::string& tail = series == Series::Vga ? vga::postFileData : hd::postFileData;
            // Set before start(), and run on the camera's thread while the routine is still
            // sending. The action uses this round's locals by reference; finish() below joins the
            // thread while they exist.
            camera.pauseAt(head.size() + kPauseAt, [&] {
                if (c.shrink) {
                    // 1 MiB is less than the 2 MiB already received, so the next read at the
                    // current offset finds the end of the file.
                    EXPECT_EQ(::truncate(path.c_str(), 1 << 20), 0);
                } else {
                    // The appended text lies behind the measured size. If it went out, the body
                    // would be longer than the Content-Length already sent.
                    std::FILE* f = std::fopen(path.c_str(), "ab");
                    std::fputs("more bytes that were not measured", f);
                    std::fclose(f);
                }
            });
            camera.start(PeerScript{}, head.size() + kSize + tail.size());
            UploadDetail detail;
            const int result = series == Series::Vga
                                   ? winbondWebUpd(camera.port(), "127.0.0.1", path.c_str(),
                                                   "admin", "pw", &detail)
                                   : hisiliconFwUpd(static_cast<int>(camera.port()), "127.0.0.1",
                                                    path.c_str(), "admin", "pw", &detail);
            const std::string& received = camera.finish();
            if (c.shrink) {
                EXPECT_EQ(result, kFileUnreadable);
                EXPECT_EQ(detail.cause, UploadDetail::Cause::FileEnded);
                // The lower bound holds because the pause, and with it the cut, came only after
                // that many bytes.
                EXPECT_GE(received.size(), head.size() + kPauseAt);
                EXPECT_LT(received.size(), head.size() + kSize);
                EXPECT_EQ(received.compare(0, head.size(), head), 0);
                // The delimiter would mark the body as complete, so it must not follow a package
                // that was cut short.
                EXPECT_EQ(received.find(tail), std::string::npos);
            } else {
                EXPECT_GE(result, 0);
                EXPECT_TRUE(received == head + bytes + tail) << "received " << received.size();
            }
        }
    }
}

// Stands in for a sendfile that does not support this file or socket. EINVAL, like ENOSYS below,
// makes the stream go over to copying instead of failing.
ssize_t refuseInvalid(int, int, off_t*, std::size_t) {
    errno = EINVAL;
    return -1;
}

ssize_t refuseMissing(int, int, off_t*, std::size_t) {
    errno = ENOSYS;
    return -1;
}

// Takes the first MiB, then refuses, as a file system might half-way.
ssize_t refuseAfterOneMiB(int socket, int file, off_t* offset, std::size_t count) {
    constexpr off_t kTaken = 1 << 20;
    // The file offset tells how much has gone out. The first call is cut to end at exactly 1 MiB
    // and the next one is refused, so the copy has to go on from that offset and not from the
    // beginning.
    if (*offset >= kTaken)
        return refuseInvalid(socket, file, offset, count);
    return ::sendfile(socket, file, offset,
                      std::min<std::size_t>(count, static_cast<std::size_t>(kTaken - *offset)));
}

int connectedSocket(unsigned int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // ADD_FAILURE notes the error and goes on, as this function has a value to return. The caller
    // owns the descriptor either way.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        ADD_FAILURE() << "cannot reach the fake camera";
    return fd;
}

// A signal can be pending only while it is blocked; an unblocked SIGPIPE with its default action
// would have ended the process. So this finds one that a send raised and the stream failed to take
// away.
bool pipeSignalPending() {
    sigset_t set;
    return ::sigpending(&set) == 0 && sigismember(&set, SIGPIPE) == 1;
}

// The calls the loop made, through the row's sendfile and the real copy.
struct CallCount {
    // Must be set before countedSendFile runs, which calls it without a check.
    SendFileCall inner = nullptr;
    int sendFiles = 0;
    int copies = 0;
};
// Global because the injected calls are plain functions and have no other place for their state.
CallCount gCalls;

ssize_t countedSendFile(int socket, int file, off_t* offset, std::size_t count) {
    ++gCalls.sendFiles;
    return gCalls.inner(socket, file, offset, count);
}

ssize_t countedCopy(int socket, int file, off_t* offset, std::size_t count) {
    ++gCalls.copies;
    return copyToSocket(socket, file, offset, count);
}

constexpr int kAny = 1 << 30;

TEST(PackageStream, SendfileAndTheCopyFallback) {
    // Chosen to leave a remainder. By sendfile it takes three chunks of 1 MiB and one of 123
    // bytes, 4 calls; by copies of 128 KiB it takes 24 and one more, 25. After one MiB by
    // sendfile, 16 + 1 = 17 copies remain.
    constexpr std::size_t kSize = (3 << 20) + 123;
    using Cause = UploadDetail::Cause;
    // Calls at least: a 1 MiB chunk of sendfile or a 128 KiB copy each, and one that finds the
    // file's end where it is shorter; at most one where the first call fails for good.
    struct Range {
        int least, most;
    };
    struct Case {
        const char* name;
        SendFileCall call;
        // With 1000 the stream asks for bytes the file lacks, and one more call finds the end: 5
        // or 26. With -1000 it asks for 3144851 bytes, just under 3 MiB, so 3 chunks or 24 copies
        // are enough.
        long measuredExtra; // the size measured at the start less the file's real size
        bool shutFirst;     // our side of the connection is shut before the package
        int expected;
        Cause cause;
        Range sendFiles;
        Range copies;
    } cases[] = {
        // clang-format off
        {"sendfile", ::sendfile, 0, false, 0, Cause::None, {4, kAny}, {0, 0}},
        {"sendfile, file shorter than measured", ::sendfile, 1000, false, kFileUnreadable,
         Cause::FileEnded, {5, kAny}, {0, 0}},
        {"sendfile, file longer than measured", ::sendfile, -1000, false, 0, Cause::None,
         {3, kAny}, {0, 0}},
        {"sendfile on a shut connection", ::sendfile, 0, true, kConnectFailed, Cause::System,
         {1, 1}, {0, 0}},
        {"EINVAL at once", refuseInvalid, 0, false, 0, Cause::None, {1, 1}, {25, kAny}},
        {"ENOSYS at once", refuseMissing, 0, false, 0, Cause::None, {1, 1}, {25, kAny}},
        {"EINVAL after one MiB", refuseAfterOneMiB, 0, false, 0, Cause::None, {2, kAny},
         {17, kAny}},
        {"copy, file shorter than measured", refuseInvalid, 1000, false, kFileUnreadable,
         Cause::FileEnded, {1, 1}, {26, kAny}},
        {"copy, file longer than measured", refuseInvalid, -1000, false, 0, Cause::None,
         {1, 1}, {24, kAny}},
        {"copy on a shut connection", refuseInvalid, 0, true, kConnectFailed, Cause::System,
         {1, 1}, {1, 1}},
        // clang-format on
    };
    TempDir dir;
    const std::string bytes = package(kSize);
    const std::string path = dir.file("web.bin", bytes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Added as signed numbers first, since the extra may be negative.
        const auto measured =
            static_cast<std::uint32_t>(static_cast<long>(kSize) + c.measuredExtra);
        FakeCamera camera;
        camera.start(PeerScript{}, SIZE_MAX);
        const int socket = connectedSocket(camera.port());
        const int file = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(file, 0);
        // After this, each send on the socket fails with EPIPE, before any package byte has gone
        // out.
        if (c.shutFirst)
            ::shutdown(socket, SHUT_WR);
        ProgressMeter meter(measured, nullptr);
        UploadDetail detail;
        // Sets the row's call and puts both counters back to 0.
        gCalls = CallCount{c.call};
        // The empty tail leaves nothing but package bytes on the connection, so they can be
        // compared with the file directly.
        const int result = streamPackage(socket, file, measured, "", meter, detail,
                                         {countedSendFile, countedCopy});
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(detail.cause, c.cause);
        if (c.cause == Cause::System) {
            EXPECT_EQ(detail.error, EPIPE);
        }
        EXPECT_GE(gCalls.sendFiles, c.sendFiles.least);
        EXPECT_LE(gCalls.sendFiles, c.sendFiles.most);
        EXPECT_GE(gCalls.copies, c.copies.least);
        EXPECT_LE(gCalls.copies, c.copies.most);
        EXPECT_FALSE(pipeSignalPending()) << "no broken-pipe signal left behind";
        // The stream works on a non-blocking socket, as the EAGAIN watched for further down shows,
        // and must hand it back as it was.
        EXPECT_EQ(::fcntl(socket, F_GETFL) & O_NONBLOCK, 0) << "the socket blocks again";
        ::close(file);
        ::close(socket);
        // Our end has to be closed first: that ends the camera's reading, which would otherwise
        // wait 10 seconds for more.
        const std::string& received = camera.finish();
        if (c.shutFirst)
            EXPECT_EQ(received, "");
        else
            EXPECT_TRUE(received == bytes.substr(0, std::min<std::size_t>(measured, kSize)))
                << "received " << received.size();
    }
}

// Set by one thread, awaited with a bound by another.
class Flag {
public:
    void set() {
        std::lock_guard<std::mutex> lock(mutex_);
        set_ = true;
        changed_.notify_all();
    }
    bool waitFor(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The condition is checked before waiting and after each wake-up, so a set() that came
        // first is not missed and a stray wake-up does not count. False means that the limit
        // passed first.
        return changed_.wait_for(lock, limit, [this] { return set_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

TEST(UploadRoutines, CameraThatStopsReadingIsGivenUpAtTheStallBound) {
    struct Row {
        const char* name;
        Series series;
        std::size_t size;
    };
    // Far more than the buffers hold, and little enough that they hold all of it.
    const std::vector<Row> rows = {
        {"vga, the socket full", Series::Vga, 16 << 20},
        {"hd, the socket full", Series::Hd, 16 << 20},
        {"vga, all in the buffers", Series::Vga, 256 << 10},
        {"hd, all in the buffers", Series::Hd, 256 << 10},
    };
    TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.file("package", package(row.size));
        FakeCamera camera;
        // Declared after the camera and so destroyed before it. The explicit finish() below joins
        // the thread while the flag its action uses still exists.
        Flag returned;
        bool resumedByTheBound = false;
        // Reads on only once the routine has given up, or past any bound the test would accept.
        camera.pauseAt(1024,
                       [&] { resumedByTheBound = !returned.waitFor(std::chrono::seconds(10)); });
        camera.start(PeerScript{}, SIZE_MAX);
        UploadTimes times;
        // Far below the 10 seconds of the pause, so the routine can only return in time by its own
        // bound.
        times.stall = std::chrono::milliseconds(300);
        times.early = std::chrono::milliseconds(1);
        UploadDetail detail;
        const int result = row.series == Series::Vga
                               ? winbondWebUpd(camera.port(), "127.0.0.1", path.c_str(), "u", "p",
                                               &detail, {}, times)
                               : hisiliconFwUpd(static_cast<int>(camera.port()), "127.0.0.1",
                                                path.c_str(), "u", "p", &detail, {}, times);
        // Set before finish(), or the camera would sit out the rest of its pause and record that
        // as a failure.
        returned.set();
        camera.finish();
        EXPECT_FALSE(resumedByTheBound);
        EXPECT_EQ(result, kConnectFailed);
        EXPECT_EQ(detail.cause, UploadDetail::Cause::System);
        // With the package in the buffers every send succeeds, so this error must come from the
        // wait for the camera to take the bytes, and with the socket full from the wait for room.
        // Both report it alike.
        EXPECT_EQ(detail.error, ETIMEDOUT);
    }
}

// Set when sendfile finds the socket full, once armed.
std::atomic<bool> gWatchArmed{false};
// Points at a flag on the stack of the one test that uses it, set before the transfer and cleared
// after it.
Flag* gSocketFull = nullptr;

ssize_t watchedSendFile(int socket, int file, off_t* offset, std::size_t count) {
    const ssize_t taken = ::sendfile(socket, file, offset, count);
    // EAGAIN means that the socket has no room. Calls before the camera's pause are ignored, since
    // the socket may fill up for a moment while the camera still reads.
    if (taken < 0 && errno == EAGAIN && gWatchArmed)
        gSocketFull->set();
    return taken;
}

TEST(PackageStream, HeldBytesGoOutOnAnIdleTurn) {
    // The clock stands still, so every byte is held back by the interval, until the camera
    // pauses with the socket full: then it moves on, and only an idle turn can write a line.
    constexpr std::size_t kSize = 16 << 20;
    TempDir dir;
    const std::string path = dir.file("web.bin", package(kSize));
    // Atomic because the camera's thread moves the clock while the sending thread reads it.
    std::atomic<long> clockMs{0};
    std::mutex mutex;
    std::condition_variable written;
    std::vector<std::string> lines;
    ProgressLines progress(
        [&](const std::string& line, bool) {
            // Lines are added on the sending thread while the camera's thread looks at their
            // number, hence the lock and the notification.
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(line);
            written.notify_all();
        },
        [&] {
            return ProgressLines::Clock::time_point(std::chrono::milliseconds(clockMs.load()));
        });
    bool lineDuringPause = false;
    FakeCamera camera;
    Flag socketFull;
    gSocketFull = &socketFull;
    camera.pauseAt(1 << 20, [&] {
        // Armed in the pause itself, so the flag reports a socket that is full because the camera
        // has stopped, not one that fills while it reads. At that point no send can go on and the
        // stream can only wait.
        gWatchArmed = true;
        socketFull.waitFor(std::chrono::seconds(5));
        // The lock is held from the count to the wait, which releases it. A line caused by the new
        // clock cannot slip in between and be taken for an old one.
        std::unique_lock<std::mutex> lock(mutex);
        const std::size_t before = lines.size();
        clockMs += 1000;
        lineDuringPause =
            written.wait_for(lock, std::chrono::seconds(5), [&] { return lines.size() > before; });
    });
    camera.start(PeerScript{}, SIZE_MAX);
    const int socket = connectedSocket(camera.port());
    const int file = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(file, 0);
    UploadDetail detail;
    // A value the checks below do not accept, so a call that never happened would not pass for a
    // success.
    int result = -100;
    {
        ProgressMeter meter(kSize, nullptr, &progress);
        result =
            streamPackage(socket, file, kSize, "", meter, detail, {watchedSendFile, copyToSocket});
    }
    ::close(file);
    ::close(socket);
    camera.finish();
    // Reset after the camera's thread has ended, since that thread is the one that arms it.
    gWatchArmed = false;
    gSocketFull = nullptr;
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(lineDuringPause) << "no line while the camera paused";
    // The start line, at least one from the pause and the last line.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "progress 0 " + std::to_string(kSize));
    EXPECT_EQ(lines.back(), "progress " + std::to_string(kSize) + " " + std::to_string(kSize));
}

} // namespace

namespace {

// Calls that stand in for the socket's, for the phases.
struct PhaseCalls {
    int sends = 0;
    // Bytes the real send accepted. In the test below these are bytes of the tail, since the
    // package goes out by another call.
    std::size_t sentBytes = 0;
    int failSendWith = 0; // errno of every tail send; 0: the real send
    int queries = 0;
};
PhaseCalls gPhase;

ssize_t countedSend(int socket, const char* data, std::size_t length) {
    // Counted before the forced failure, so a failing row still shows that the tail came this way.
    ++gPhase.sends;
    if (gPhase.failSendWith != 0) {
        errno = gPhase.failSendWith;
        return -1;
    }
    const ssize_t sent = sendBytes(socket, data, length);
    if (sent > 0)
        gPhase.sentBytes += static_cast<std::size_t>(sent);
    return sent;
}

// A socket that cannot tell how many bytes are still unacknowledged. The stream then relies on
// what it has sent, and the upload goes on.
bool failedQuery(int, std::uint64_t*) {
    ++gPhase.queries;
    errno = ENOTTY;
    return false;
}

bool countedQuery(int socket, std::uint64_t* queued) {
    ++gPhase.queries;
    return unacknowledged(socket, queued);
}

TEST(PackageStream, PhasesThroughTheInjectedCalls) {
    constexpr std::size_t kSize = (1 << 20) + 77;
    const std::string tail = "\r\n--tail--\r\n";
    struct Row {
        const char* name;
        QueueCall query;
        int failSendWith;
        int expected;
        // Not an error of the upload: the row with a failed query still expects 0, and the code is
        // kept beside the result.
        int queueError; // noted in the detail
    } rows[] = {
        {"package, tail, all taken", countedQuery, 0, 0, 0},
        {"a failed query: what was sent counts, and the detail says so", failedQuery, 0, 0, ENOTTY},
        {"a failed tail send", countedQuery, ECONNRESET, kConnectFailed, 0},
    };
    TempDir dir;
    const std::string bytes = package(kSize);
    const std::string path = dir.file("web.bin", bytes);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeCamera camera;
        camera.start(PeerScript{}, SIZE_MAX);
        const int socket = connectedSocket(camera.port());
        const int file = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(file, 0);
        gPhase = PhaseCalls{};
        gPhase.failSendWith = row.failSendWith;
        std::vector<std::string> lines;
        std::size_t tailAtLastLine = 0;
        ProgressLines progress([&](const std::string& line, bool last) {
            lines.push_back(line);
            // Notes how much of the tail was out when the line marked as last was written.
            if (last)
                tailAtLastLine = gPhase.sentBytes;
        });
        UploadDetail detail;
        // The calls not set here keep their defaults, so the package takes the real way.
        StreamCalls calls;
        calls.send = countedSend;
        calls.queued = row.query;
        int result = -100;
        {
            ProgressMeter meter(kSize, nullptr, &progress);
            result = streamPackage(socket, file, kSize, tail, meter, detail, calls);
        }
        ::close(file);
        ::close(socket);
        const std::string& received = camera.finish();
        EXPECT_EQ(result, row.expected);
        EXPECT_EQ(detail.queueError, row.queueError);
        EXPECT_GE(gPhase.sends, 1) << "the tail goes through the injected send";
        EXPECT_GE(gPhase.queries, 1);
        if (row.expected == 0) {
            EXPECT_EQ(gPhase.sentBytes, tail.size());
            EXPECT_TRUE(received == bytes + tail) << "received " << received.size();
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(),
                      "progress " + std::to_string(kSize) + " " + std::to_string(kSize));
            // The stream has to fill in this time, which callers count from; the default value
            // would mean that it was left out.
            EXPECT_NE(detail.requestSent, std::chrono::steady_clock::time_point{});
            // The last line may wait for room: the camera must have the whole request first.
            EXPECT_EQ(tailAtLastLine, tail.size()) << "the last line came before the tail";
        } else {
            EXPECT_EQ(detail.cause, UploadDetail::Cause::System);
            EXPECT_EQ(detail.error, row.failSendWith);
            // The package had gone out in full before the tail failed, and no byte of the tail may
            // follow it.
            EXPECT_TRUE(received == bytes) << "received " << received.size();
        }
    }
}

TEST(UploadRoutines, FailedQueryIsSaidOnTheTerminal) {
    // The routines' own socket answers SIOCOUTQ; the note is the routine's, from the detail.
    MemoryFile terminal;
    sayTakenUnknown(terminal.file(), ENOTTY);
    EXPECT_EQ(terminal.text(), "note: the socket could not tell what the camera had taken "
                               "(Inappropriate ioctl for device); the progress counted the bytes "
                               "sent\n");
}

// The camera takes part of the request, answers, and then reads no more (or, with `resume`,
// reads on after a moment).
TEST(UploadRoutines, AnswerWhileTheSendWaits) {
    using std::chrono::milliseconds;
    // An estimate, made with another name, port and size. The rows add 300 KiB or more to it, so a
    // few bytes do not matter.
    const std::size_t hdHead =
        hd::preFileData("127.0.0.1", 1, "/p/fw.pkg", "admin", "pw", 1).size();
    struct Row {
        const char* name;
        Series series;
        std::size_t size;
        std::size_t answerAt; // request bytes in when the camera answers
        std::string answer;
        bool resume;
        int expected;
        UploadDetail::Cause cause;
        milliseconds least; // the routine returns no sooner
        milliseconds most;  // and no later
    };
    // Splits the rows. A refusal is final and must be returned within this time, without waiting
    // for the bound. A 200 that comes early proves nothing until all bytes are taken, so there the
    // routine has to wait at least this long.
    const milliseconds stall(1000);
    const std::vector<Row> rows = {
        {"vga refusal while the socket is full", Series::Vga, 16 << 20, 300 << 10, kAnswer500,
         false, kRefused, UploadDetail::Cause::Answer, milliseconds(0), milliseconds(1000)},
        {"vga wrong account while the socket is full", Series::Vga, 16 << 20, 300 << 10, kAnswer401,
         false, kUnauthorized, UploadDetail::Cause::Answer, milliseconds(0), milliseconds(1000)},
        {"hd wrong account while the socket is full", Series::Hd, 16 << 20, hdHead + (300 << 10),
         kAnswer401, false, kUnauthorized, UploadDetail::Cause::Answer, milliseconds(0),
         milliseconds(1000)},
        {"vga 200 while the socket is full, then nothing more", Series::Vga, 16 << 20, 300 << 10,
         kAnswerOk, false, kConnectFailed, UploadDetail::Cause::AnsweredEarly, stall,
         milliseconds(6000)},
        {"vga 200 while the socket is full, then it reads on", Series::Vga, 16 << 20, 300 << 10,
         kAnswerOk, true, static_cast<int>(kAnswerOk.size()), UploadDetail::Cause::None,
         milliseconds(0), milliseconds(6000)},
        // All but the last 2 MiB, far more than its receive buffer holds: they stay untaken.
        {"hd 200 before the last bytes, then nothing more", Series::Hd, 4 << 20, hdHead + (2 << 20),
         kAnswerOk, false, kConnectFailed, UploadDetail::Cause::AnsweredEarly, stall,
         milliseconds(6000)},
    };
    TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.file("package", package(row.size));
        FakeCamera camera;
        Flag returned;
        // The same threshold as the answer's; serve() sends the answer first, so it is there while
        // the camera reads nothing. The 500 ms of a resuming row stay below the stall bound of
        // 1000 ms.
        camera.pauseAt(row.answerAt, [&] {
            if (row.resume)
                std::this_thread::sleep_for(milliseconds(500));
            else
                returned.waitFor(std::chrono::seconds(10));
        });
        // No SIZE_MAX in the script, so the camera keeps the connection open after its answer. A
        // reset would end the wait in another way.
        camera.start({row.answerAt, row.answer}, SIZE_MAX);
        UploadTimes times;
        times.stall = stall;
        times.early = milliseconds(1);
        times.vgaAnswer = times.hdAnswer = milliseconds(2000);
        UploadDetail detail;
        MemoryFile out;
        const auto began = std::chrono::steady_clock::now();
        const int result =
            row.series == Series::Vga
                ? winbondWebUpd(camera.port(), "127.0.0.1", path.c_str(), "u", "p", &detail,
                                {out.file()}, times)
                : hisiliconFwUpd(static_cast<int>(camera.port()), "127.0.0.1", path.c_str(), "u",
                                 "p", &detail, {out.file()}, times);
        const auto took = std::chrono::steady_clock::now() - began;
        // After the time was taken and before finish(), which would otherwise wait for the
        // camera's pause to run out.
        returned.set();
        camera.finish();
        EXPECT_EQ(result, row.expected);
        EXPECT_EQ(detail.cause, row.cause);
        if (row.cause != UploadDetail::Cause::None) {
            // Both failures keep the camera's own words: a rejection, and an acceptance that came
            // before the request was taken.
            EXPECT_EQ(detail.answer, firstLine(row.answer));
        }
        EXPECT_GE(took, row.least);
        EXPECT_LE(took, row.most);
        EXPECT_EQ(out.text(), result >= 0 ? kSuccessLines : "") << "success only once all is taken";
    }
}

// The time the watch counts from is when the camera had taken the request, not after the last
// -G line, which may wait for room.
TEST(UploadRoutines, RequestSentBeforeTheLastLinesWait) {
    TempDir dir;
    const std::string path = dir.file("web.bin", package(100000));
    FakeCamera camera;
    camera.start({SIZE_MAX, kAnswerOk},
                 vga::preFileData("u", "p", 100000).size() + 100000 + vga::postFileData.size());
    std::chrono::steady_clock::time_point lastLine{};
    ProgressLines lines([&](const std::string&, bool last) {
        // More than one line can carry the mark, as "waiting" follows the last progress line. The
        // first one counts.
        if (last && lastLine == std::chrono::steady_clock::time_point{}) {
            // Noted before the sleep. A requestSent set only after this callback returned would be
            // at least 300 ms later and fail the comparison at the end.
            lastLine = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    UploadDetail detail;
    MemoryFile out;
    EXPECT_EQ(winbondWebUpd(camera.port(), "127.0.0.1", path.c_str(), "u", "p", &detail,
                            {out.file(), nullptr, &lines}),
              static_cast<int>(kAnswerOk.size()));
    camera.finish();
    ASSERT_NE(lastLine, std::chrono::steady_clock::time_point{});
    EXPECT_LE(detail.requestSent, lastLine);
}

int gConnectCalls = 0;
std::chrono::milliseconds gConnectBound{};
// Stands in for a camera whose network drops each attempt. It returns at once, keeps the bound it
// was given and, like connectWithin, hands back the error number as its result rather than in
// errno.
int droppedSyns(int, const sockaddr_in&, std::chrono::milliseconds bound) {
    ++gConnectCalls;
    gConnectBound = bound;
    return ETIMEDOUT;
}

TEST(UploadRoutines, ConnectThatTimesOutSaysAfterHowLong) {
    TempDir dir;
    const std::string path = dir.file("web.bin", "abc");
    for (Series series : {Series::Vga, Series::Hd}) {
        SCOPED_TRACE(series == Series::Vga ? "vga" : "hd");
        gConnectCalls = 0;
        UploadTimes times; // the real bounds: the injected connect does not wait them
        times.connectCall = droppedSyns;
        UploadDetail detail;
        const int result =
            series == Series::Vga
                ? winbondWebUpd(80, "127.0.0.1", path.c_str(), "u", "p", &detail, {}, times)
                : hisiliconFwUpd(80, "127.0.0.1", path.c_str(), "u", "p", &detail, {}, times);
        EXPECT_EQ(result, kConnectFailed);
        // One attempt, with no second try after a timeout.
        EXPECT_EQ(gConnectCalls, 1);
        EXPECT_EQ(gConnectBound, std::chrono::seconds(60));
        // A cause of its own, apart from the System cause with ETIMEDOUT of a transfer that
        // stalls, so the message can name the time waited.
        EXPECT_EQ(detail.cause, UploadDetail::Cause::ConnectTimedOut);
        EXPECT_EQ(detail.waited, std::chrono::seconds(60));
    }
}

TEST(UploadRoutines, RealConnectGivesUpAtItsBound) {
    // A listener whose accept queue is full drops further SYNs, as a camera that is away does.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // Kept open to the end: closing a connected one could free its place in the queue and let a
    // later connect succeed.
    std::vector<int> queued;
    int result = 0;
    const auto began = std::chrono::steady_clock::now();
    // The first connects fill the queue; one of the next ones must time out.
    for (int i = 0; i < 4 && result != ETIMEDOUT; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        queued.push_back(fd);
        result = connectWithin(fd, address, std::chrono::milliseconds(300));
    }
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(result, ETIMEDOUT);
    // Four attempts of 300 ms take at most about 1.2 seconds. The system's own limit for a connect
    // is far longer.
    EXPECT_LT(took, std::chrono::seconds(3));
    for (int fd : queued) {
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "the socket blocks again";
        ::close(fd);
    }
    ::close(listener);
    // A refused connect gives its own errno at once.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The same address with another port, where nothing listens.
    address.sin_port = htons(static_cast<std::uint16_t>(closedPort()));
    EXPECT_EQ(connectWithin(fd, address, std::chrono::milliseconds(300)), ECONNREFUSED);
    ::close(fd);
}

// The other tests shorten these times or do not reach them, so a changed default would go
// unnoticed without this one.
TEST(UploadRoutines, TheRealBounds) {
    const UploadTimes times;
    EXPECT_EQ(times.stall, std::chrono::seconds(60));
    EXPECT_EQ(times.vgaAnswer, std::chrono::seconds(60));
    EXPECT_EQ(times.hdAnswer, std::chrono::seconds(10));
    EXPECT_EQ(times.connect, std::chrono::seconds(60));
    EXPECT_EQ(times.early, std::chrono::milliseconds(200));
    EXPECT_EQ(times.connectCall, &connectWithin);
}

} // namespace
