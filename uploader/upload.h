#pragma once

#include "bounds.h"
#include "camera_series.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <netinet/in.h>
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
    enum class Cause {
        None,
        System,
        NotAnAddress,
        NotARegularFile,
        FileEnded,
        Answer,
        AnsweredEarly,   // the camera answered, but did not take the rest of the request
        ConnectTimedOut, // no answer to the connect within `waited`
    };
    Cause cause = Cause::None;
    int error = 0;         // errno, for System
    unsigned fileType = 0; // the S_IFMT bits, for NotARegularFile
    std::string answer;    // the first line the camera sent, for Answer and AnsweredEarly
    std::chrono::milliseconds waited{}; // for ConnectTimedOut
    // The errno of a failed query of the socket's unacknowledged bytes, on success too: the
    // bytes sent then stood for the bytes taken.
    int queueError = 0;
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
constexpr std::chrono::milliseconds kSendStall = bounds::kSendStall;

// One connect, given up after `bound`: 0, or the errno of the failure (ETIMEDOUT at the bound).
using ConnectCall = int (*)(int socket, const sockaddr_in& peer, std::chrono::milliseconds bound);

// The real one: a non-blocking connect, waited for by poll.
int connectWithin(int socket, const sockaddr_in& peer, std::chrono::milliseconds bound);

// The bounds of one upload and its connect; the command line keeps these, tests shorten or
// replace them.
struct UploadTimes {
    std::chrono::milliseconds stall = kSendStall;
    std::chrono::milliseconds early{200}; // HD: the look for a rejection once the head is in
    // The answer waits, from when the camera has taken the whole request.
    std::chrono::milliseconds vgaAnswer = series::kVga.answerWait;
    std::chrono::milliseconds hdAnswer = series::kHd1.answerWait;
    // As long as the send time-out once let a blocking connect wait.
    std::chrono::milliseconds connect = kSendStall;
    ConnectCall connectCall = connectWithin;
};

class ProgressLines;

// Where a routine writes; the caller knows what its streams are.
struct UploadOutput {
    std::FILE* out = stdout;        // the success lines
    std::FILE* terminal = nullptr;  // a terminal's standard error: the meter, the notes
    ProgressLines* lines = nullptr; // the -G lines; the meter stays off with them
};

// A negative result for an answer that rejects the upload (kUnauthorized, kRefused), with its
// first line noted in the detail; else 0.
int rejection(const std::string& bytes, UploadDetail& detail);

int winbondWebUpd(unsigned int port, const char* ipAddr, const char* fPath, const char* user,
                  const char* pwd, UploadDetail* detail = nullptr, const UploadOutput& output = {},
                  const UploadTimes& times = {});
int hisiliconFwUpd(int port, const char* ipAddr, const char* fPath, const char* user,
                   const char* pwd, UploadDetail* detail = nullptr, const UploadOutput& output = {},
                   const UploadTimes& times = {});
