/*
 * Pins the exact bytes of the two upload requests and the reading of a camera's answer, without
 * any socket. preFileData builds all that precedes the package, namely the HTTP head and the
 * multipart part header, and postFileData is the delimiter that follows it. Content-Length has to
 * cover part header, package and delimiter, so a change to one of these texts moves that number as
 * well. judgeAnswer sorts an answer into a verdict, and rejection turns it into a result code and
 * keeps the answer's first line.
 */
#include "request.h"
#include "upload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(VgaRequest, HeadAndPartHeaderByteForByte) {
    // 5146 is the part header of 126 bytes, the package of 5000 and the closing delimiter of 20.
    // The boundary is declared with four dashes and used with six, since multipart puts two more
    // in front of it.
    const std::string expected = "POST /upgrade_htmls.cgi?user=admin&pwd=secret HTTP/1.1\r\n"
                                 "Content-Length: 5146\r\n"
                                 "Content-Type: multipart/form-data; boundary=----ipcamera\r\n"
                                 "\r\n"
                                 "------ipcamera\r\n"
                                 "Content-Disposition: form-data; name=\"file\"; "
                                 "filename=\"upgrade.bin\"\r\n"
                                 "Content-Type: application/x-macbinary\r\n\r\n";
    EXPECT_EQ(vga::preFileData("admin", "secret", 5000), expected);
    EXPECT_EQ(vga::postFileData, "\r\n------ipcamera--\r\n");
    // Two line ends of 2 bytes, the 14 of the delimiter line and the two dashes that mark the end.
    EXPECT_EQ(vga::postFileData.size(), 20u);
}

TEST(VgaRequest, ContentLengthCountsExactlyTheBody) {
    // The largest size takes the body to 2147483793 bytes, above what a signed 32-bit integer
    // holds, so the sum must be made in a wider or unsigned type.
    for (std::uint32_t size : {0u, 1u, 5000u, 0x7fffffffu}) {
        SCOPED_TRACE(size);
        const std::string head = vga::preFileData("u", "p", size);
        // The first blank line ends the HTTP head. What follows it in the string is the part
        // header, which ends in a blank line of its own.
        const std::string::size_type end = head.find("\r\n\r\n") + 4;
        // For one package byte this is 126 + 1 + 20 = 147.
        const std::uint64_t body = head.size() - end + size + vga::postFileData.size();
        // The line end is part of the search, so a longer number that merely begins with the same
        // digits does not match.
        EXPECT_NE(head.find("Content-Length: " + std::to_string(body) + "\r\n"), std::string::npos);
    }
}

