#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace camsim {

// Heads larger than this are refused; a camera's web server has a small fixed buffer too.
constexpr std::size_t kMaxHeadSize = 64 * 1024;

struct RequestHead {
    std::string method;
    std::string target;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;

    // Value of the first header of that name (compared without case), or nullptr.
    const std::string* header(std::string_view name) const;
};

struct HeadParse {
    bool ok = false;
    RequestHead head;
    std::string error;
};

// Offset just past the empty line that ends the head, or std::string_view::npos.
std::size_t findHeadEnd(std::string_view bytes);

// Parses the request line and the header lines; `head` may include the final empty line.
HeadParse parseRequestHead(std::string_view head);

struct ContentLength {
    enum Kind { Absent, Invalid, Valid } kind = Absent;
    std::uint64_t value = 0;
};
ContentLength contentLengthOf(const RequestHead& head);

// The boundary of a "multipart/form-data" Content-Type value, or nothing.
std::optional<std::string> multipartBoundary(std::string_view contentType);

// Strict standard Base64 with padding; nothing on any other character.
std::optional<std::string> decodeBase64(std::string_view text);

enum class Endpoint { Vga, Hd, Other };
// Decided by the path before any query.
Endpoint endpointOf(std::string_view target);

struct Account {
    std::string user;
    std::string password;
};
// VGA cameras take the account unencoded from "?user=U&pwd=P", split at the first "&pwd=".
std::optional<Account> vgaAccount(std::string_view target);
// HD cameras take it from "Authorization: Basic ...", split at the first ':'.
std::optional<Account> basicAccount(const std::string* authorization);

// Case-insensitive ASCII comparison.
bool equalsNoCase(std::string_view a, std::string_view b);

// Blanks and tabs removed from both ends.
std::string_view trim(std::string_view s);

// Reads a header value `type; name=value; name="value"`. False when its type is not `type` or
// a quoted value is not closed; otherwise visits every parameter in order and returns true.
bool readHeaderParameters(
    std::string_view headerValue, std::string_view type,
    const std::function<void(std::string_view name, std::string_view value)>& visit);

} // namespace camsim
