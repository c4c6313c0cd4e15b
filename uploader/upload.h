#pragma once

#include <cstdint>

// Upload results: zero or more is a completed transfer.
enum UploadResult : int {
    kConnectFailed = -1,
    kNoAnswer = -2,
    kRefused = -3,
    kFileUnreadable = -5,
    kFileTooLarge = -6,
    kUnauthorized = -10,
};

// Packages of this size or more have no defined request.
constexpr std::uint64_t kMaxPackageSize = 2ull * 1024 * 1024 * 1024;

int winbondWebUpd(unsigned int port, const char* ipAddr, const char* fPath, const char* user,
                  const char* pwd);
int hisiliconFwUpd(int port, const char* ipAddr, const char* fPath, const char* user,
                   const char* pwd);
