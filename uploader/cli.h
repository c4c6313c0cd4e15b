#pragma once

#include <cstdio>
#include <functional>
#include <istream>
#include <string>
#include <vector>

using UploadRoutine = std::function<int(unsigned int port, const char* ip, const char* path,
                                        const char* user, const char* pwd)>;

struct CliEnvironment {
    std::FILE* out = stdout;
    std::istream* in = nullptr; // read by -S
    UploadRoutine vga;
    UploadRoutine hd;
};

// The whole command line run: scan, checks, upload, message. Returns the exit status.
int runCli(const std::vector<std::string>& args, const CliEnvironment& env);

// Writes one message as puts does and flushes it at once.
void say(std::FILE* out, const char* text);
