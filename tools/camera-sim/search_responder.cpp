/*
 * Plays the camera side of two network searches, a broadcast one with binary datagrams and a
 * multicast one with text headers. SearchResponder::open must succeed first: it keeps the options
 * and binds one UDP socket per enabled series. SearchResponder::run then polls those sockets and
 * hands a readable one to SearchResponder::answer, which reads one datagram, filters it by sender
 * and form, builds the reply and sends it back from the same socket. The functions in
 * search_answer touch no socket or shared state, so bytes can be checked without a network.
 */
#include "search_responder.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr char kGroup[] = "239.255.250.150";
constexpr std::size_t kOversizedLength = 1400; // past 1024, still inside one Ethernet frame
constexpr std::size_t kReceiveLength = 2048;

std::string ipv4Bytes(const std::string& address) {
    in_addr parsed{};
    if (::inet_aton(address.c_str(), &parsed) == 0)
        parsed.s_addr = 0;
    return std::string(reinterpret_cast<const char*>(&parsed), 4);
}

// Lowest byte first whatever the host's order: 64 becomes 40 00 00 00 in hex.
std::string littleEndian32(uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
    return bytes;
}

// A fixed-width text field, cut or padded with zero bytes.
std::string field(const std::string& text, std::size_t width) {
    std::string bytes = text.substr(0, width);
    bytes.resize(width, '\0');
    return bytes;
}

std::string deviceId(const std::string& prefix, const std::string& address) {
    std::string digits;
    for (char c : address)
        digits += c == '.' ? '-' : c;
    return prefix + digits;
}

