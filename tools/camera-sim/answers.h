#pragma once

#include <cstdint>
#include <string>

namespace camsim {

// The reason phrase of the statuses the simulated camera sends.
const char* reasonPhrase(int status);

// A complete HTTP/1.1 answer: status line, Content-Type, Content-Length, Connection: close, and
// a short HTML page.
std::string answerText(int status);

// The interim answer to "Expect: 100-continue" (curl sends it for large bodies).
std::string continueText();

// What one request did, as written to the log file.
struct RequestRecord {
    unsigned number = 0;
    std::string series = "-";    // "vga", "hd" or "-"
    std::string account = "-";   // "ok", "bad" or "-"
    std::string filename;        // of the stored part, as it stood in the part header
    std::uint64_t bytes = 0;     // bytes of the stored part
    std::string status = "none"; // the status answered, "none" or "reset"
    bool bodyComplete = false;   // all Content-Length bytes arrived
    std::string multipart = "-"; // "ok", "open", "bad" or "-"
};

// One log line without its line end, e.g.
// "1 hd account=ok filename=Firmware.pkg bytes=5000 status=200 body=full multipart=ok".
// Bytes that could break the line apart (blanks, control bytes, '\\', bytes from 0x7F) are
// written as \xNN.
std::string logLine(const RequestRecord& record);

std::string escapeForLog(const std::string& text);

} // namespace camsim
