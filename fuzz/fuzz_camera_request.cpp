// camera-sim's reading of a request, which the tests trust to judge the uploader's bytes: the
// head, its Content-Length, boundary and account, and the multipart body in any pieces.
#include "check.h"

#include "encoding.h"
#include "http_request.h"
#include "multipart.h"
#include "request.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace camsim;

namespace {

// Everything a listener hears, in one text, so that two readings compare at once.
class Recorder : public PartListener {
public:
    void partBegin(const PartInfo& part) override {
        FUZZ_CHECK(!open_);
        open_ = true;
        parts.push_back({part, ""});
    }
    void partData(const char* data, std::size_t size) override {
        FUZZ_CHECK(open_ && size > 0);
        parts.back().data.append(data, size);
    }
    void partEnd() override {
        FUZZ_CHECK(open_);
        open_ = false;
    }
    struct Part {
        PartInfo info;
        std::string data;
    };
    std::vector<Part> parts;
    bool open() const { return open_; }

private:
    bool open_ = false;
};

bool samePart(const Recorder::Part& a, const Recorder::Part& b) {
    return a.info.name == b.info.name && a.info.filename == b.info.filename &&
           a.info.hasFilename == b.info.hasFilename && a.data == b.data;
}

struct Reading {
    Recorder recorder;
    MultipartReader::State state;
    std::string error;
};

// Feeds the body in pieces of the given sizes (the rest in one), then ends it.
void read(const std::string& boundary, std::string_view body, const std::vector<std::size_t>& cuts,
          Reading* reading) {
    MultipartReader reader(boundary, reading->recorder);
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        const std::size_t piece = std::min(cut, body.size() - at);
        reader.feed(body.data() + at, piece);
        at += piece;
    }
    reader.feed(body.data() + at, body.size() - at);
    reading->state = reader.state();
    reader.finish();
    reading->error = reader.error();
    FUZZ_CHECK(!reading->recorder.open());
}

void checkBody(const std::string& boundary, std::string_view body,
               const std::vector<std::size_t>& cuts) {
    Reading whole;
    read(boundary, body, {}, &whole);
    Reading pieces;
    read(boundary, body, cuts, &pieces);
    // The pieces of the arrival never change what the reader makes of the body.
    FUZZ_CHECK(whole.state == pieces.state);
    FUZZ_CHECK(whole.error == pieces.error);
    FUZZ_CHECK(whole.recorder.parts.size() == pieces.recorder.parts.size());
    for (std::size_t i = 0; i < whole.recorder.parts.size(); ++i)
        FUZZ_CHECK(samePart(whole.recorder.parts[i], pieces.recorder.parts[i]));
    std::size_t handedOn = 0;
    for (const auto& part : whole.recorder.parts)
        handedOn += part.data.size();
    FUZZ_CHECK(handedOn <= body.size());
}

// Arbitrary bytes as a request: head, then body.
void checkRequest(std::string_view bytes, const std::vector<std::size_t>& cuts) {
    const std::size_t end = findHeadEnd(bytes);
    if (end == std::string_view::npos) {
        FUZZ_CHECK(bytes.find("\r\n\r\n") == std::string_view::npos);
        return;
    }
    FUZZ_CHECK(end >= 4 && end <= bytes.size() && bytes.substr(end - 4, 4) == "\r\n\r\n");
    FUZZ_CHECK(bytes.substr(0, end - 1).find("\r\n\r\n") == std::string_view::npos);
    const HeadParse parse = parseRequestHead(bytes.substr(0, end));
    if (!parse.ok) {
        FUZZ_CHECK(!parse.error.empty());
        return;
    }
    const RequestHead& head = parse.head;
    FUZZ_CHECK(!head.method.empty() && !head.target.empty());
    FUZZ_CHECK(head.version.rfind("HTTP/1.", 0) == 0);
    for (const auto& [name, value] : head.headers) {
        FUZZ_CHECK(!name.empty());
        FUZZ_CHECK(value.find("\r\n") == std::string::npos);
        FUZZ_CHECK(head.header(name) != nullptr);
    }
    const ContentLength length = contentLengthOf(head);
    if (length.kind == ContentLength::Absent)
        FUZZ_CHECK(head.header("Content-Length") == nullptr);
    endpointOf(head.target);
    vgaAccount(head.target);
    basicAccount(head.header("Authorization"));
    const std::string* type = head.header("Content-Type");
    if (!type)
        return;
    const auto boundary = multipartBoundary(*type);
    if (!boundary)
        return;
    FUZZ_CHECK(!boundary->empty() && boundary->size() <= 70);
    checkBody(*boundary, bytes.substr(end), cuts);
}

