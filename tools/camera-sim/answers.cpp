/*
 * Builds the text the simulated camera sends back and the line it keeps about each request.
 * answerText turns a bare status into a whole response, with reasonPhrase supplying the wording,
 * while logLine flattens a RequestRecord and passes the filename through escapeForLog. All of it
 * is stateless string building, so calls may come in any order; sending and storing are left to
 * the caller.
 */
#include "answers.h"

#include <cstdio>

namespace camsim {

const char* reasonPhrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 411:
        return "Length Required";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    default:
        return "Unknown";
    }
}

std::string answerText(int status) {
    const std::string title = std::to_string(status) + " " + reasonPhrase(status);
    std::string body;
    if (status == 200) {
        body = "<html><head><title>Upgrade</title></head><body><p>Upgrade started. The camera "
               "restarts when it is done.</p></body></html>\n";
    } else {
        body = "<html><head><title>" + title + "</title></head><body><h1>" + title +
               "</h1></body></html>\n";
    }
    // The body is finished before the headers because Content-Length has to state its exact size
    // in bytes.
    std::string text = "HTTP/1.1 " + title + "\r\n";
    text += "Server: camera-sim\r\n";
    // HTTP requires a 401 to carry a challenge; it tells the client to use Basic credentials.
    if (status == 401)
        text += "WWW-Authenticate: Basic realm=\"IP Camera\"\r\n";
    text += "Content-Type: text/html\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "Connection: close\r\n\r\n";
    text += body;
    return text;
}

std::string continueText() {
    return "HTTP/1.1 100 Continue\r\n\r\n";
}

std::string escapeForLog(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        // The backslash is escaped too, so a literal \x20 in a name is logged as \x5Cx20 and stays
        // distinct from an escaped blank.
        if (c <= 0x20 || c >= 0x7F || c == '\\') {
            // Five chars hold the backslash, the x, two hex digits and the terminating NUL.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string logLine(const RequestRecord& r) {
    return std::to_string(r.number) + " " + r.series + " account=" + r.account +
           " filename=" + escapeForLog(r.filename) + " bytes=" + std::to_string(r.bytes) +
           " status=" + r.status + " body=" + (r.bodyComplete ? "full" : "short") +
           " multipart=" + r.multipart;
}

} // namespace camsim
