#pragma once

#include "upload.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <sys/types.h>

class ProgressMeter;

// A call that moves file bytes from `*offset` into the socket, advances `*offset` by what the
// socket took and returns that count: 0 at the file's end, -1 with errno on failure.
using SendFileCall = ssize_t (*)(int socket, int file, off_t* offset, std::size_t count);

// The two ways a package goes out; tests hand in others to count or refuse them.
struct StreamCalls {
    SendFileCall sendFile; // sendfile(2)
    SendFileCall copy;     // copyToSocket, once sendfile has refused the file
};

// The file through a buffer of our own, for file systems that refuse sendfile.
ssize_t copyToSocket(int socket, int file, off_t* offset, std::size_t count);

extern const StreamCalls kSystemCalls;

// Sends `size` bytes of `file` from its start and then `tail`, and returns once the camera has
// taken all of it (the socket holds no unacknowledged byte) or has begun to answer. The meter
// gets the package bytes the camera has taken; a camera that takes no byte for `stall` is
// given up. Result 0, kConnectFailed or kFileUnreadable.
int streamPackage(int socket, int file, std::uint32_t size, std::string_view tail,
                  ProgressMeter& meter, UploadDetail& detail,
                  const StreamCalls& calls = kSystemCalls,
                  std::chrono::milliseconds stall = kSendStall);

// Bytes the socket holds that the peer has not acknowledged (sent or not); 0 when unknown.
std::uint64_t unacknowledged(int socket);
