#pragma once
// Every text the uploader writes goes through here, as curl's tool_msgs does for its tool: the
// messages on standard output, the detail line on a terminal and the -G lines.

#include <cstdio>
#include <string>

// Writes one message as puts does and flushes it at once.
void say(std::FILE* out, const char* text);

// The lines of a completed transfer, written by the upload routines.
void saySuccess(std::FILE* out);

// On a terminal, after an upload whose progress counted the bytes sent, since the socket could
// not tell what the camera had taken.
void sayTakenUnknown(std::FILE* terminal, int error);

// The watch's lines on standard output: the camera went away, and it is back after `seconds`.
void sayRestarting(std::FILE* out);
void sayBack(std::FILE* out, long long seconds);

// One -G line with its line feed. A line is advice: when `out` cannot take it now it is left
// out, so that a reader who never reads cannot hold the upload. mayWait: the line may wait a
// short, bounded while for room first. Returns whether the line was written.
bool sayProgress(std::FILE* out, const std::string& line, bool mayWait);
