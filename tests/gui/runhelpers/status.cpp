// Ends as the port argument says: with that exit status, or by a signal for "kill" (SIGKILL)
// and "interrupt" (SIGINT, whose number is also a status the uploader has), as an uploader that
// crashed. The window's result line is read from each.
#include "helper.h"

#include <signal.h>

int main(int argc, char** argv) {
    helper::boundLife();
    const std::string port = helper::valueAfter(argc, argv, "-p");
    helper::out("\nStarting update ...\n");
    if (port == "kill") {
        ::kill(::getpid(), SIGKILL);
    }
    if (port == "interrupt") {
        ::kill(::getpid(), SIGINT);
    }
    if (port == "246") {
        helper::out("\nERROR: Wrong username or password\n\n");
    }
    return std::atoi(port.c_str());
}
