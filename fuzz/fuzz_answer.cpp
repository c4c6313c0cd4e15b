// The camera's answer as the upload routines judge it: the verdict, the result and the line a
// terminal shows, for every part-way answer that a read may hand over.
#include "check.h"

#include "cli.h"
#include "request.h"
#include "upload.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

const std::string kUnauthorizedText = "401 Unauthorized";

int resultOf(AnswerVerdict verdict) {
    switch (verdict) {
    case AnswerVerdict::Unauthorized:
        return kUnauthorized;
    case AnswerVerdict::Refused:
        return kRefused;
    case AnswerVerdict::Accepted:
        break;
    }
    return 0;
}

// What the routines make of the bytes that have arrived so far.
int judge(const std::string& bytes) {
    const AnswerVerdict verdict = judgeAnswer(bytes);
    FUZZ_CHECK(verdict == AnswerVerdict::Accepted || verdict == AnswerVerdict::Unauthorized ||
               verdict == AnswerVerdict::Refused);
    if (bytes.find(kUnauthorizedText) != std::string::npos)
        FUZZ_CHECK(verdict == AnswerVerdict::Unauthorized);
    // Only an HTTP status line can turn the package away for another reason.
    if (verdict == AnswerVerdict::Refused)
        FUZZ_CHECK(bytes.compare(0, 5, "HTTP/") == 0);

    UploadDetail detail;
    const int result = rejection(bytes, detail);
    FUZZ_CHECK(result == resultOf(verdict));
    if (result == 0) {
        FUZZ_CHECK(detail.cause == UploadDetail::Cause::None && detail.answer.empty());
        return result;
    }
    FUZZ_CHECK(detail.cause == UploadDetail::Cause::Answer);
    FUZZ_CHECK(bytes.compare(0, detail.answer.size(), detail.answer) == 0);
    FUZZ_CHECK(detail.answer.find_first_of("\r\n") == std::string::npos);
    FUZZ_CHECK(detail.answer.size() == bytes.size() || bytes[detail.answer.size()] == '\r' ||
               bytes[detail.answer.size()] == '\n');

    // The camera's bytes reach a terminal: no control character and no byte beyond ASCII.
    const std::string line = failureDetail(result, "127.0.0.1", 80, "/tmp/p.pkg", detail);
    FUZZ_CHECK(!line.empty());
    for (unsigned char c : line)
        FUZZ_CHECK(c >= 0x20 && c < 0x7F);
    FUZZ_CHECK(line.size() <= 300 + 4 * 200);
    return result;
}

} // namespace

// Input: one cut count byte, the cut points as bytes, then the answer. Each cut gives a
// part-way answer, as a read that returns early hands it over.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t cuts = std::min<std::size_t>(data[0] % 8, size - 1);
    const std::string bytes(reinterpret_cast<const char*>(data) + 1 + cuts, size - 1 - cuts);

    const int whole = judge(bytes);
    std::size_t at = 0;
    for (std::size_t i = 0; i < cuts; ++i) {
        at = std::min(bytes.size(), at + data[1 + i]);
        const std::string partWay = bytes.substr(0, at);
        const int early = judge(partWay);
        // The routines stop reading once the status line is in: what comes after it, unless it
        // names the rejection itself, must not change the verdict.
        if (hasStatusLine(partWay) && bytes.find(kUnauthorizedText) == std::string::npos)
            FUZZ_CHECK(early == whole);
        if (partWay.find(kUnauthorizedText) != std::string::npos)
            FUZZ_CHECK(whole == kUnauthorized);
    }
    return 0;
}
