// The option table that the job check reads (common/uploader_options.h) against the scan that
// reads it: a value the check lets through reaches the routine as it is, one it refuses does not.
#include "cli.h"
#include "memory_file.h"
#include "uploader_options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

struct Seen {
    bool called = false;
    std::string port, ip, path, user, pwd;
    bool progress = false;
    bool watched = false;
    bool inputRead = false;
};

// The uploader with routines and a watch that only record: nothing leaves the machine.
Seen runWithUser(const std::string& user) {
    MemoryFile out;
    MemoryFile errors;
    std::istringstream in("from standard input\n");
    Seen seen;
    const auto routine = [&seen](unsigned int port, const char* ip, const char* path,
                                 const char* name, const char* pwd, UploadDetail*,
                                 ProgressLines* lines) {
        seen = Seen{true, std::to_string(port), ip, path, name, pwd, lines != nullptr};
        return 0;
    };
    CliEnvironment env;
    env.out = out.file();
    env.in = &in;
    env.progress = errors.file();
    env.vga = routine;
    env.hd = routine;
    env.watch = [&seen](const std::string&, unsigned int, watch::Clock::time_point,
                        std::chrono::seconds, const std::function<void(watch::Event, long long)>&) {
        seen.watched = true;
        return watch::Result{watch::Outcome::Back, 1, 1};
    };
    // A stray word after the user: a letter that takes the next word sets its parameter to it.
    runCli({"-p", "80", "-i", "198.18.1.1", "-m", "VGA", "-f", "/p/web.bin", "-u", user, "stray"},
           env);
    seen.inputRead = in.tellg() != std::streampos(0);
    return seen;
}

bool reachedAsItIs(const Seen& seen, const std::string& user) {
    return seen.called && seen.port == "80" && seen.ip == "198.18.1.1" &&
           seen.path == "/p/web.bin" && seen.user == user && seen.pwd.empty() && !seen.progress &&
           !seen.watched && !seen.inputRead;
}

TEST(OptionTable, CheckAgreesWithTheScan) {
    std::vector<std::string> words = {"-hans", "-xS",  "-Secret", "--help", "-80", "ad-min", "-",
                                      "--",    "-xxf", "-Peter",  "x-h",    "-S",  "-G",     "-W"};
    for (char c = '!'; c <= '~'; ++c)
        words.push_back(std::string("-") + c);
    for (const std::string& word : words) {
        SCOPED_TRACE(word);
        const Seen seen = runWithUser(word);
        EXPECT_EQ(!uploader_options::readAsOption(word), reachedAsItIs(seen, word));
    }
}

TEST(OptionTable, EveryValueLetterOnce) {
    std::string letters;
    for (const auto& option : uploader_options::kValueOptions) {
        EXPECT_EQ(letters.find(option.letter), std::string::npos) << option.letter;
        EXPECT_NE(option.letter, uploader_options::kHelpLetter);
        letters += option.letter;
    }
    EXPECT_EQ(letters, "pimfuP");
}

} // namespace
