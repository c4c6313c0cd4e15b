// A foreign device on the test network: it answers every datagram that reaches its UDP port
// with something that is no camera answer.
//
// search-peer --port P --mode MODE [--group G] [--count N] [--interval-ms M] --ready FILE
//   echo    sends the datagram back, as another machine's own search would arrive
//   binary  sends 256 bytes 0x00 to 0xff
//   flood   sends N datagrams, one every M milliseconds, to keep the searching side busy
//   empty   sends a datagram of zero length back
//   empty-echo  sends a datagram of zero length back and then the datagram itself, so that
//           the empty one is sure to come first
//   witness answers nothing and prints one line per datagram, so tests see what was sent:
//           "datagram of N bytes from SENDER to DESTINATION:PORT: HEX"
// --group G joins the multicast group G as well.
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<bool> stopRequested{false};

void onSignal(int) {
    stopRequested = true;
}

// Never outlive a forgotten test run by much.
constexpr int kLifetimeMs = 300000;
constexpr int kMaxCount = 100000;

struct Options {
    int port = 0;
    std::string mode;
    int count = 1;
    int intervalMs = 5;
    std::string ready;
    std::string group;
};

bool parse(int argc, char** argv, Options* options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--port")
            options->port = std::atoi(value.c_str());
        else if (name == "--mode")
            options->mode = value;
        else if (name == "--count")
            options->count = std::atoi(value.c_str());
        else if (name == "--interval-ms")
            options->intervalMs = std::atoi(value.c_str());
        else if (name == "--ready")
            options->ready = value;
        else if (name == "--group")
            options->group = value;
        else
            return false;
    }
    return options->port > 0 && options->port < 65536 && !options->ready.empty() &&
           (options->mode == "echo" || options->mode == "binary" || options->mode == "flood" ||
            options->mode == "empty" || options->mode == "empty-echo" ||
            options->mode == "witness") &&
           options->count >= 0 && options->count <= kMaxCount && options->intervalMs >= 0;
}

void send(int fd, const std::string& bytes, const sockaddr_in& to) {
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

std::string hex(const char* bytes, std::size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        text += digits[b >> 4];
        text += digits[b & 0xf];
    }
    return text;
}

// One datagram with the destination address of its IP header, which tells a limited
// broadcast, a group and a unicast apart.
struct Received {
    ssize_t length = -1;
    sockaddr_in from{};
    in_addr destination{};
};

Received receive(int fd, char* buffer, std::size_t size) {
    Received received;
    iovec part{buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &received.from;
    message.msg_namelen = sizeof received.from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    received.length = ::recvmsg(fd, &message, 0);
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(header), sizeof info);
            received.destination = info.ipi_addr;
        }
    }
    return received;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, &options)) {
        std::fprintf(
            stderr, "usage: search-peer --port P --mode echo|binary|flood|empty|empty-echo|witness "
                    "[--group G] [--count N] [--interval-ms M] --ready FILE\n");
        return 2;
    }
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);

    const int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<uint16_t>(options.port));
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        std::perror("search-peer: bind");
        return 1;
    }
    if (!options.group.empty()) {
        ip_mreq membership{};
        membership.imr_interface.s_addr = htonl(INADDR_ANY);
        if (::inet_aton(options.group.c_str(), &membership.imr_multiaddr) == 0 ||
            ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
            std::perror("search-peer: joining the group");
            return 1;
        }
    }
    std::ofstream(options.ready) << options.port << "\n";

    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLifetimeMs);
    while (!stopRequested && std::chrono::steady_clock::now() < end) {
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, 100) <= 0)
            continue;
        char buffer[2048];
        const Received datagram = receive(fd, buffer, sizeof buffer);
        const ssize_t received = datagram.length;
        const sockaddr_in& from = datagram.from;
        if (received < 0)
            continue;
        if (options.mode == "witness") {
            // inet_ntoa has one static buffer: one address at a time.
            const std::string sender = ::inet_ntoa(from.sin_addr);
            const std::string destination = ::inet_ntoa(datagram.destination);
            std::printf("datagram of %zd bytes from %s to %s:%d: %s\n", received, sender.c_str(),
                        destination.c_str(), options.port,
                        hex(buffer, static_cast<std::size_t>(received)).c_str());
            std::fflush(stdout);
        } else if (options.mode == "empty") {
            send(fd, std::string(), from);
        } else if (options.mode == "empty-echo") {
            send(fd, std::string(), from);
            send(fd, std::string(buffer, static_cast<std::size_t>(received)), from);
        } else if (options.mode == "echo") {
            send(fd, std::string(buffer, static_cast<std::size_t>(received)), from);
        } else if (options.mode == "binary") {
            std::string bytes;
            for (int b = 0; b < 256; ++b)
                bytes += static_cast<char>(b);
            send(fd, bytes, from);
        } else {
            for (int n = 0; n < options.count && !stopRequested; ++n) {
                send(fd, "flood " + std::to_string(n), from);
                std::this_thread::sleep_for(std::chrono::milliseconds(options.intervalMs));
            }
        }
    }
    ::close(fd);
    return 0;
}
