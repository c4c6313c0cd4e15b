// The upload benchmark's receiving end: takes one HTTP POST per connection, reads the body that
// Content-Length announces and throws it away, answers 200 and closes. The same sink for
// KV-webui-tool and curl, so that neither pays for storing the package.
//   upload-sink ADDRESS READY-FILE LOG-FILE
// Writes its port into READY-FILE once it listens, one line per request into LOG-FILE:
// "body=<bytes read> length=<Content-Length>".
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kBufferSize = 1 << 20;
constexpr std::size_t kMaxHead = 64 << 10;

long long contentLength(const std::string& head) {
    std::string lower(head);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos)
        return -1;
    return std::atoll(head.c_str() + at + 17);
}

void serve(int fd, std::vector<char>& buffer, std::FILE* log) {
    std::string head;
    std::size_t end = std::string::npos;
    while (end == std::string::npos && head.size() < kMaxHead) {
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        head.append(buffer.data(), static_cast<std::size_t>(got));
        end = head.find("\r\n\r\n");
    }
    if (end == std::string::npos)
        return;
    const long long length = contentLength(head);
    long long body = static_cast<long long>(head.size() - end - 4);
    while (body < length) {
        // MSG_TRUNC: TCP drops the bytes without copying them, so the sink costs next to nothing.
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), MSG_TRUNC);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        body += got;
    }
    static const char answer[] =
        "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    if (body == length)
        ::send(fd, answer, sizeof answer - 1, MSG_NOSIGNAL);
    std::fprintf(log, "body=%lld length=%lld\n", body, length);
    std::fflush(log);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: upload-sink ADDRESS READY-FILE LOG-FILE\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::inet_addr(argv[1]);
    socklen_t size = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
        ::listen(listener, 4) ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size)) {
        std::perror("upload-sink");
        return 1;
    }
    std::FILE* log = std::fopen(argv[3], "a");
    const std::string ready = std::string(argv[2]) + ".part";
    std::FILE* port = std::fopen(ready.c_str(), "w");
    if (!log || !port)
        return 1;
    std::fprintf(port, "%u\n", ntohs(address.sin_port));
    std::fclose(port);
    // Renamed into place, so that the script never reads half a number.
    if (std::rename(ready.c_str(), argv[2]) != 0)
        return 1;
    std::vector<char> buffer(kBufferSize);
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        serve(fd, buffer, log);
        ::close(fd);
    }
}
