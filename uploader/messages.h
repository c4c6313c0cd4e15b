#pragma once
// Every text the uploader writes goes through here, as curl's tool_msgs does for its tool: the
// messages on standard output, the detail line on a terminal and the -G lines.

#include <cstdio>
#include <string>

// Writes one message as puts does and flushes it at once.
void say(std::FILE* out, const char* text);

// The lines of a completed transfer, written by the upload routines.
void saySuccess(std::FILE* out);

// One -G line with its line feed, flushed at once.
void sayProgress(std::FILE* out, const std::string& line);
