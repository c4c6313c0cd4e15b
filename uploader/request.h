#pragma once

#include <cstdint>
#include <string>

// Exact bytes of the two upload requests, and how a camera's answer is read.

namespace vga {
extern const std::string postFileData;
// Request head and the part header, sent in one piece before the package.
std::string preFileData(const std::string& user, const std::string& pwd, std::uint32_t fileLength);
} // namespace vga

namespace hd {
extern const std::string postFileData;
std::string baseName(const std::string& path);
std::string content(const std::string& filename);
std::string preFileData(const std::string& ipAddr, int port, const std::string& fPath,
                        const std::string& user, const std::string& pwd, std::uint32_t fileLength);
} // namespace hd

enum class AnswerVerdict { Accepted, Unauthorized, Refused };

// "401 Unauthorized" anywhere, or a 401 status line, rejects the account; another status of
// 400 or more refuses the package; anything else, including no bytes, is accepted.
AnswerVerdict judgeAnswer(const std::string& bytes);

// True when the bytes hold a complete status line.
bool hasStatusLine(const std::string& bytes);
