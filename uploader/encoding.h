#pragma once

#include <string>

// The Base64 alphabet; a character's position is its 6-bit value.
extern const std::string base64_chars;

std::string base64_encode(const unsigned char* bytes_to_encode, unsigned int in_len);
std::string base64_decode(const std::string& encoded_string);
std::string encodeToHTML(const std::string& unencoded_string);
std::string intToString(int i);