bool hasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

// The uploader's own requests, built by its builders from arbitrary values that its checks
// let through: camera-sim must read back exactly the account and the package.
void checkUploaderRequest(bool hdSeries, std::string_view fields,
                          const std::vector<std::size_t>& cuts) {
    std::vector<std::string> values(3);
    std::size_t i = 0;
    for (char c : fields) {
        if (c == '\0' && i + 1 < values.size())
            ++i;
        else
            values[i] += c;
    }
    const std::string& user = values[0];
    const std::string& pwd = values[1];
    const std::string& package = values[2];
    std::string request;
    std::string delimiter;
    std::string filename;
    if (hdSeries) {
        filename = user.empty() ? "Firmware.pkg" : "dir/" + user + ".pkg";
        // Basic authentication cannot carry a ':' in the user name.
        if (user.find(':') != std::string::npos || hasControlCharacter(hd::baseName(filename)))
            return;
        request = hd::preFileData("127.0.0.1", 80, filename, user, pwd,
                                  static_cast<std::uint32_t>(package.size())) +
                  package + hd::postFileData;
        delimiter = "\r\n------WebKitFormBoundary91xFQXj5MnrAUIRd";
    } else {
        // The query is split at the first "&pwd=", as the cameras do.
        if (user.find("&pwd=") != std::string::npos || hasControlCharacter(user) ||
            hasControlCharacter(pwd))
            return;
        request = vga::preFileData(user, pwd, static_cast<std::uint32_t>(package.size())) +
                  package + vga::postFileData;
        delimiter = "\r\n------ipcamera";
    }
    // A package that holds the delimiter cannot be told apart from the body's end.
    if (package.find(delimiter.substr(2)) != std::string::npos)
        return;

    const std::string_view bytes = request;
    const std::size_t end = findHeadEnd(bytes);
    FUZZ_CHECK(end != std::string_view::npos);
    const HeadParse parse = parseRequestHead(bytes.substr(0, end));
    FUZZ_CHECK(parse.ok);
    const RequestHead& head = parse.head;
    FUZZ_CHECK(head.method == "POST");
    FUZZ_CHECK(endpointOf(head.target) == (hdSeries ? Endpoint::Hd : Endpoint::Vga));
    const ContentLength length = contentLengthOf(head);
    FUZZ_CHECK(length.kind == ContentLength::Valid && length.value == bytes.size() - end);
    const auto account =
        hdSeries ? basicAccount(head.header("Authorization")) : vgaAccount(head.target);
    FUZZ_CHECK(account && account->user == user && account->password == pwd);
    const std::string* type = head.header("Content-Type");
    FUZZ_CHECK(type);
    const auto boundary = multipartBoundary(*type);
    FUZZ_CHECK(boundary);

    Reading reading;
    read(*boundary, bytes.substr(end), cuts, &reading);
    FUZZ_CHECK(reading.state == MultipartReader::State::Done);
    FUZZ_CHECK(reading.recorder.parts.size() == 1);
    const Recorder::Part& part = reading.recorder.parts.front();
    FUZZ_CHECK(part.data == package);
    FUZZ_CHECK(part.info.name == (hdSeries ? "setting_file" : "file"));
    FUZZ_CHECK(part.info.hasFilename);
    FUZZ_CHECK(part.info.filename ==
               (hdSeries ? encodeToHTML(hd::baseName(filename)) : "upgrade.bin"));
}

} // namespace

// Input: a mode byte, a cut count byte and the piece sizes as bytes, then either a request of
// any bytes, or the user, password and package (NUL-separated) of an uploader request.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::uint8_t mode = data[0] % 3;
    const std::size_t cutCount = std::min<std::size_t>(data[1] % 16, size - 2);
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i < cutCount; ++i)
        cuts.push_back(data[2 + i]);
    const std::string_view rest(reinterpret_cast<const char*>(data) + 2 + cutCount,
                                size - 2 - cutCount);
    if (mode == 0)
        checkRequest(rest, cuts);
    else
        checkUploaderRequest(mode == 2, rest, cuts);
    return 0;
}
