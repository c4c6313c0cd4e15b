#pragma once

#include <string>
#include <vector>

// Answers the two camera searches the way a camera of either series does.
struct SearchResponderOptions {
    std::string address = "127.0.0.1"; // the camera's own IPv4 address (interface for the group)
    bool vga = true;                   // answer the broadcast search on vgaPort
    bool hd = true;                    // join 239.255.250.150 and answer on hdPort
    unsigned short vgaPort = 10000;    // the cameras' own ports; tests may pick free ones
    unsigned short hdPort = 8002;
    bool answerTwice = false;       // send every answer twice
    bool zeroDatagram = false;      // send a zero-length datagram after the answer
    bool oversizedDatagram = false; // answer with a datagram longer than 1024 bytes
    unsigned delayMs = 0;           // answer this much later, behind other hosts' datagrams
};

// The datagrams of the search, as pure functions so that tests can compare bytes.
namespace search_answer {
// A broadcast search request: "MO_I", operation code 4 at byte 15.
bool isVgaSearchRequest(const std::string& datagram);
// A multicast search request: the "SEARCH * HDS/1.0" line first.
bool isHdSearchRequest(const std::string& datagram);
// The Client-ID value of an HD request, empty when there is none.
std::string hdClientId(const std::string& datagram);
// A camera's answers; address is its dotted-decimal IPv4 address.
std::string vgaAnswer(const std::string& address);
std::string hdAnswer(const std::string& address, const std::string& clientId);
// An answer padded with blanks past the searching side's 1024-byte buffer.
std::string oversized(const std::string& answer);
// A camera on a loop-back address answers senders on loop-back only, so that one started on
// the machine's own network never answers a search from outside it. Dotted-decimal IPv4.
bool mayAnswer(const std::string& cameraAddress, const std::string& senderAddress);
// What one request gets back, in order, with the test flags applied.
std::vector<std::string> answerSequence(const std::string& answer,
                                        const SearchResponderOptions& options);
} // namespace search_answer

class SearchResponder {
public:
    SearchResponder() = default;
    ~SearchResponder();
    SearchResponder(const SearchResponder&) = delete;
    SearchResponder& operator=(const SearchResponder&) = delete;

    // Binds the sockets; on failure returns false and sets *error.
    bool open(const SearchResponderOptions& options, std::string* error);
    // Answers requests until stopFd becomes readable (it is watched, never read).
    void run(int stopFd);

private:
    void answer(int fd, bool vga);

    SearchResponderOptions options_;
    int vgaSocket_ = -1;
    int hdSocket_ = -1;
};
