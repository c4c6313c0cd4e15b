#include "cli.h"
#include "progress.h"
#include "upload.h"

#include <csignal>
#include <iostream>

int main(int argc, char** argv) {
    // A camera that closes early must show as a failed send, not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    CliEnvironment env;
    env.in = &std::cin;
    env.terminal = progressTerminal();
    env.vga = [](unsigned int port, const char* ip, const char* path, const char* user,
                 const char* pwd, UploadDetail* detail, ProgressLines* lines) {
        return winbondWebUpd(port, ip, path, user, pwd, detail, lines);
    };
    env.hd = [](unsigned int port, const char* ip, const char* path, const char* user,
                const char* pwd, UploadDetail* detail, ProgressLines* lines) {
        return hisiliconFwUpd(static_cast<int>(port), ip, path, user, pwd, detail, lines);
    };
    return runCli(std::vector<std::string>(argv + 1, argv + argc), env);
}
