#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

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

// What a failed upload ran into, handed back for the line on a terminal; the texts live in
// cli.cpp with the messages.
struct UploadDetail {
    enum class Cause { None, System, NotAnAddress, NotARegularFile, FileEnded, Answer };
    Cause cause = Cause::None;
    int error = 0;         // errno, for System
    unsigned fileType = 0; // the S_IFMT bits, for NotARegularFile
    std::string answer;    // the first line the camera sent, for Answer
    // When the whole request was out, on success too: -W counts the camera's return from here.
    std::chrono::steady_clock::time_point requestSent{};
};

// Notes the errno of the call that just failed and passes the result on.
inline int systemFailure(UploadDetail& detail, int result) {
    detail.cause = UploadDetail::Cause::System;
    detail.error = errno;
    return result;
}

// A camera that takes no byte for this long is not coming back.
constexpr std::chrono::milliseconds kSendStall = std::chrono::seconds(60);

// The bounds of one upload; the command line keeps these, tests shorten them.
struct UploadTimes {
    std::chrono::milliseconds stall = kSendStall;
    std::chrono::milliseconds early{200}; // HD: the look for a rejection once the head is in
};

class ProgressLines;

// A negative result for an answer that rejects the upload (kUnauthorized, kRefused), with its
// first line noted in the detail; else 0.
int rejection(const std::string& bytes, UploadDetail& detail);

// lines: the -G lines of the package's progress, or null for none.
int winbondWebUpd(unsigned int port, const char* ipAddr, const char* fPath, const char* user,
                  const char* pwd, UploadDetail* detail = nullptr, ProgressLines* lines = nullptr,
                  const UploadTimes& times = {});
int hisiliconFwUpd(int port, const char* ipAddr, const char* fPath, const char* user,
                   const char* pwd, UploadDetail* detail = nullptr, ProgressLines* lines = nullptr,
                   const UploadTimes& times = {});
