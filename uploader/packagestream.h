#pragma once

#include "upload.h"

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

class ProgressMeter;

// The call that moves file bytes into the socket; sendfile(2) unless a test hands in another.
using SendFileCall = ssize_t (*)(int socket, int file, off_t* offset, std::size_t count);

// Sends `size` bytes of `file` from its start, reporting each accepted count to the meter.
// Result 0, kConnectFailed or kFileUnreadable.
int streamPackage(int socket, int file, std::uint32_t size, ProgressMeter& meter,
                  UploadDetail& detail, SendFileCall sendFile);
