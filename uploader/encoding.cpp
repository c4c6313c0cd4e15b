/*
 * Turns bytes into Base64 text and back, escapes text for HTML and turns an int into text. The
 * functions share no changing state. Both Base64 directions use the same alphabet string, so the
 * order of its characters decides the result. The encoder fills up its last group with '=', and
 * the decoder takes the first '=' as the end.
 */
#include "encoding.h"

#include <cctype>
#include <sstream>

const std::string base64_chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                 "abcdefghijklmnopqrstuvwxyz"
                                 "0123456789+/";

std::string base64_encode(const unsigned char* bytes_to_encode, unsigned int in_len) {
    std::string out;
    out.reserve((in_len + 2) / 3 * 4);
    unsigned int i = 0;
    for (; i + 3 <= in_len; i += 3) {
        const unsigned int group =
            (bytes_to_encode[i] << 16) | (bytes_to_encode[i + 1] << 8) | bytes_to_encode[i + 2];
        out += base64_chars[(group >> 18) & 0x3F];
        out += base64_chars[(group >> 12) & 0x3F];
        out += base64_chars[(group >> 6) & 0x3F];
        out += base64_chars[group & 0x3F];
    }
    // One or two bytes left over still give four characters: "M" (0x4D) becomes "TQ==" and "Ma"
    // becomes "TWE=".
    const unsigned int rest = in_len - i;
    if (rest > 0) {
        unsigned int group = bytes_to_encode[i] << 16;
        if (rest == 2)
            group |= bytes_to_encode[i + 1] << 8;
        out += base64_chars[(group >> 18) & 0x3F];
        out += base64_chars[(group >> 12) & 0x3F];
        out += rest == 2 ? base64_chars[(group >> 6) & 0x3F] : '=';
        out += '=';
    }
    return out;
}

static bool isBase64(unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '/';
}

// Stops at the first character outside the alphabet, a line break included, and returns what was
// decoded up to there; the caller gets no sign of it.
std::string base64_decode(const std::string& encoded_string) {
    std::string out;
    unsigned int group = 0;
    int count = 0;
    for (unsigned char c : encoded_string) {
        if (c == '=' || !isBase64(c))
            break;
        group = (group << 6) | static_cast<unsigned int>(base64_chars.find(static_cast<char>(c)));
        if (++count == 4) {
            out += static_cast<char>((group >> 16) & 0xFF);
            out += static_cast<char>((group >> 8) & 0xFF);
            out += static_cast<char>(group & 0xFF);
            group = 0;
            count = 0;
        }
    }
    // Two characters left over hold 12 bits, of which the low 4 are filler: "TQ" gives 0x4D0,
    // shifted to 0x4D. Three hold 18 bits and drop 2. A single one has only 6 bits, too few for a
    // byte, and adds nothing.
    if (count == 2) {
        out += static_cast<char>((group >> 4) & 0xFF);
    } else if (count == 3) {
        out += static_cast<char>((group >> 10) & 0xFF);
        out += static_cast<char>((group >> 2) & 0xFF);
    }
    return out;
}

std::string encodeToHTML(const std::string& unencoded_string) {
    std::string out;
    out.reserve(unencoded_string.size());
    bool lastWasBlankChar = false;
    for (unsigned char c : unencoded_string) {
        if (c == ' ') {
            // HTML folds a run of blanks into one, so every second blank of a run becomes &nbsp;:
            // three blanks give a blank, &nbsp; and a blank.
            out += lastWasBlankChar ? "&nbsp;" : " ";
            lastWasBlankChar = !lastWasBlankChar;
            continue;
        }
        lastWasBlankChar = false;
        switch (c) {
        case '"':
            out += "&quot;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '\n':
            out += "&lt;br/&gt;";
            break;
        default:
            // Bytes from 0xA0 up become their own numeric reference; the rest is copied.
            if (c >= 160)
                out += "&#" + std::to_string(c) + ";";
            else
                out += static_cast<char>(c);
        }
    }
    return out;
}

std::string intToString(int i) {
    std::ostringstream stream;
    stream << i;
    return stream.str();
}