// User and password are put in as they are, with no percent-encoding: a blank or an ampersand
// stays, and "%41" is not escaped again.
TEST(VgaRequest, AccountGoesIntoTheQueryUnchanged) {
    struct Case {
        const char* name;
        const char* user;
        const char* pwd;
        const char* line;
    } cases[] = {
        {"empty password", "admin", "", "POST /upgrade_htmls.cgi?user=admin&pwd= HTTP/1.1\r\n"},
        {"blanks and ampersand", "a b", "x&y z",
         "POST /upgrade_htmls.cgi?user=a b&pwd=x&y z HTTP/1.1\r\n"},
        {"percent stays", "%41", "%", "POST /upgrade_htmls.cgi?user=%41&pwd=% HTTP/1.1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vga::preFileData(c.user, c.pwd, 0).rfind(c.line, 0), 0u);
    }
}

TEST(HdRequest, HeadAndPartHeaderByteForByte) {
    // 5217 is the part header of 171 bytes, the package of 5000 and the delimiter of 46. Address
    // and port appear in Host, Origin and Referer, and of the path only the name after the last
    // slash is used, in the request line and in the part header.
    const std::string expected =
        "POST /web/cgi-bin/hi3510/upgrade.cgi?-filename=Firmware_60_1_1_4.pkg HTTP/1.1\r\n"
        "Host:127.0.0.1:8080\r\n"
        "User-Agent: KORVEL Camera Tool\r\n"
        "Content-Length: 5217\r\n"
        "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
        "Origin:127.0.0.1:8080\r\n"
        "Authorization: Basic YWRtaW46cXVvbGVu\r\n"
        "Content-Type: multipart/form-data; boundary=----WebKitFormBoundary91xFQXj5MnrAUIRd\r\n"
        "Referer: http://127.0.0.1:8080/web/initializemain.html\r\n"
        "DTN: 1\r\n"
        "Accept-Language: en-us\r\n"
        "Accept-Encoding: gzip, deflate\r\n"
        "Connection: keep-alive\r\n\r\n"
        "------WebKitFormBoundary91xFQXj5MnrAUIRd\r\n"
        "Content-Disposition: form-data; name=\"setting_file\"; "
        "filename=\"Firmware_60_1_1_4.pkg\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n";
    EXPECT_EQ(hd::preFileData("127.0.0.1", 8080, "/home/main/Firmware_60_1_1_4.pkg", "admin",
                              "quolen", 5000),
              expected);
    EXPECT_EQ(hd::postFileData, "\r\n------WebKitFormBoundary91xFQXj5MnrAUIRd--\r\n");
    EXPECT_EQ(hd::postFileData.size(), 46u);
}

TEST(HdRequest, PartHeaderLengthAndContentLength) {
    // The two sizes differ by 21, the length of the file name, so the name stands in the part
    // header once and 150 bytes are fixed.
    EXPECT_EQ(hd::content("Firmware_60_1_1_4.pkg").size(), 171u);
    EXPECT_EQ(hd::content("").size(), 150u);
    const std::string head = hd::preFileData("127.0.0.1", 80, "x.pkg", "u", "", 0);
    // 150 fixed bytes, 5 for "x.pkg", none of package and 46 of delimiter: 201.
    EXPECT_NE(head.find("Content-Length: " + std::to_string(150 + 5 + 46) + "\r\n"),
              std::string::npos);
    // An empty password keeps the colon, so two bytes are encoded and the Base64 text ends in one
    // padding sign.
    EXPECT_NE(head.find("Authorization: Basic dTo=\r\n"), std::string::npos); // "u:"
}

TEST(HdRequest, FileNameInRequestLineAndPartHeader) {
    struct Case {
        const char* name;
        const char* path;
        // The request line carries the bare name, blanks and ampersand included.
        const char* requestName;
        // The part header carries it escaped as in HTML: an ampersand becomes "&amp;", and the
        // second of two blanks in a row becomes "&nbsp;". A change here alters Content-Length too.
        const char* partName;
    } cases[] = {
        {"no slash", "fw.pkg", "fw.pkg", "fw.pkg"},
        {"directories", "/a/b/c/fw.pkg", "fw.pkg", "fw.pkg"},
        {"trailing slash", "/a/b/", "", ""},
        {"blank and ampersand", "/x/a b&c.pkg", "a b&c.pkg", "a b&amp;c.pkg"},
        {"two blanks", "a  b.pkg", "a  b.pkg", "a &nbsp;b.pkg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hd::baseName(c.path), c.requestName);
        const std::string head = hd::preFileData("127.0.0.1", 80, c.path, "u", "p", 0);
        EXPECT_EQ(head.rfind(std::string("POST /web/cgi-bin/hi3510/upgrade.cgi?-filename=") +
                                 c.requestName + " HTTP/1.1\r\n",
                             0),
                  0u);
        // The quote after the equals sign tells this place from the request line, where the name
        // follows without one.
        EXPECT_NE(head.find(std::string("filename=\"") + c.partName + "\"\r\n"), std::string::npos);
    }
}

// An answer is accepted unless it clearly rejects. A status code counts only as exactly three
// digits in a first line that begins as HTTP: "HTTP/1.1 503" is refused even without its line end,
// while "HTTP/1.1 40" and "4040" are not. The words "401 Unauthorized" count wherever they stand,
// and a 401 in the status line counts with whatever phrase follows.
TEST(JudgeAnswer, Table) {
    struct Case {
        const char* name;
        std::string bytes;
        AnswerVerdict verdict;
    } cases[] = {
        {"nothing", "", AnswerVerdict::Accepted},
        {"ok", "HTTP/1.1 200 OK\r\n\r\n", AnswerVerdict::Accepted},
        {"unauthorized", "HTTP/1.1 401 Unauthorized\r\n", AnswerVerdict::Unauthorized},
        {"unauthorized text anywhere", "<html>401 Unauthorized</html>",
         AnswerVerdict::Unauthorized},
        {"401 with another phrase", "HTTP/1.0 401 Authorization Required\r\n",
         AnswerVerdict::Unauthorized},
        {"not found", "HTTP/1.1 404 Not Found\r\n", AnswerVerdict::Refused},
        {"bad request", "HTTP/1.1 400 Bad Request\r\n", AnswerVerdict::Refused},
        {"server error", "HTTP/1.0 500 Internal Server Error\r\n", AnswerVerdict::Refused},
        {"status line not complete yet", "HTTP/1.1 503", AnswerVerdict::Refused},
        {"redirect", "HTTP/1.1 302 Found\r\n", AnswerVerdict::Accepted},
        {"continue", "HTTP/1.1 100 Continue\r\n\r\n", AnswerVerdict::Accepted},
        {"four digits", "HTTP/1.1 4040 x\r\n", AnswerVerdict::Accepted},
        {"no status line", "upgrade ok 500\r\n", AnswerVerdict::Accepted},
        {"truncated", "HTTP/1.1 40", AnswerVerdict::Accepted},
        // Found by fuzz_answer: the code came from a blank in the lines after the status line.
        {"no code in the status line", "HTTP/1.1\r\nServer: x 402\r\n", AnswerVerdict::Accepted},
        {"code after the line break", "HTTP/1.1\n 500", AnswerVerdict::Accepted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(judgeAnswer(c.bytes), c.verdict);
    }
}

// The verdict as a result, with the answer's first line kept for the message.
TEST(Rejection, Table) {
    using Cause = UploadDetail::Cause;
    struct Case {
        const char* name;
        std::string bytes;
        // 0 means no objection, which includes an empty answer; otherwise it is one of the two
        // rejection codes.
        int result;
        // The text up to the first CR or LF, or all of it when neither has come yet. It stays
        // empty for an accepted answer.
        std::string line;
    } cases[] = {
        {"accepted", "HTTP/1.1 200 OK\r\n\r\n", 0, ""},
        {"nothing", "", 0, ""},
        {"unauthorized", "HTTP/1.1 401 Unauthorized\r\nServer: cam\r\n", kUnauthorized,
         "HTTP/1.1 401 Unauthorized"},
        {"refused, line feed only", "HTTP/1.0 500 Error\nbody", kRefused, "HTTP/1.0 500 Error"},
        {"part-way status line", "HTTP/1.1 404", kRefused, "HTTP/1.1 404"},
        {"rejection in a page", "<p>401 Unauthorized</p>", kUnauthorized,
         "<p>401 Unauthorized</p>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new detail for each row, so that Cause::None shows that an accepted answer left it as
        // it was.
        UploadDetail detail;
        EXPECT_EQ(rejection(c.bytes, detail), c.result);
        EXPECT_EQ(detail.cause, c.result == 0 ? Cause::None : Cause::Answer);
        EXPECT_EQ(detail.answer, c.line);
    }
}

} // namespace
