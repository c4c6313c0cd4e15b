// Prints each argument in brackets on one line.
#include "helper.h"

int main(int argc, char** argv) {
    helper::boundLife();
    std::string line;
    for (int i = 1; i < argc; ++i) {
        line += "[" + std::string(argv[i]) + "]";
    }
    helper::out((line + "\n").c_str());
    return 0;
}
