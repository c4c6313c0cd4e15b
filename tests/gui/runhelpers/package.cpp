// Reads the package named after -f as the uploader does and fails with its status when it
// cannot (251); otherwise it goes on as an upload with -W whose camera comes back when the test
// says "back", and never on anything else (247).
#include "helper.h"

#include <string>

int main(int argc, char** argv) {
    helper::boundLife();
    const std::string package = helper::valueAfter(argc, argv, "-f");
    helper::out("\nStarting update ...\n");
    const int fd = ::open(package.c_str(), O_RDONLY);
    if (fd < 0) {
        helper::out("\nERROR: Cant open file\n");
        return 251;
    }
    char buffer[65536];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    ::close(fd);
    helper::err("progress 10 10\nwaiting\nwatching\nrestarting\n");
    return helper::cameraBackWhenTold();
}
