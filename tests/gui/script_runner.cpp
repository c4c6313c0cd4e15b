// Stands in the place of the window's copy of the uploader for tests: it runs the shell script
// that lies beside it under its own name with ".sh" appended, with the arguments it was given.
// A compiled program, because the copy's mode 0100 lets nobody but root read a script there.
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char* argv[]) {
    std::string shell = "sh";
    std::string script = std::string(argv[0]) + ".sh";
    std::vector<char*> arguments = {shell.data(), script.data()};
    for (int index = 1; index < argc; ++index) {
        arguments.push_back(argv[index]);
    }
    arguments.push_back(nullptr);
    ::execv("/bin/sh", arguments.data());
    return 127;
}
