#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace camsim {

// What the Content-Disposition header of one part says.
struct PartInfo {
    std::string name;
    std::string filename;
    bool hasFilename = false;
};

class PartListener {
public:
    virtual ~PartListener() = default;
    virtual void partBegin(const PartInfo& part) = 0;
    virtual void partData(const char* data, std::size_t size) = 0;
    virtual void partEnd() = 0;
};

// Reads a multipart/form-data body as it arrives, in pieces of any size, and hands the
// parts' bytes on without ever holding a whole part: packages may be a gigabyte.
class MultipartReader {
public:
    enum class State { Preamble, Delimiter, Headers, Data, Done, Bad };

    MultipartReader(const std::string& boundary, PartListener& listener);

    void feed(const char* data, std::size_t size);
    // The body ended; a part still open hands on its last held-back bytes.
    void finish();

    State state() const { return state_; }
    const std::string& error() const { return error_; }

private:
    void process();
    bool parseHeaders(std::string_view block);
    void fail(const char* why);

    std::string delimiter_; // "\r\n--" + boundary
    PartListener& listener_;
    State state_ = State::Preamble;
    std::string pending_;
    std::string error_;
};

// Parses one Content-Disposition value; false when it is not "form-data".
bool parseContentDisposition(std::string_view value, PartInfo* part);

} // namespace camsim
