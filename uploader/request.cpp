/*
 * Builds the text around the package for two kinds of upload request and judges the bytes that a
 * camera sends back. In each namespace preFileData gives the request head and the part header as
 * one string, the package follows, and postFileData closes the multipart body. Content-Length is
 * summed from the same strings that are sent, so it follows a change to either. hasStatusLine
 * tells a reader when enough has come for judgeAnswer to find a status code.
 */
#include "request.h"

#include "encoding.h"

#include <cctype>

namespace vga {

// The boundary ----ipcamera with two dashes before it and two after it, which end the body. The
// leading line break belongs to the delimiter, not to the package.
const std::string postFileData = "\r\n------ipcamera--\r\n";

namespace {
const std::string partHeader = "------ipcamera\r\n"
                               "Content-Disposition: form-data; name=\"file\"; "
                               "filename=\"upgrade.bin\"\r\n"
                               "Content-Type: application/x-macbinary\r\n\r\n";
} // namespace

std::string preFileData(const std::string& user, const std::string& pwd, std::uint32_t fileLength) {
    const std::uint32_t contentLength =
        fileLength + static_cast<std::uint32_t>(partHeader.size() + postFileData.size());
    std::string head = "POST /upgrade_htmls.cgi?user=" + user + "&pwd=" + pwd + " HTTP/1.1\r\n";
    head += "Content-Length: " + std::to_string(contentLength) + "\r\n";
    head += "Content-Type: multipart/form-data; boundary=----ipcamera\r\n";
    head += "\r\n";
    return head + partHeader;
}

} // namespace vga

namespace hd {

const std::string postFileData = "\r\n------WebKitFormBoundary91xFQXj5MnrAUIRd--\r\n";

// A path without a slash is returned whole, and one that ends in a slash gives an empty name.
std::string baseName(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string content(const std::string& filename) {
    return "------WebKitFormBoundary91xFQXj5MnrAUIRd\r\n"
           "Content-Disposition: form-data; name=\"setting_file\"; filename=\"" +
           encodeToHTML(filename) +
           "\"\r\n"
           "Content-Type: application/octet-stream\r\n\r\n";
}

std::string preFileData(const std::string& ipAddr, int port, const std::string& fPath,
                        const std::string& user, const std::string& pwd, std::uint32_t fileLength) {
    const std::string filename = baseName(fPath);
    // Built once, then both counted and sent, so Content-Length holds whatever encodeToHTML does
    // to the length of the name.
    const std::string part = content(filename);
    const std::string authData = user + ":" + pwd;
    const std::string hostPort = ipAddr + ":" + intToString(port);
    // The caller refuses packages for which this sum would leave the int range.
    const int contentLength = static_cast<int>(fileLength + part.size() + postFileData.size());

    std::string head =
        "POST /web/cgi-bin/hi3510/upgrade.cgi?-filename=" + filename + " HTTP/1.1\r\n";
    head += "Host:" + hostPort + "\r\n";
    head += "User-Agent: KORVEL Camera Tool\r\n";
    head += "Content-Length: " + intToString(contentLength) + "\r\n";
    head += "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n";
    head += "Origin:" + hostPort + "\r\n";
    head += "Authorization: Basic " +
            base64_encode(reinterpret_cast<const unsigned char*>(authData.data()),
                          static_cast<unsigned int>(authData.size())) +
            "\r\n";
    head +=
        "Content-Type: multipart/form-data; boundary=----WebKitFormBoundary91xFQXj5MnrAUIRd\r\n";
    head += "Referer: http://" + hostPort + "/web/initializemain.html\r\n";
    head += "DTN: 1\r\n";
    head += "Accept-Language: en-us\r\n";
    head += "Accept-Encoding: gzip, deflate\r\n";
    head += "Connection: keep-alive\r\n\r\n";
    return head + part;
}

} // namespace hd

bool hasStatusLine(const std::string& bytes) {
    return bytes.find('\n') != std::string::npos;
}

AnswerVerdict judgeAnswer(const std::string& bytes) {
    if (bytes.find("401 Unauthorized") != std::string::npos)
        return AnswerVerdict::Unauthorized;
    // "HTTP/1.x NNN": only a well-formed status line can refuse the package.
    if (bytes.compare(0, 5, "HTTP/") != 0)
        return AnswerVerdict::Accepted;
    // The code is read from the status line alone, never from a blank further on.
    const std::string line = bytes.substr(0, bytes.find_first_of("\r\n"));
    const std::string::size_type blank = line.find(' ');
    // Three characters must follow the blank. In "HTTP/1.1 503 Busy" the blank is at 8 and the
    // digits at 9 to 11, which gives 503 and Refused; "HTTP/1.1 50" has size 11, less than 12, and
    // passes as Accepted.
    if (blank == std::string::npos || blank + 4 > line.size())
        return AnswerVerdict::Accepted;
    int status = 0;
    for (std::string::size_type i = blank + 1; i < blank + 4; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(line[i])))
            return AnswerVerdict::Accepted;
        status = status * 10 + (line[i] - '0');
    }
    // A fourth digit means this is no three-digit status: 4011 must not be read as 401.
    if (blank + 4 < line.size() && std::isdigit(static_cast<unsigned char>(line[blank + 4])))
        return AnswerVerdict::Accepted;
    // Still needed after the text search above, for a 401 with another reason phrase.
    if (status == 401)
        return AnswerVerdict::Unauthorized;
    return status >= 400 ? AnswerVerdict::Refused : AnswerVerdict::Accepted;
}
