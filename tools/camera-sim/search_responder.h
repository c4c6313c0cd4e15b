#pragma once

#include <atomic>
#include <string>

// Answers the two camera searches the way a camera of either series does.
struct SearchResponderOptions {
    std::string address = "0.0.0.0"; // the camera's own IPv4 address (interface for the group)
    bool vga = true;                  // answer the broadcast search on UDP port 10000
    bool hd = true;                   // join 239.255.250.150 and answer on UDP port 8002
    bool answerTwice = false;         // send every answer twice
    bool zeroDatagram = false;        // send a zero-length datagram after the answer
    bool oversizedDatagram = false;   // answer with a datagram longer than 1024 bytes
};

class SearchResponder {
public:
    SearchResponder() = default;
    ~SearchResponder();
    SearchResponder(const SearchResponder&) = delete;
    SearchResponder& operator=(const SearchResponder&) = delete;

    // Binds the sockets; on failure returns false and sets *error.
    bool open(const SearchResponderOptions& options, std::string* error);
    // Answers requests until stop becomes true (checked at least every 100 ms).
    void run(const std::atomic<bool>& stop);

private:
    SearchResponderOptions options_;
    int vgaSocket_ = -1;
    int hdSocket_ = -1;
};
