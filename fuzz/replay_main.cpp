// replay TARGET-INPUTS...: runs a fuzz target once over every file named or held in a folder
// named, with the project's own compiler and no libFuzzer. A broken property aborts, and the
// input that broke it is named first.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// The input under way, for the abort handler; a fixed buffer, as the handler may not allocate.
char gCurrent[4096];

void nameInput() {
    const char before[] = "replay: the input that broke it: ";
    [[maybe_unused]] ssize_t n = ::write(2, before, sizeof before - 1);
    n = ::write(2, gCurrent, std::strlen(gCurrent));
    n = ::write(2, "\n", 1);
}

// A broken property aborts; a sanitizer's report ends through its death callback instead.
extern "C" void onAbort(int signal) {
    nameInput();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// The files to run: a folder's regular files in name order, so that a run repeats itself.
bool collect(const std::string& path, std::vector<std::string>* files) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    if (!S_ISDIR(info.st_mode)) {
        files->push_back(path);
        return true;
    }
    DIR* folder = ::opendir(path.c_str());
    if (!folder)
        return false;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        const std::string full = path + "/" + name;
        if (name != "." && name != ".." && ::stat(full.c_str(), &info) == 0 &&
            S_ISREG(info.st_mode))
            names.push_back(full);
    }
    ::closedir(folder);
    std::sort(names.begin(), names.end());
    files->insert(files->end(), names.begin(), names.end());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (!collect(argv[i], &files)) {
            std::fprintf(stderr, "replay: cannot read %s\n", argv[i]);
            return 2;
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "replay: no inputs\n");
        return 2;
    }
    ::signal(SIGABRT, onAbort);
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(nameInput);
#endif
    for (const std::string& file : files) {
        std::snprintf(gCurrent, sizeof gCurrent, "%s", file.c_str());
        std::ifstream in(file, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
        if (!in.eof() && in.fail()) {
            std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
            return 2;
        }
        // A copy of exactly the input's length, as libFuzzer hands it, so that a read past
        // the end shows under the sanitizers.
        std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
        LLVMFuzzerTestOneInput(input.empty() ? nullptr : input.data(), input.size());
    }
    std::printf("replay: %zu inputs, every property held\n", files.size());
    return 0;
}
