#pragma once

#include "upload.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <sys/sendfile.h>
#include <sys/types.h>

class ProgressMeter;

// A call that moves file bytes from `*offset` into the socket, advances `*offset` by what the
// socket took and returns that count: 0 at the file's end, -1 with errno on failure.
using SendFileCall = ssize_t (*)(int socket, int file, off_t* offset, std::size_t count);
// A send of bytes from memory, as send(2) without the broken-pipe signal.
using SendCall = ssize_t (*)(int socket, const char* data, std::size_t length);
// The bytes the socket holds that the peer has not acknowledged; false with errno when the
// socket cannot tell.
using QueueCall = bool (*)(int socket, std::uint64_t* queued);

// The file through a buffer of our own, for file systems that refuse sendfile.
ssize_t copyToSocket(int socket, int file, off_t* offset, std::size_t count);
ssize_t sendBytes(int socket, const char* data, std::size_t length);
// SIOCOUTQ.
bool unacknowledged(int socket, std::uint64_t* queued);

// The calls the send loop makes; tests hand in others to count, refuse or fail them.
struct StreamCalls {
    SendFileCall sendFile = ::sendfile; // sendfile(2)
    SendFileCall copy = copyToSocket;   // once sendfile has refused the file
    SendCall send = sendBytes;          // the tail
    QueueCall queued = unacknowledged;
};

extern const StreamCalls kSystemCalls;

// Sends `size` bytes of `file` from its start and then `tail`, and returns once the camera has
// taken all of it (the socket holds no unacknowledged byte). The meter gets the package bytes
// the camera has taken; a camera that takes no byte for `stall` is given up. An answer that
// refuses the upload ends the send at once, also while the send waits for room; any other
// answer before the camera has taken everything is noted, and the send goes on. When the whole
// request is taken, detail.requestSent says when. Result 0, kConnectFailed, kFileUnreadable,
// kUnauthorized or kRefused.
int streamPackage(int socket, int file, std::uint32_t size, std::string_view tail,
                  ProgressMeter& meter, UploadDetail& detail,
                  const StreamCalls& calls = kSystemCalls,
                  std::chrono::milliseconds stall = kSendStall);
