#include "messages.h"

namespace {

const char* const kSuccess[] = {
    "\nFile transfer successfully, please wait until the camera is restarting!",
    "\nThis may take several minutes ...\n",
};

} // namespace

void say(std::FILE* out, const char* text) {
    std::fputs(text, out);
    std::fputc('\n', out);
    std::fflush(out);
}

void saySuccess(std::FILE* out) {
    for (const char* line : kSuccess)
        say(out, line);
}

void sayProgress(std::FILE* out, const std::string& line) {
    say(out, line.c_str());
}
