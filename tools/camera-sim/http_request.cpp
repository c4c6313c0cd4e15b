/*
 * Parses the head of an HTTP request and draws from it what the answer depends on: body length,
 * multipart boundary, endpoint and account. findHeadEnd locates the end of the head,
 * parseRequestHead splits it into a RequestHead, and the other functions interpret that head's
 * target or header values. Malformed input is reported through the return value, as an error text,
 * an Invalid kind, false or nullopt. Views handed out here point into the caller's text, while
 * RequestHead and Account own copies.
 */
#include "http_request.h"

#include <array>
#include <cctype>
#include <limits>

namespace camsim {

// Strips blanks and tabs only, the optional whitespace HTTP allows around values; the result is a
// view into s and lives no longer than its text.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

namespace {

// Accepts the characters HTTP permits in a token: printable ASCII without blanks or separators.
bool isTokenChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F)
        return false;
    return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

const std::string_view kVgaPath = "/upgrade_htmls.cgi";
const std::string_view kHdPath = "/web/cgi-bin/hi3510/upgrade.cgi";

} // namespace

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The casts matter because tolower is undefined for negative values, which bytes from 0x80
        // become where char is signed.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// With repeated headers the first one wins. The pointer refers into headers and is valid only
// while that container is unchanged.
const std::string* RequestHead::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsNoCase(key, name))
            return &value;
    }
    return nullptr;
}

// Returns the offset of the first body byte, or npos while the empty line has not arrived;
// "A\r\n\r\nB" gives 5.
std::size_t findHeadEnd(std::string_view bytes) {
    const std::size_t pos = bytes.find("\r\n\r\n");
    return pos == std::string_view::npos ? pos : pos + 4;
}

HeadParse parseRequestHead(std::string_view head) {
    HeadParse result;
    const std::size_t lineEnd = head.find("\r\n");
    if (lineEnd == std::string_view::npos) {
        result.error = "request line without CRLF";
        return result;
    }
    // The account in a VGA query travels unencoded and may hold blanks, so the method ends at
    // the first blank and the version begins after the last one.
    const std::string_view line = head.substr(0, lineEnd);
    const std::size_t first = line.find(' ');
    const std::size_t last = line.rfind(' ');
    // first == last means a single blank, so target or version is absent; first == 0 means an
    // empty method.
    if (first == std::string_view::npos || first == last || first == 0) {
        result.error = "malformed request line";
        return result;
    }
    result.head.method = std::string(line.substr(0, first));
    // For "POST /a b HTTP/1.1" the blanks are at 4 and 9, so the target is the 4 characters "/a
    // b".
    result.head.target = std::string(line.substr(first + 1, last - first - 1));
    result.head.version = std::string(line.substr(last + 1));
    // rfind with position 0 is a prefix test, so any HTTP/1.x version passes. The target is empty
    // when just two adjacent blanks separate method and version.
    if (result.head.version.rfind("HTTP/1.", 0) != 0 || result.head.target.empty()) {
        result.error = "malformed request line";
        return result;
    }
    for (char c : result.head.method) {
        if (!isTokenChar(c)) {
            result.error = "malformed method";
            return result;
        }
    }

    std::size_t pos = lineEnd + 2;
    while (pos < head.size()) {
        const std::size_t end = head.find("\r\n", pos);
        if (end == std::string_view::npos) {
            result.error = "header line without CRLF";
            return result;
        }
        const std::string_view field = head.substr(pos, end - pos);
        pos = end + 2;
        if (field.empty())
            break; // the empty line ends the head
        // Splitting at the first colon leaves later ones in the value, as in "Host: a:80".
        const std::size_t colon = field.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            result.error = "malformed header line";
            return result;
        }
        const std::string_view name = field.substr(0, colon);
        // The name is deliberately checked untrimmed: a blank before the colon or at the start of
        // the line makes the head malformed.
        for (char c : name) {
            if (!isTokenChar(c)) {
                result.error = "malformed header name";
                return result;
            }
        }
        result.head.headers.emplace_back(std::string(name),
                                         std::string(trim(field.substr(colon + 1))));
    }
    // Set only here, so every early return above leaves a result whose head may be partly filled
    // and must not be used.
    result.ok = true;
    return result;
}

// Checks every Content-Length header instead of taking the first, so that a conflicting repeat is
// noticed. Repeats that agree in value are accepted, even if written differently, as 5 and 005.
ContentLength contentLengthOf(const RequestHead& head) {
    ContentLength result;
    bool seen = false;
    for (const auto& [key, value] : head.headers) {
        if (!equalsNoCase(key, "Content-Length"))
            continue;
        // Nineteen digits reach at most 9999999999999999999, which fits in 64 bits, so the sum
        // below cannot overflow.
        if (value.empty() || value.size() > 19) {
            result.kind = ContentLength::Invalid;
            return result;
        }
        std::uint64_t number = 0;
        // Digits only: a sign, an inner blank or a list such as "5, 5" is Invalid.
        for (char c : value) {
            if (c < '0' || c > '9') {
                result.kind = ContentLength::Invalid;
                return result;
            }
            number = number * 10 + static_cast<std::uint64_t>(c - '0');
        }
        // Two different lengths would let two readers of the request disagree on its end.
        if (seen && number != result.value) {
            result.kind = ContentLength::Invalid;
            return result;
        }
        seen = true;
        result.value = number;
        result.kind = ContentLength::Valid;
    }
    return result;
}

