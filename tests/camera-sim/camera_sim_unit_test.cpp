// The simulated camera's parsing and answers: a fault here would make the upload tests
// pass or fail for the wrong reason.
#include "answers.h"
#include "connection_log.h"
#include "http_request.h"
#include "multipart.h"
#include "options.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace camsim;

namespace {

// Checks the request line and the number of headers. The refused rows cover a missing or foreign
// version, a header line without a colon, a blank in a header name and a head without its line
// ends.
TEST(CameraSimHead, ParsesRequestLinesAndHeaders) {
    struct Case {
        const char* name;
        std::string head;
        bool ok;
        // Left empty in refused rows, where the loop goes on before comparing them.
        std::string method, target, version;
        std::size_t headerCount;
    };
    // The first row has no blank after "Host:" and more colons in its value, so the name must end
    // at the first colon. In the second row the target holds blanks itself: it runs up to the
    // version at the end of the line, not to the next blank.
    const std::vector<Case> cases = {
        {"hd head",
         "POST /web/cgi-bin/hi3510/upgrade.cgi?-filename=a.pkg HTTP/1.1\r\nHost:1.2.3.4:80\r\nDTN: "
         "1\r\n\r\n",
         true, "POST", "/web/cgi-bin/hi3510/upgrade.cgi?-filename=a.pkg", "HTTP/1.1", 2},
        {"blanks in the query", "POST /upgrade_htmls.cgi?user=a b&pwd=c d HTTP/1.1\r\n\r\n", true,
         "POST", "/upgrade_htmls.cgi?user=a b&pwd=c d", "HTTP/1.1", 0},
        {"no version", "POST /x\r\n\r\n", false, "", "", "", 0},
        {"not http", "POST /x FTP/1.0\r\n\r\n", false, "", "", "", 0},
        {"no colon", "POST /x HTTP/1.1\r\nBroken line\r\n\r\n", false, "", "", "", 0},
        {"blank in a name", "POST /x HTTP/1.1\r\nBad Name: v\r\n\r\n", false, "", "", "", 0},
        {"no line end", "POST /x HTTP/1.1", false, "", "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HeadParse p = parseRequestHead(c.head);
        // A mismatch ends the whole test, since the fields below mean nothing when the parse went
        // the other way.
        ASSERT_EQ(p.ok, c.ok) << p.error;
        if (!c.ok)
            continue;
        EXPECT_EQ(p.head.method, c.method);
        EXPECT_EQ(p.head.target, c.target);
        EXPECT_EQ(p.head.version, c.version);
        EXPECT_EQ(p.head.headers.size(), c.headerCount);
    }
}

TEST(CameraSimHead, HeaderLookupIgnoresCaseAndTrims) {
    // The name is written in another case than the lookup uses, and the value has blanks on both
    // sides, which must be gone from the result.
    const HeadParse p = parseRequestHead("POST / HTTP/1.1\r\ncontent-TYPE:   text/plain  \r\n\r\n");
    ASSERT_TRUE(p.ok);
    // The lookup returns a pointer, null for a header that is not there, so it is checked before
    // the next line dereferences it.
    ASSERT_NE(p.head.header("Content-Type"), nullptr);
    EXPECT_EQ(*p.head.header("Content-Type"), "text/plain");
    EXPECT_EQ(p.head.header("Content-Length"), nullptr);
}

TEST(CameraSimHead, FindsTheEndOfTheHead) {
    // The result is the offset of the first body byte, past the blank line: "A" and four bytes of
    // line ends make 5.
    EXPECT_EQ(findHeadEnd("A\r\n\r\nbody"), 5u);
    // Three of the four closing bytes are not an end yet; a caller has to read on.
    EXPECT_EQ(findHeadEnd("A\r\n\r"), std::string_view::npos);
}

TEST(CameraSimHead, ReadsContentLength) {
    struct Case {
        const char* name;
        // One Content-Length header is added for each entry: an empty list means no header, while
        // a list with an empty string means a header without a value.
        std::vector<std::string> values;
        ContentLength::Kind kind;
        std::uint64_t value;
    };
    // 5000000000 does not fit in 32 bits, so it shows a length cut short. The 21 digits of the
    // "too long" row exceed the largest 64-bit number, which has 20, and must be refused rather
    // than wrapped. A repeated header passes only when its values agree.
    const std::vector<Case> cases = {
        {"absent", {}, ContentLength::Absent, 0},
        {"plain", {"146"}, ContentLength::Valid, 146},
        {"beyond 4 GiB", {"5000000000"}, ContentLength::Valid, 5000000000ull},
        {"negative", {"-1"}, ContentLength::Invalid, 0},
        {"letters", {"12a"}, ContentLength::Invalid, 0},
        {"empty", {""}, ContentLength::Invalid, 0},
        {"too long", {"123456789012345678901"}, ContentLength::Invalid, 0},
        {"twice the same", {"7", "7"}, ContentLength::Valid, 7},
        {"twice different", {"7", "8"}, ContentLength::Invalid, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The head is filled by hand instead of parsed, so a failure here points at
        // contentLengthOf alone.
        RequestHead head;
        for (const auto& v : c.values)
            head.headers.emplace_back("Content-Length", v);
        const ContentLength length = contentLengthOf(head);
        EXPECT_EQ(length.kind, c.kind);
        // The number has a meaning only for a valid length; for the other kinds just the kind is
        // compared.
        if (c.kind == ContentLength::Valid) {
            EXPECT_EQ(length.value, c.value);
        }
    }
}

TEST(CameraSimHead, FindsTheMultipartBoundary) {
    struct Case {
        const char* name;
        const char* value;
        // No value means that the header gives no usable boundary, whether it is absent, empty or
        // belongs to another content type.
        std::optional<std::string> boundary;
    };
    // The quoted row has a ';' inside the quotes, so splitting the parameters at each ';' would
    // give "a" instead of "a;b". The mixed-case row shows that the type and the parameter name are
    // matched without regard to case.
    const std::vector<Case> cases = {
        {"vga", "multipart/form-data; boundary=----ipcamera", "----ipcamera"},
        {"hd", "multipart/form-data; boundary=----WebKitFormBoundary91xFQXj5MnrAUIRd",
         "----WebKitFormBoundary91xFQXj5MnrAUIRd"},
        {"quoted with ';'", "multipart/form-data; boundary=\"a;b\"; charset=x", "a;b"},
        {"other parameter first", "Multipart/Form-Data; charset=utf-8; BOUNDARY=xyz", "xyz"},
        {"no boundary", "multipart/form-data", std::nullopt},
        {"empty boundary", "multipart/form-data; boundary=", std::nullopt},
        {"not multipart", "text/plain; boundary=abc", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(multipartBoundary(c.value), c.boundary);
    }
    // RFC 2046 allows a boundary of at most 70 characters; 71 is the first length to refuse.
    EXPECT_EQ(multipartBoundary("multipart/form-data; boundary=" + std::string(71, 'a')),
              std::nullopt);
}

TEST(CameraSimHead, DecodesBase64Strictly) {
    struct Case {
        const char* text;
        // An empty string and no value differ: empty text decodes to no bytes, while bad text does
        // not decode.
        std::optional<std::string> bytes;
    };
    // "AP8=" decodes to the bytes 00 and FF, and the expected string is given its length because
    // it would otherwise end at the zero byte. The refused rows are a length that is no multiple
    // of four, one digit with too few bits for a byte, padding in the middle, a blank, and the
    // URL-safe alphabet.
    const std::vector<Case> cases = {
        {"", std::string()},
        {"YWUkaM59x0YpbvG0", std::string("admin:secret")},
        {"YWRtaW46", std::string("admin:")},
        {"YQ==", std::string("a")},
        {"YWI=", std::string("ab")},
        {"AP8=", std::string("\x00\xff", 2)},
        {"YQ=", std::nullopt},
        {"Y===", std::nullopt},
        {"YQ==YQ==", std::nullopt},
        {"YW J", std::nullopt},
        {"YW-_", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decodeBase64(c.text), c.bytes);
    }
}

TEST(CameraSimAccount, RoutesByPath) {
    EXPECT_EQ(endpointOf("/upgrade_htmls.cgi?user=a&pwd=b"), Endpoint::Vga);
    // The path alone chooses the endpoint: a request without an account still belongs to the VGA
    // series, and the account is judged separately.
    EXPECT_EQ(endpointOf("/upgrade_htmls.cgi"), Endpoint::Vga);
    EXPECT_EQ(endpointOf("/web/cgi-bin/hi3510/upgrade.cgi?-filename=x.pkg"), Endpoint::Hd);
    // One letter more makes it another path, so a comparison of the beginning alone would be
    // wrong.
    EXPECT_EQ(endpointOf("/upgrade_htmls.cgix"), Endpoint::Other);
    EXPECT_EQ(endpointOf("/"), Endpoint::Other);
    // The path is compared as it was sent: "/../" is not resolved and does not match the HD path
    // before it.
    EXPECT_EQ(endpointOf("/web/cgi-bin/hi3510/upgrade.cgi/../x"), Endpoint::Other);
}

TEST(CameraSimAccount, TakesTheVgaAccountFromTheQuery) {
    struct Case {
        const char* name;
        const char* target;
        std::optional<std::pair<std::string, std::string>> account;
    };
    // The query is not split at each '&'. The user runs up to the first "&pwd=" and the password
    // takes the rest, so "user=a b&c&pwd=x&pwd=y" gives "a b&c" and "x&pwd=y". The order of the
    // two fields is fixed.
    const std::vector<Case> cases = {
        {"plain", "/upgrade_htmls.cgi?user=admin&pwd=secret", {{"admin", "secret"}}},
        {"empty password", "/upgrade_htmls.cgi?user=admin&pwd=", {{"admin", ""}}},
        {"blanks and ampersands",
         "/upgrade_htmls.cgi?user=a b&c&pwd=x&pwd=y",
         {{"a b&c", "x&pwd=y"}}},
        {"no query", "/upgrade_htmls.cgi", std::nullopt},
        {"no password", "/upgrade_htmls.cgi?user=admin", std::nullopt},
        {"other order", "/upgrade_htmls.cgi?pwd=x&user=admin", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto account = vgaAccount(c.target);
        // Once both sides agree on having a value, testing `account` alone makes it valid to read
        // c.account too.
        ASSERT_EQ(account.has_value(), c.account.has_value());
        if (account) {
            EXPECT_EQ(account->user, c.account->first);
            EXPECT_EQ(account->password, c.account->second);
        }
    }
}

TEST(CameraSimAccount, TakesTheHdAccountFromBasicAuthorization) {
    struct Case {
        const char* name;
        std::optional<std::string> header;
        std::optional<std::pair<std::string, std::string>> account;
    };
    // "YTpiOmM=" is "a:b:c": the split is at the first colon, so the password keeps the second
    // one. "YWRtaW4=" is "admin" without a colon. The Digest row carries the same text that passes
    // under Basic, so the scheme alone must refuse it.
    const std::vector<Case> cases = {
        {"plain", std::string("Basic YWUkaM59x0YpbvG0"), {{"admin", "secret"}}},
        {"empty password", std::string("Basic YWRtaW46"), {{"admin", ""}}},
        {"colon in the password", std::string("basic YTpiOmM="), {{"a", "b:c"}}},
        {"no colon", std::string("Basic YWRtaW4="), std::nullopt},
        {"not base64", std::string("Basic !!!!"), std::nullopt},
        {"other scheme", std::string("Digest YWRtaW46"), std::nullopt},
        {"absent", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A null pointer stands for a request without the header, which is also what the header
        // lookup returns in that case.
        const auto account = basicAccount(c.header ? &*c.header : nullptr);
        ASSERT_EQ(account.has_value(), c.account.has_value());
        if (account) {
            EXPECT_EQ(account->user, c.account->first);
            EXPECT_EQ(account->password, c.account->second);
        }
    }
}

// Collects what a MultipartReader reports. partBegin adds an entry to both lists and partData
// appends to the newest one, so parts[i] and data[i] describe the same part however many pieces
// its data came in. partData relies on a partBegin before it, as back() on an empty list is
// undefined.
struct Recorder : PartListener {
    std::vector<PartInfo> parts;
    std::vector<std::string> data;
    int ends = 0;
    void partBegin(const PartInfo& part) override {
        parts.push_back(part);
        // Added before data comes, so that a part with an empty body still shows as an empty
        // string.
        data.emplace_back();
    }
    void partData(const char* bytes, std::size_t size) override { data.back().append(bytes, size); }
    void partEnd() override { ++ends; }
};

// A package full of near misses of the delimiter, so that a reader that cuts too early or
// holds back too little shows.
std::string trickyPackage() {
    // The real delimiter is "\r\n------ipcamera". These come close to it: one lacks the last
    // letter, one has a dash too few, one follows a bare "\n" and one a bare "\r".
    std::string p = "\r\n------ipcamer\r\n--\r\n-----ipcamera\n------ipcamera\r------ipcamera";
    // Inserted as single characters, because appending a string literal would stop at the zero
    // byte.
    p.insert(p.end(), {'\0', '\r', '\n', '-', '-'});
    // 37 is odd, so i * 37 modulo 256 takes each byte value once in the first 256 steps: i = 7
    // gives 259, which becomes 3. The 300 steps thus cover all byte values.
    for (int i = 0; i < 300; ++i)
        p.push_back(static_cast<char>((i * 37) & 0xFF));
    // The package ends in an unfinished delimiter, and the real one follows at once in the body.
    // The reader must hand back the bytes it held and start matching again at the next "\r".
    p += "\r\n------ipcamer";
    return p;
}

// Wraps the package as the single part of a complete body. The "\r\n" after the package belongs to
// the closing delimiter, so the recorder must not get it as data.
std::string vgaBody(const std::string& package) {
    return "------ipcamera\r\nContent-Disposition: form-data; name=\"file\"; "
           "filename=\"upgrade.bin\"\r\nContent-Type: application/x-macbinary\r\n\r\n" +
           package + "\r\n------ipcamera--\r\n";
}

TEST(CameraSimMultipart, SameResultForEveryWayTheBodyIsCut) {
    const std::string package = trickyPackage();
    const std::string body = vgaBody(package);
    // The cut runs from 0 to the body's size inclusive, so the first and the last round also feed
    // an empty piece.
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        // The reader reports into this recorder, so each cut needs a new pair, with the recorder
        // declared first to outlive the reader.
        Recorder r;
        MultipartReader reader("----ipcamera", r);
        reader.feed(body.data(), cut);
        reader.feed(body.data() + cut, body.size() - cut);
        // finish() is not called here: the closing delimiter alone must bring the reader to Done.
        ASSERT_EQ(reader.state(), MultipartReader::State::Done) << reader.error();
        ASSERT_EQ(r.parts.size(), 1u);
        EXPECT_EQ(r.parts[0].name, "file");
        EXPECT_EQ(r.parts[0].filename, "upgrade.bin");
        EXPECT_EQ(r.data[0], package);
        // Counted apart from the data, since a part that was not closed, or was closed twice,
        // could still hold the right bytes.
        EXPECT_EQ(r.ends, 1);
    }
    // One byte at a time makes the reader carry a partial match over many calls, which a single
    // cut in two cannot show.
    Recorder single;
    MultipartReader bytewise("----ipcamera", single);
    for (char c : body)
        bytewise.feed(&c, 1);
    EXPECT_EQ(bytewise.state(), MultipartReader::State::Done);
    ASSERT_EQ(single.data.size(), 1u);
    EXPECT_EQ(single.data[0], package);
}

TEST(CameraSimMultipart, ReadsEveryKindOfBody) {
    struct Case {
        const char* name;
        std::string body;
        MultipartReader::State state;
        // What the recorder holds at the end, for refused bodies too: data that came before the
        // fault has already been handed on.
        std::vector<std::string> data;
        std::vector<std::string> filenames;
    };
    // The filename holds "&amp;" and must come back unchanged: the reader does not decode it.
    const std::string hdHeader =
        "------WebKitFormBoundaryX\r\nContent-Disposition: form-data; name=\"setting_file\"; "
        "filename=\"my fw&amp;1.pkg\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    // In the two-part row the text before the first delimiter and after the last is skipped, and
    // blanks after a delimiter are allowed. A part without a filename reports an empty one. Where
    // the part's own header is refused, the lists stay empty because partBegin is not called; in
    // the cut-off rows the header was complete, so the part had begun.
    const std::vector<Case> cases = {
        {"empty package", vgaBody(""), MultipartReader::State::Done, {""}, {"upgrade.bin"}},
        {"hd name",
         hdHeader + "abc\r\n------WebKitFormBoundaryX--\r\n",
         MultipartReader::State::Done,
         {"abc"},
         {"my fw&amp;1.pkg"}},
        {"preamble and two parts",
         "junk\r\n--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--B  \r\n"
         "Content-Disposition: form-data; name=\"b\"; filename=\"f\"\r\n\r\n22\r\n--B--tail",
         MultipartReader::State::Done,
         {"1", "22"},
         {"", "f"}},
        {"cut off inside the package",
         hdHeader + "abcdefgh",
         MultipartReader::State::Bad,
         {"abcdefgh"},
         {"my fw&amp;1.pkg"}},
        {"only the part header", hdHeader, MultipartReader::State::Bad, {""}, {"my fw&amp;1.pkg"}},
        {"no content disposition",
         "--B\r\nContent-Type: x\r\n\r\n1\r\n--B--",
         MultipartReader::State::Bad,
         {},
         {}},
        {"not form-data",
         "--B\r\nContent-Disposition: attachment\r\n\r\n1\r\n--B--",
         MultipartReader::State::Bad,
         {},
         {}},
        {"junk after a delimiter", "--BX\r\n", MultipartReader::State::Bad, {}, {}},
        {"no delimiter at all", "nothing here", MultipartReader::State::Bad, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        // The boundary is picked from a word in the body, to keep it out of the table. A new row
        // therefore needs "WebKit" or "ipcamera" in its body, or the boundary B.
        const std::string boundary =
            c.body.find("WebKit") != std::string::npos ? "----WebKitFormBoundaryX" : "B";
        MultipartReader reader(
            c.body.find("ipcamera") != std::string::npos ? "----ipcamera" : boundary, r);
        reader.feed(c.body.data(), c.body.size());
        // Tells the reader that no more bytes come. Without it a body that breaks off inside a
        // part would look like one still arriving.
        reader.finish();
        EXPECT_EQ(reader.state(), c.state);
        EXPECT_EQ(r.data, c.data);
        // Just the filenames are compared, one for each part begun, in order.
        std::vector<std::string> names;
        for (const auto& p : r.parts)
            names.push_back(p.filename);
        EXPECT_EQ(names, c.filenames);
    }
}

// The limit on a part's header block holds the same whether the block arrives whole or in
// pieces (a piece cut near the limit once refused what the whole block passed).
TEST(CameraSimMultipart, PartHeaderLimitWhateverTheCuts) {
    // 16384 bytes. At limit - 3 the block and the first three bytes of its "\r\n\r\n" make exactly
    // 16384 and pass; at limit - 2 they make 16385 and are refused.
    const std::size_t limit = 16 * 1024;
    const std::string start = "--B\r\n";
    // Ends inside an open header line, so the 'x' characters that follow lengthen its value and
    // bring the block to the exact size wanted.
    const std::string disposition = "Content-Disposition: form-data; name=\"a\"\r\nX: ";
    struct Case {
        const char* name;
        // Must be at least the length of `disposition`: the filler's size is an unsigned
        // difference, which would wrap to a huge number below that.
        std::size_t blockEnd; // offset of the block's "\r\n\r\n" from the block's start
        MultipartReader::State state;
    } cases[] = {
        {"well below", 1000, MultipartReader::State::Done},
        {"ends right at the limit", limit - 3, MultipartReader::State::Done},
        {"one byte over", limit - 2, MultipartReader::State::Bad},
        {"far over", 3 * limit, MultipartReader::State::Bad},
    };
    for (const Case& c : cases) {
        const std::string body = start + disposition +
                                 std::string(c.blockEnd - disposition.size(), 'x') +
                                 "\r\n\r\ndata\r\n--B--";
        // A cut of 0 stands for the whole body at once. The second size ends the first piece one
        // byte before the block's end is complete, where the reader has the most bytes without yet
        // seeing the end. Pieces of 1000 spread the block over many calls.
        for (std::size_t cut : {std::size_t(0), start.size() + c.blockEnd + 3, std::size_t(1000)}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(cut));
            Recorder r;
            MultipartReader reader("B", r);
            // For the whole body the step is the body's size, as a step of 0 would keep the loop
            // from ending.
            for (std::size_t at = 0; at < body.size(); at += cut == 0 ? body.size() : cut)
                reader.feed(body.data() + at,
                            std::min(body.size() - at, cut == 0 ? body.size() : cut));
            reader.finish();
            EXPECT_EQ(reader.state(), c.state) << reader.error();
        }
    }
}

TEST(CameraSimAnswers, EveryAnswerIsCompleteHttp) {
    for (int status : {200, 400, 401, 404, 405, 411, 431, 500}) {
        SCOPED_TRACE(status);
        const std::string text = answerText(status);
        // The expected line is built from reasonPhrase, the code's own table, so this proves that
        // the two agree and not that the phrase is right. The 401 check after the loop spells one
        // out.
        const std::string statusLine =
            "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
        // rfind with position 0 looks at the beginning alone: it returns 0 when the text starts
        // with the line.
        ASSERT_EQ(text.rfind(statusLine, 0), 0u);
        const std::size_t end = findHeadEnd(text);
        ASSERT_NE(end, std::string::npos);
        // Parse the header block as if it followed a request line.
        const HeadParse p = parseRequestHead(
            "GET / HTTP/1.1\r\n" + text.substr(statusLine.size(), end - statusLine.size()));
        ASSERT_TRUE(p.ok) << p.error;
        ASSERT_NE(p.head.header("Content-Type"), nullptr);
        ASSERT_NE(p.head.header("Connection"), nullptr);
        // The answer announces that the connection ends after it, so a client does not wait to
        // send another request.
        EXPECT_EQ(*p.head.header("Connection"), "close");
        const ContentLength length = contentLengthOf(p.head);
        ASSERT_EQ(length.kind, ContentLength::Valid);
        // `end` is the offset of the first body byte, so the difference is the real body size. A
        // larger declared length would leave a client waiting, a smaller one would cut the text.
        EXPECT_EQ(length.value, text.size() - end);
    }
    EXPECT_NE(answerText(401).find("401 Unauthorized"), std::string::npos);
    // An interim answer is complete at its blank line: it has no headers and no body, and the
    // final answer follows later.
    EXPECT_EQ(continueText(), "HTTP/1.1 100 Continue\r\n\r\n");
}

TEST(CameraSimAnswers, LogLinesStayOneLineOfFields) {
    RequestRecord r;
    r.number = 3;
    r.series = "hd";
    r.account = "ok";
    // The name holds a blank, a line end and a backslash, each of which would make the log line
    // ambiguous. They come out as \x20, \x0A and \x5C, so a blank in the log still separates
    // fields and a backslash always starts an escape.
    r.filename = "my fw\n\\x.pkg";
    r.bytes = 5000;
    r.status = "200";
    r.bodyComplete = true;
    r.multipart = "ok";
    EXPECT_EQ(logLine(r),
              "3 hd account=ok filename=my\\x20fw\\x0A\\x5Cx.pkg bytes=5000 status=200 body=full "
              "multipart=ok");
    // Letters, digits, underscores and the dot stay as they are, which keeps ordinary package
    // names readable.
    EXPECT_EQ(escapeForLog("Firmware_60_1_1_4.pkg"), "Firmware_60_1_1_4.pkg");
    // 0xFF is a negative number where char is signed; it must still come out as two digits, not as
    // a sign-extended value.
    EXPECT_EQ(escapeForLog("\x7f\xff"), "\\x7F\\xFF");
}

TEST(CameraSimOptions, ParsesTheCommandLine) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool ok;
        // Null in refused rows, and calling an empty std::function throws, so the loop may use it
        // only where `ok` is true.
        std::function<bool(const SimOptions&)> check;
    };
    // Limits are tested from both sides where they matter: port 65535 and 65536, read rate 1048576
    // and 1048577. An answerAfter of 5000000000 needs more than 32 bits. In the help row the
    // unknown option after --help does not turn the parse into a failure.
    const std::vector<Case> cases = {
        {"defaults",
         {},
         true,
         [](const SimOptions& o) {
             // Pins the defaults that a run without options gets. Both series are served, and the
             // password is empty, so a test that wants another one has to set it.
             return o.listen == "127.0.0.1" && o.port == 0 && o.vga && o.hd && o.user == "admin" &&
                    o.password.empty() && o.fault == Fault::None && o.delayMs == 1000 &&
                    o.answerAfter == 0 && o.requests == 0 && !o.search && o.searchDelayMs == 0 &&
                    o.readRateKiB == 0;
         }},
        {"every value",
         {"--listen",
          "198.18.0.2",
          "--port",
          "8080",
          "--series",
          "hd",
          "--user",
          "root",
          "--password",
          "a b",
          "--store",
          "/tmp/x",
          "--raw",
          "--fault",
          "slow",
          "--delay",
          "50",
          "--requests",
          "2",
          "--ready-file",
          "/tmp/r",
          "--search",
          "--answer-twice",
          "--zero-datagram",
          "--oversized-datagram",
          "--search-delay",
          "200"},
         true,
         [](const SimOptions& o) {
             // "--series hd" switches VGA off, although both are on by default. --raw is accepted
             // here because --store is given too; a row below shows it refused alone.
             return o.listen == "198.18.0.2" && o.port == 8080 && !o.vga && o.hd &&
                    o.user == "root" && o.password == "a b" && o.storeDir == "/tmp/x" && o.raw &&
                    o.fault == Fault::Slow && o.delayMs == 50 && o.requests == 2 &&
                    o.readyFile == "/tmp/r" && o.search && o.answerTwice && o.zeroDatagram &&
                    o.oversizedDatagram && o.searchDelayMs == 200;
         }},
        {"equals form",
         {"--port=65535", "--series=vga", "--fault=500", "--password="},
         true,
         [](const SimOptions& o) {
             // "--password=" gives an empty value, which is allowed and is not the same as a value
             // that is missing.
             return o.port == 65535 && o.vga && !o.hd && o.fault == Fault::Error500 &&
                    o.password.empty();
         }},
        {"faults",
         {"--fault", "reset"},
         true,
         [](const SimOptions& o) { return o.fault == Fault::Reset; }},
        {"answer part-way",
         {"--answer-after", "300000", "--fault", "500"},
         true,
         [](const SimOptions& o) { return o.answerAfter == 300000 && o.fault == Fault::Error500; }},
        {"answer part-way, equals form",
         {"--answer-after=5000000000"},
         true,
         [](const SimOptions& o) { return o.answerAfter == 5000000000ull; }},
        {"help",
         {"--port", "1", "--help", "--bogus"},
         true,
         [](const SimOptions& o) { return o.help; }},
        {"read rate",
         {"--read-rate", "512", "--fault", "slow"},
         true,
         [](const SimOptions& o) { return o.readRateKiB == 512 && o.fault == Fault::Slow; }},
        {"highest read rate",
         {"--read-rate=1048576"},
         true,
         [](const SimOptions& o) { return o.readRateKiB == 1048576; }},
        {"search ports by default",
         {"--search"},
         true,
         [](const SimOptions& o) { return o.vgaSearchPort == 10000 && o.hdSearchPort == 8002; }},
        {"search ports given",
         {"--vga-search-port", "1", "--hd-search-port=65535"},
         true,
         [](const SimOptions& o) { return o.vgaSearchPort == 1 && o.hdSearchPort == 65535; }},
        {"short help", {"-h"}, true, [](const SimOptions& o) { return o.help; }},
        {"discard",
         {"--store", "d", "--discard"},
         true,
         [](const SimOptions& o) { return o.discard; }},
        {"port too large", {"--port", "65536"}, false, nullptr},
        {"port not a number", {"--port", "80x"}, false, nullptr},
        {"host name", {"--listen", "localhost"}, false, nullptr},
        {"unknown series", {"--series", "HD1"}, false, nullptr},
        {"unknown fault", {"--fault", "crash"}, false, nullptr},
        {"zero requests", {"--requests", "0"}, false, nullptr},
        {"zero read rate", {"--read-rate", "0"}, false, nullptr},
        {"read rate too high", {"--read-rate", "1048577"}, false, nullptr},
        {"read rate not a number", {"--read-rate", "fast"}, false, nullptr},
        {"answer after zero bytes", {"--answer-after", "0"}, false, nullptr},
        {"answer after a negative count", {"--answer-after", "-5"}, false, nullptr},
        {"answer part-way but silent",
         {"--answer-after", "9", "--fault", "silent"},
         false,
         nullptr},
        {"answer part-way but reset", {"--fault", "reset", "--answer-after", "9"}, false, nullptr},
        {"answer part-way but slow", {"--answer-after", "9", "--fault", "slow"}, false, nullptr},
        {"search port zero", {"--vga-search-port", "0"}, false, nullptr},
        {"search port too large", {"--hd-search-port", "65536"}, false, nullptr},
        {"search port not a number", {"--hd-search-port", "http"}, false, nullptr},
        {"search delay past the wait period", {"--search-delay", "401"}, false, nullptr},
        {"missing value", {"--user"}, false, nullptr},
        {"value on a flag", {"--raw=1"}, false, nullptr},
        {"raw without store", {"--raw"}, false, nullptr},
        {"unknown option", {"--verbose"}, false, nullptr},
        {"stray word", {"vga"}, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The arguments come without the program's name; a caller with argv has to leave out its
        // first entry.
        const OptionsParse p = parseOptions(c.args);
        ASSERT_EQ(p.ok, c.ok) << p.error;
        // A refused command line must also say why: an empty error would leave the user with
        // nothing but a failed start.
        if (c.ok)
            EXPECT_TRUE(c.check(p.options));
        else
            EXPECT_FALSE(p.error.empty());
    }
    EXPECT_NE(helpText().find("--ready-file"), std::string::npos);
    EXPECT_NE(helpText().find("--answer-after N"), std::string::npos);
    EXPECT_NE(helpText().find("--read-rate KIB"), std::string::npos);
}

// The table drives both the parse and the help, so every option parses as its help says.
TEST(CameraSimOptions, EveryOptionOfTheTableParsesAsItsHelpSays) {
    const std::string help = helpText();
    // Names seen so far: insert reports false for a repeated one, which a lookup by name could not
    // reach.
    std::set<std::string> names;
    for (const OptionSpec& spec : optionTable()) {
        SCOPED_TRACE(spec.name);
        EXPECT_TRUE(names.insert(spec.name).second) << "listed twice";
        // Compares addresses, not contents, so the lookup must return the table's own entry rather
        // than a copy or an earlier entry with the same name.
        EXPECT_EQ(findOption(spec.name), &spec);
        const std::string lines = helpLines(spec);
        EXPECT_NE(help.find(lines), std::string::npos);
        std::string head = std::string("  ") + spec.name;
        // A null `value` marks a flag; otherwise it is the placeholder that the help prints after
        // the name, such as MODE.
        if (spec.value)
            head += std::string(" ") + spec.value;
        // The blank after the head makes the match end there, so the help line of --search-delay
        // cannot pass for that of --search.
        EXPECT_EQ(lines.rfind(head + " ", 0), 0u) << lines;
        if (spec.value) {
            // The name is the last argument here, so there is no next word to take as its value.
            const OptionsParse missing = parseOptions({spec.name});
            EXPECT_FALSE(missing.ok);
            EXPECT_EQ(missing.error, std::string("option ") + spec.name + " needs a value");
        } else {
            // A flag refuses even a value given with '=' instead of ignoring it. This holds for
            // each flag in the table, so a new one needs no test of its own.
            const OptionsParse valued = parseOptions({std::string(spec.name) + "=1"});
            EXPECT_FALSE(valued.ok);
            EXPECT_EQ(valued.error, std::string("option ") + spec.name + " takes no value");
        }
    }
    // The short form is an alias: both lookups must give the same entry.
    EXPECT_EQ(findOption("-h"), findOption("--help"));
    EXPECT_EQ(findOption("--bogus"), nullptr);
    // The columns of the help as it always read.
    EXPECT_NE(help.find("\n  --fault MODE           none|close|reset|silent|slow|500 (default "
                        "none)\n                           close   read the request, close "
                        "without answering\n"),
              std::string::npos);
    EXPECT_NE(help.find("\n  --vga-search-port N    search: UDP port of the broadcast search "
                        "(default 10000)\n"),
              std::string::npos);
    EXPECT_NE(help.find("\n  --hd-search-port N     search: UDP port of the multicast search "
                        "(default 8002)\n"),
              std::string::npos);
}

// The record that tests read to count the connections open at once.
TEST(CameraSimConnectionLog, OneLinePerEventOnTheMonotonicClock) {
    // The line is the event, the milliseconds and the connection's number, ended by "\n". Readers
    // take it apart at the blanks, so a new field would break them.
    EXPECT_EQ(ConnectionLog::line("open", 1234567, 1), "open 1234567 1\n");
    EXPECT_EQ(ConnectionLog::line("close", 0, 42), "close 0 42\n");

    char folder[] = "/tmp/connection-log-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, which is why `folder` is an array and
    // not a pointer to a literal.
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/connections";
    std::string error;
    ConnectionLog missing;
    // The parent folders do not exist, so the open fails even though a missing file alone would be
    // created.
    EXPECT_FALSE(missing.open(std::string(folder) + "/no/such/folder", &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
    missing.opened(1); // kept nowhere, and no harm

    // Taken before the first event and again after the last: the logged times must lie between the
    // two, which proves that they come from the same clock.
    const std::int64_t before = ConnectionLog::nowMs();
    {
        // Two records append to one file, as two runs of one camera would.
        ConnectionLog first;
        ASSERT_TRUE(first.open(file, &error)) << error;
        first.opened(1);
        first.opened(2);
        first.closed(1);
        ConnectionLog second;
        // Opened while `first` is still open. It must append: truncating the file would lose the
        // three lines already logged.
        ASSERT_TRUE(second.open(file, &error)) << error;
        // This record did not open connection 2 itself; the number is logged as given, without
        // matching it to an earlier line.
        second.closed(2);
    }
    const std::int64_t after = ConnectionLog::nowMs();
    // Both records have gone out of scope here, so the file is read after they are destroyed.
    std::ifstream in(file);
    const std::vector<std::pair<std::string, unsigned>> expected = {
        {"open", 1}, {"open", 2}, {"close", 1}, {"close", 2}};
    std::int64_t last = before;
    for (const auto& [event, number] : expected) {
        SCOPED_TRACE(event + " " + std::to_string(number));
        std::string word;
        std::int64_t ms = -1;
        unsigned n = 0;
        ASSERT_TRUE(in >> word >> ms >> n);
        EXPECT_EQ(word, event);
        EXPECT_EQ(n, number);
        // Equal times are allowed, as several events can fall within one millisecond; only a step
        // back is an error.
        EXPECT_GE(ms, last);
        EXPECT_LE(ms, after);
        last = ms;
    }
    std::string rest;
    // Nothing may follow the fourth line, which also shows that `missing` did not write into this
    // file.
    EXPECT_FALSE(in >> rest) << rest;
    ::unlink(file.c_str());
    ::rmdir(folder);
}

} // namespace
