#pragma once

#include "http_request.h"
#include "options.h"

#include <cstdint>
#include <optional>
#include <string>

namespace camsim {

// What the camera does after the body is in, before it closes.
enum class AfterBody { Answer, Close, Silent };

// Everything the camera answers to one request, decided from its head and the options alone.
struct AnswerPlan {
    std::string series = "-";  // for the record: "vga", "hd" or "-"
    std::string account = "-"; // for the record: "ok", "bad" or "-"
    int early = 0;             // answered once the head is in and the delay is over
    int final = 0;             // answered after the whole body and the delay
    int partWay = 0;           // answered once answerAfter body bytes are in; then closed
    bool closeAtOnce = false;  // answer early and close: the end of the body is unknown
    bool readParts = false;    // the body goes through the multipart reader and is stored
    std::string boundary;
    bool sendContinue = false; // "100 Continue" before the body
    std::uint64_t bodyLength = 0;
    std::optional<std::uint64_t> resetAt; // the connection is reset once this much is in
    unsigned delayMs = 0;
    AfterBody afterBody = AfterBody::Answer;
};

AnswerPlan planAnswer(const HeadParse& parse, const SimOptions& options);

} // namespace camsim