// Calls visit for each name=value after the type, in order: multipart/form-data; boundary=ab;
// x="c;d" yields boundary with ab, then x with c;d. False means another type or an unclosed quote.
// In the latter case visit may already have run for earlier parameters, so callers must check the
// result before using what they collected.
bool readHeaderParameters(
    std::string_view headerValue, std::string_view type,
    const std::function<void(std::string_view name, std::string_view value)>& visit) {
    constexpr auto npos = std::string_view::npos;
    std::size_t pos = headerValue.find(';');
    if (!equalsNoCase(trim(headerValue.substr(0, pos)), type))
        return false;
    while (pos != npos) {
        ++pos; // past the ';'
        const std::size_t eq = headerValue.find_first_of("=;", pos);
        // A parameter without '=' is skipped; at the end of the text pos becomes npos and the loop
        // stops.
        if (eq == npos || headerValue[eq] == ';') {
            pos = eq;
            continue;
        }
        const std::string_view name = trim(headerValue.substr(pos, eq - pos));
        std::size_t v = eq + 1;
        while (v < headerValue.size() && (headerValue[v] == ' ' || headerValue[v] == '\t'))
            ++v;
        std::string_view value;
        if (v < headerValue.size() && headerValue[v] == '"') {
            // Browsers and both cameras' clients write values without escapes, so a quoted
            // value, which may hold a ';', ends at the next quote.
            const std::size_t close = headerValue.find('"', v + 1);
            if (close == npos)
                return false;
            value = headerValue.substr(v + 1, close - v - 1);
            // Searching from the closing quote steps over any ';' inside the value.
            pos = headerValue.find(';', close);
        } else {
            const std::size_t end = headerValue.find(';', v);
            value = trim(headerValue.substr(v, end == npos ? npos : end - v));
            pos = end;
        }
        visit(name, value);
    }
    return true;
}

// The first boundary parameter counts. Its length must be 1 to 70, the multipart standard's limit,
// and it is copied because the view ends with contentType.
std::optional<std::string> multipartBoundary(std::string_view contentType) {
    std::optional<std::string_view> boundary;
    const bool wellFormed = readHeaderParameters(
        contentType, "multipart/form-data", [&](std::string_view name, std::string_view value) {
            if (!boundary && equalsNoCase(name, "boundary"))
                boundary = value;
        });
    if (!wellFormed || !boundary || boundary->empty() || boundary->size() > 70)
        return std::nullopt;
    return std::string(*boundary);
}

// Strict decoding: the length must be a multiple of four, and line breaks or blanks are refused.
// Empty text decodes to an empty string, not to nullopt.
std::optional<std::string> decodeBase64(std::string_view text) {
    static const std::array<int, 256> table = [] {
        std::array<int, 256> t{};
        // -1 marks bytes outside the alphabet. '=' is among them, so padding anywhere but the last
        // two places of the last group is rejected by the lookup.
        t.fill(-1);
        const std::string_view alphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::size_t i = 0; i < alphabet.size(); ++i)
            t[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
        return t;
    }();
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool lastGroup = i + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && lastGroup && k >= 2) {
                v[k] = 0;
                ++padding;
                continue;
            }
            if (padding > 0)
                return std::nullopt; // data after padding
            v[k] = table[static_cast<unsigned char>(c)];
            if (v[k] < 0)
                return std::nullopt;
        }
        // Four 6-bit values form three bytes: "TWE=" gives 19, 22, 4, 0, hence 0x4D6100. With one
        // '=' only the first two bytes are kept, "Ma".
        const unsigned triple = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) |
                                (unsigned(v[2]) << 6) | unsigned(v[3]);
        out.push_back(static_cast<char>((triple >> 16) & 0xFF));
        if (padding < 2)
            out.push_back(static_cast<char>((triple >> 8) & 0xFF));
        if (padding < 1)
            out.push_back(static_cast<char>(triple & 0xFF));
    }
    return out;
}

// The query is cut off first; the path must then match exactly, including case.
Endpoint endpointOf(std::string_view target) {
    const std::string_view path = target.substr(0, target.find('?'));
    if (path == kVgaPath)
        return Endpoint::Vga;
    if (path == kHdPath)
        return Endpoint::Hd;
    return Endpoint::Other;
}

// Expects user first and pwd directly after it, with no percent-decoding. The password runs to the
// end of the target, so "?user=a b&pwd=c&d" gives user "a b" and password "c&d".
std::optional<Account> vgaAccount(std::string_view target) {
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos)
        return std::nullopt;
    std::string_view query = target.substr(question + 1);
    const std::string_view userKey = "user=";
    if (query.substr(0, userKey.size()) != userKey)
        return std::nullopt;
    query.remove_prefix(userKey.size());
    const std::size_t pwd = query.find("&pwd=");
    if (pwd == std::string_view::npos)
        return std::nullopt;
    return Account{std::string(query.substr(0, pwd)), std::string(query.substr(pwd + 5))};
}

// Takes a pointer so that the result of header() can be passed straight in; an absent header then
// simply means no account.
std::optional<Account> basicAccount(const std::string* authorization) {
    if (!authorization)
        return std::nullopt;
    const std::string_view value = *authorization;
    const std::size_t blank = value.find(' ');
    if (blank == std::string_view::npos || !equalsNoCase(value.substr(0, blank), "Basic"))
        return std::nullopt;
    const auto decoded = decodeBase64(trim(value.substr(blank + 1)));
    if (!decoded)
        return std::nullopt;
    // Only the first colon separates: "admin:a:b" is user admin with password a:b.
    const std::size_t colon = decoded->find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    return Account{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

} // namespace camsim
