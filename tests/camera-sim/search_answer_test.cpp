// camera-sim's side of the two searches: which requests it answers and with what.
#include "search_responder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace search_answer;

// The length 27 has to be given because the literal holds zero bytes: built from the bare literal,
// the string would end after "MO_I".
const std::string kBroadcastRequest("MO_I\0\0\0\0\0\0\0\0\0\0\0\x04\0\0\0\x04\0\0\0\0\0\0\x01", 27);
const std::string kMulticastRequest = "SEARCH * HDS/1.0\r\n"
                                      "CSeq:1\r\n"
                                      "Client-ID:abcdefghijklmnopqrstuvwxyzABCDEF\r\n"
                                      "Accept-Type:text/HDP\r\n"
                                      "Content-Length:0\r\n"
                                      "\r\n";

TEST(SearchAnswer, RecognisesTheRequests) {
    struct Case {
        const char* name;
        std::string datagram;
        bool vga;
        bool hd;
    };
    // Each datagram goes through both predicates, so a request of one kind must also be refused by
    // the other. The short case lacks just the last of the 27 bytes. A VGA answer starts with the
    // same "MO_I" as the broadcast request, so a check of the prefix alone would fail here.
    const std::vector<Case> cases = {
        {"broadcast request", kBroadcastRequest, true, false},
        {"multicast request", kMulticastRequest, false, true},
        {"broadcast request cut short", kBroadcastRequest.substr(0, 26), false, false},
        {"another camera's VGA answer", vgaAnswer("198.18.1.1"), false, false},
        {"another camera's HD answer", hdAnswer("198.18.1.1", "x"), false, false},
        {"empty", "", false, false},
        {"search line only, no line end", "SEARCH * HDS/1.0", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isVgaSearchRequest(c.datagram), c.vga);
        EXPECT_EQ(isHdSearchRequest(c.datagram), c.hd);
    }
}

TEST(SearchAnswer, ALoopBackCameraAnswersLoopBackOnly) {
    struct Case {
        const char* camera;
        const char* sender;
        bool answered;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", "127.0.0.1", true},     {"127.0.0.1", "127.255.0.9", true},
        {"127.0.0.1", "192.168.1.20", false}, {"127.0.0.1", "198.18.0.1", false},
        {"198.18.0.2", "198.18.0.1", true},   {"198.18.0.2", "127.0.0.1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.camera) + " from " + c.sender);
        EXPECT_EQ(mayAnswer(c.camera, c.sender), c.answered);
    }
}

TEST(SearchAnswer, EchoesTheClientId) {
    EXPECT_EQ(hdClientId(kMulticastRequest), "abcdefghijklmnopqrstuvwxyzABCDEF");
    // A request without a Client-ID line gives an empty id, not an error.
    EXPECT_EQ(hdClientId("SEARCH * HDS/1.0\r\nCSeq:1\r\n\r\n"), "");
    const std::string answer = hdAnswer("198.18.1.2", hdClientId(kMulticastRequest));
    // The line ends on both sides are part of the match, so the id must fill a line of its own
    // with nothing before or after it.
    EXPECT_NE(answer.find("\r\nClient-ID:abcdefghijklmnopqrstuvwxyzABCDEF\r\n"), std::string::npos);
    EXPECT_NE(answer.find("\r\nIP:198.18.1.2\r\n"), std::string::npos);
    // The body starts after the blank line; the 4 skips its two line ends. The expected
    // Content-Length is then worked out from the answer itself, so it holds for a body of any
    // size.
    const std::size_t bodyStart = answer.find("\r\n\r\n") + 4;
    EXPECT_NE(answer.find("Content-Length:" + std::to_string(answer.size() - bodyStart) + "\r\n"),
              std::string::npos);
}

TEST(SearchAnswer, VgaAnswerCarriesItsLengthAndAddress) {
    const std::string answer = vgaAnswer("198.18.1.7");
    // Stops the test here if the answer is too short, since the reads below go up to index 22 and
    // the length check subtracts 23.
    ASSERT_GT(answer.size(), 23u);
    EXPECT_EQ(answer.compare(0, 4, "MO_I"), 0);
    // The request has 4 at this index and the answer 1, which tells the two apart although both
    // start with "MO_I".
    EXPECT_EQ(answer[15], '\x01');
    // The step through unsigned char matters where char is signed: 0xC6 would otherwise widen to
    // 0xFFFFFFC6 and spoil the sum of bytes.
    const auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(answer[i]));
    };
    // Lowest byte first: 2C 01 00 00 would read as 0x2C + 0x01 * 256 = 300. The length covers what
    // follows the first 23 bytes.
    const std::uint32_t length = byte(19) | byte(20) << 8 | byte(21) << 16 | byte(22) << 24;
    EXPECT_EQ(length, answer.size() - 23);
    EXPECT_NE(answer.find(std::string("\xc6\x12\x01\x07", 4)), std::string::npos);
    EXPECT_LE(answer.size(), 1024u);
}

TEST(SearchAnswer, SequenceFollowsTheTestFlags) {
    struct Case {
        const char* name;
        bool twice;
        bool zero;
        std::vector<std::string> sequence;
    };
    // The order matters as well as the number: the empty datagram comes after the first copy, so
    // with both flags it stands between the two.
    const std::vector<Case> cases = {
        {"plain", false, false, {"A"}},
        {"twice", true, false, {"A", "A"}},
        {"zero-length after the answer", false, true, {"A", ""}},
        {"zero-length between the copies", true, true, {"A", "", "A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SearchResponderOptions options;
        options.answerTwice = c.twice;
        options.zeroDatagram = c.zero;
        EXPECT_EQ(answerSequence("A", options), c.sequence);
    }
}

TEST(SearchAnswer, OversizedPassesTheSearchBuffer) {
    SearchResponderOptions options;
    options.oversizedDatagram = true;
    options.answerTwice = true;
    const std::vector<std::string> sequence = answerSequence(vgaAnswer("198.18.1.1"), options);
    // Must hold before the two elements are indexed below.
    ASSERT_EQ(sequence.size(), 2u);
    EXPECT_GT(sequence[0].size(), 1024u);
    EXPECT_EQ(sequence[0].compare(0, 4, "MO_I"), 0);
    // The second copy is as oversized as the first, so the two flags work together.
    EXPECT_EQ(sequence[1], sequence[0]);
}

// Refused before any socket is made. Only the broadcast side is asked for, so that even a
// responder that wrongly accepted would bind a port but never join a group from here.
TEST(SearchResponder, RefusesAddressesItCannotAnswerFrom) {
    struct Case {
        const char* name;
        std::string address;
    };
    const std::vector<Case> cases = {
        {"wildcard", "0.0.0.0"},
        {"not an address", "camera.local"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SearchResponderOptions options;
        options.address = c.address;
        options.vga = true;
        options.hd = false;
        // A new responder for each case, so that no refusal can depend on an earlier one.
        SearchResponder responder;
        std::string error;
        EXPECT_FALSE(responder.open(options, &error));
        EXPECT_FALSE(error.empty());
    }
}

} // namespace
