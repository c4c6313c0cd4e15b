/*
 * Fixed tables and one exhaustive loop check base64 in both directions, HTML escaping and integer
 * formatting by exact string comparison. Encoding is compared with known text first, because the
 * round trip alone would also pass if encoder and decoder shared the same mistake. The tables use
 * one row type, and each loop names its row in a trace, so a failure tells which input broke.
 */
#include "encoding.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

// The length goes along with the pointer, so zero bytes inside the string are encoded instead of
// ending it.
std::string encode(const std::string& bytes) {
    return base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                         static_cast<unsigned int>(bytes.size()));
}

struct Case {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(Base64Encode, KnownValues) {
    // The high bytes FF FE 00 split into the six-bit values 63, 63, 56 and 0, hence "//4A". That
    // row needs the explicit length 3, since a plain literal would end before its zero byte.
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"one byte", "f", "Zg=="},
        {"two bytes", "fo", "Zm8="},
        {"three bytes", "foo", "Zm9v"},
        {"rfc vector", "foobar", "Zm9vYmFy"},
        {"credentials", "admin:", "YWRtaW46"},
        {"high bytes", std::string("\xff\xfe\x00", 3), "//4A"},
        {"all ones", std::string(4, '\xff'), "/////w=="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode(c.input), c.expected);
    }
}

TEST(Base64Decode, RoundTripsEveryByteAndLength) {
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    for (std::size_t length = 0; length <= bytes.size(); ++length) {
        SCOPED_TRACE(length);
        // Taking the tail makes every non-empty input end in 0xFF: length 2 gives FE FF, length
        // 256 all byte values. The lengths cover all three remainders modulo 3, thus every padding
        // case.
        const std::string input = bytes.substr(bytes.size() - length);
        EXPECT_EQ(base64_decode(encode(input)), input);
    }
}

TEST(Base64Decode, StopsAtFirstForeignCharacter) {
    // Three characters carry 18 bits, enough for the two bytes of "fo"; a lone one carries six,
    // which make no byte and are dropped.
    const std::vector<Case> cases = {
        {"line break", "Zm9v\nYmFy", "foo"}, {"blank", "Zm9v YmFy", "foo"},
        {"padding", "Zg==Zm9v", "f"},        {"group of three", "Zm8", "fo"},
        {"lone character", "Zm9vY", "foo"},  {"empty", "", ""},
        {"only padding", "====", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base64_decode(c.input), c.expected);
    }
}

TEST(EncodeToHtml, Table) {
    // In a run of blanks every second one becomes a reference, so four give plain, reference,
    // plain, reference. Escaping goes byte by byte: C3 BC yields two references, 195 and 188, not
    // one character.
    const std::vector<Case> cases = {
        {"package name unchanged", "Firmware_60_1_1_4.pkg", "Firmware_60_1_1_4.pkg"},
        {"empty", "", ""},
        {"one blank", "a b", "a b"},
        {"two blanks", "a  b", "a &nbsp;b"},
        {"three blanks", "a   b", "a &nbsp; b"},
        {"four blanks", "    ", " &nbsp; &nbsp;"},
        {"blank after a letter is plain again", "a  b  c", "a &nbsp;b &nbsp;c"},
        {"markup", "<a href=\"x\">&</a>", "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;"},
        {"line feed", "a\nb", "a&lt;br/&gt;b"},
        {"carriage return and tab kept", "a\r\tb", "a\r\tb"},
        {"control byte kept", std::string("a\x01", 2), std::string("a\x01", 2)},
        {"bytes below 0xA0 copied", "\x80\x9f", "\x80\x9f"},
        {"bytes from 0xA0 as references", "\xa0\xc3\xbc", "&#160;&#195;&#188;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encodeToHTML(c.input), c.expected);
    }
}

TEST(IntToString, Table) {
    EXPECT_EQ(intToString(0), "0");
    EXPECT_EQ(intToString(8080), "8080");
    EXPECT_EQ(intToString(-5), "-5");
    EXPECT_EQ(intToString(INT_MAX), "2147483647");
    // The magnitude is one more than INT_MAX, so negating the value as an int would overflow.
    EXPECT_EQ(intToString(INT_MIN), "-2147483648");
}

} // namespace
