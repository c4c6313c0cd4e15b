#include "cli.h"
#include "progress.h"
#include "standard_streams.h"
#include "upload.h"

#include <csignal>
#include <cstdlib>
#include <iostream>

namespace {
// Nothing can be said when the standard streams cannot be made safe.
constexpr int kExitNoStreams = 2;
} // namespace

int main(int argc, char** argv) {
    // Before anything is opened: a closed stream would hand its number to the camera's socket.
    if (!openStandardStreams())
        return kExitNoStreams;
    // A camera that closes early must show as a failed send, not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    CliEnvironment env;
    env.in = &std::cin;
    env.watchBound = std::getenv(watch::kBoundVariable);
    env.terminal = progressTerminal();
    // The routines write where the command line does, and learn from it what is a terminal.
    env.vga = [&env](unsigned int port, const char* ip, const char* path, const char* user,
                     const char* pwd, UploadDetail* detail, ProgressLines* lines) {
        return winbondWebUpd(port, ip, path, user, pwd, detail, {env.out, env.terminal, lines});
    };
    env.hd = [&env](unsigned int port, const char* ip, const char* path, const char* user,
                    const char* pwd, UploadDetail* detail, ProgressLines* lines) {
        return hisiliconFwUpd(static_cast<int>(port), ip, path, user, pwd, detail,
                              {env.out, env.terminal, lines});
    };
    return runCli(std::vector<std::string>(argv + 1, argv + argc), env);
}