// Reads errno, so call it before any cleanup that may change it; openUdp builds its message before
// closing the socket.
std::string errnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Returns the bound descriptor, owned by the caller, or -1 with *error set. *error stays untouched
// on success, which SearchResponder::open relies on.
int openUdp(uint16_t port, std::string* error) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0) {
        *error = errnoText("socket");
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // The wildcard address: a limited broadcast never matches a unicast bind.
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        *error = errnoText("bind");
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

namespace search_answer {

// The length test comes first, so byte 15 exists when it is read. An answer built by vgaAnswer has
// 1 there and is not taken for a request.
bool isVgaSearchRequest(const std::string& datagram) {
    return datagram.size() >= 27 && datagram.compare(0, 4, "MO_I") == 0 && datagram[15] == 4;
}

bool isHdSearchRequest(const std::string& datagram) {
    return datagram.compare(0, 18, "SEARCH * HDS/1.0\r\n") == 0;
}

// The key starts with the previous line's CRLF, so it matches only at the start of a line, not
// inside X-Client-ID. The value runs to the next CRLF, or to the end of the datagram if none
// follows.
std::string hdClientId(const std::string& datagram) {
    const std::string key = "\r\nClient-ID:";
    const std::size_t start = datagram.find(key);
    if (start == std::string::npos)
        return {};
    const std::size_t begin = start + key.size();
    const std::size_t end = datagram.find("\r\n", begin);
    return datagram.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

std::string vgaAnswer(const std::string& address) {
    // Body: device id, name, address, mask, gateway, firmware, HTTP port.
    std::string body;
    // The fields have fixed widths that add up to 64 bytes: 13 + 21 + 4 + 4 + 4 + 16 + 2.
    body += field(deviceId("VGA", address), 13);
    body += field("camera-sim VGA", 21);
    body += ipv4Bytes(address);
    body += ipv4Bytes("255.254.0.0");
    body += ipv4Bytes("0.0.0.0");
    body += field("4.22.2.36", 16);
    // Port 80, high byte first, unlike the length in the header. The explicit 2 is needed because
    // the literal starts with a zero byte and would otherwise give an empty string.
    body += std::string("\x00\x50", 2);

    std::string datagram = "MO_I";
    // Four bytes of "MO_I" and these 11 put the operation code at byte 15, where
    // isVgaSearchRequest looks for it too.
    datagram += std::string(11, '\0');
    datagram += '\x01'; // the answer's operation code
    datagram += std::string(3, '\0');
    datagram += littleEndian32(static_cast<uint32_t>(body.size()));
    datagram += body;
    return datagram;
}

std::string hdAnswer(const std::string& address, const std::string& clientId) {
    std::string body;
    body += "Device-ID:" + deviceId("HD", address) + "\r\n";
    body += "Device-Name:camera-sim HD\r\n";
    body += "Device-Type:HD1\r\n";
    body += "IP:" + address + "\r\n";
    body += "MASK:255.254.0.0\r\n";
    body += "Gateway:0.0.0.0\r\n";
    body += "HTTP-Port:80\r\n";

    // The head is built after the body because Content-Length needs the body's final size.
    std::string datagram = "HDS/1.0 200 OK\r\n";
    datagram += "CSeq:1\r\n";
    datagram += "Client-ID:" + clientId + "\r\n";
    datagram += "Content-Type:text/HDP\r\n";
    datagram += "Content-Length:" + std::to_string(body.size()) + "\r\n";
    datagram += "\r\n";
    datagram += body;
    return datagram;
}

// Pads the finished datagram, so the length stated inside it still covers the real body only. An
// answer already at 1400 bytes or more is returned unchanged.
std::string oversized(const std::string& answer) {
    std::string datagram = answer;
    if (datagram.size() < kOversizedLength)
        datagram.resize(kOversizedLength, ' ');
    return datagram;
}

bool mayAnswer(const std::string& cameraAddress, const std::string& senderAddress) {
    const auto loopBack = [](const std::string& address) {
        in_addr parsed{};
        return ::inet_aton(address.c_str(), &parsed) != 0 &&
               (ntohl(parsed.s_addr) >> 24) == IN_LOOPBACKNET;
    };
    return !loopBack(cameraAddress) || loopBack(senderAddress);
}

// With both flags set the result is answer, empty datagram, answer.
std::vector<std::string> answerSequence(const std::string& answer,
                                        const SearchResponderOptions& options) {
    const std::string first = options.oversizedDatagram ? oversized(answer) : answer;
    std::vector<std::string> sequence{first};
    // The zero-length datagram comes between the two copies, so a search that stopped at it
    // would list the first copy only.
    if (options.zeroDatagram)
        sequence.emplace_back();
    if (options.answerTwice)
        sequence.push_back(first);
    return sequence;
}

} // namespace search_answer

SearchResponder::~SearchResponder() {
    if (vgaSocket_ >= 0)
        ::close(vgaSocket_);
    if (hdSocket_ >= 0)
        ::close(hdSocket_);
}

// The chain stops at the first failure, and an empty message means success. A socket opened before
// a later step failed stays in its member until the destructor closes it.
bool SearchResponder::open(const SearchResponderOptions& options, std::string* error) {
    options_ = options;
    std::string message;
    in_addr interfaceAddress{};
    if (::inet_aton(options.address.c_str(), &interfaceAddress) == 0) {
        message = "not an IPv4 address: " + options.address;
    } else if (interfaceAddress.s_addr == htonl(INADDR_ANY)) {
        // Joining on "any" lets the system pick the default route's interface, and the
        // membership report would leave a machine that is not in a test network.
        message = "the search needs the camera's own address, not " + options.address;
    } else if (options.vga && (vgaSocket_ = openUdp(options.vgaPort, &message)) < 0) {
        message = "broadcast search port: " + message;
    } else if (options.hd && (hdSocket_ = openUdp(options.hdPort, &message)) < 0) {
        message = "multicast search port: " + message;
    } else if (options.hd) {
        // Joins on the interface that has the camera's address. The membership lasts as long as
        // the socket is open.
        ip_mreq membership{};
        ::inet_aton(kGroup, &membership.imr_multiaddr);
        membership.imr_interface = interfaceAddress;
        if (::setsockopt(hdSocket_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership,
                         sizeof membership) != 0)
            message = errnoText("joining 239.255.250.150");
    }
    if (error)
        *error = message;
    return message.empty();
}

void SearchResponder::answer(int fd, bool vga) {
    char buffer[kReceiveLength];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    // Does not block if the datagram is gone by now, which poll allows; blocking here would keep
    // run from seeing stopFd.
    const ssize_t received = ::recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (received <= 0)
        return;
    char sender[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender);
    if (!search_answer::mayAnswer(options_.address, sender))
        return;
    // Built with the received length, since a binary request may contain zero bytes.
    const std::string request(buffer, static_cast<std::size_t>(received));
    std::string reply;
    if (vga && search_answer::isVgaSearchRequest(request))
        reply = search_answer::vgaAnswer(options_.address);
    else if (!vga && search_answer::isHdSearchRequest(request))
        reply = search_answer::hdAnswer(options_.address, search_answer::hdClientId(request));
    else
        return; // answers of other cameras and stray datagrams get no reply
    // Short and for tests only, so holding the loop up is fine.
    if (options_.delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(options_.delayMs));
    for (const std::string& datagram : search_answer::answerSequence(reply, options_))
        ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from),
                 fromLength);
}

// The stop descriptor has slot 0 and is checked before any request, so a stop wins over waiting
// datagrams. It is not seen while an answer is being delayed.
void SearchResponder::run(int stopFd) {
    for (;;) {
        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = pollfd{stopFd, POLLIN, 0};
        if (vgaSocket_ >= 0)
            fds[count++] = pollfd{vgaSocket_, POLLIN, 0};
        if (hdSocket_ >= 0)
            fds[count++] = pollfd{hdSocket_, POLLIN, 0};
        const int ready = ::poll(fds, count, -1);
        // After EINTR the revents are still zero and ready is negative, so both checks below pass
        // over and the loop polls again.
        if (ready < 0 && errno != EINTR)
            return;
        if (fds[0].revents != 0)
            return;
        for (nfds_t i = 1; ready > 0 && i < count; ++i) {
            // Compares descriptors and not slots, because the HD socket moves to slot 1 when the
            // VGA search is off.
            if (fds[i].revents & POLLIN)
                answer(fds[i].fd, fds[i].fd == vgaSocket_);
        }
    }
}
