// The uploader's command line: the scan, the checks, the messages and the exit status, with
// routines that only record their call, so no byte goes to the network.
#include "check.h"

#include "cli.h"
#include "memory_file.h"
#include "outcome.h"
#include "progress.h"
#include "request.h"
#include "upload.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Call {
    bool vga = false;
    unsigned int port = 0;
    std::string ip, path, user, pwd;
    bool progress = false;
};

// The results a routine can hand back, the unknown ones included.
const int kResults[] = {0,
                        1,
                        46,
                        1024,
                        kConnectFailed,
                        kNoAnswer,
                        kRefused,
                        kFileUnreadable,
                        kFileTooLarge,
                        kUnauthorized,
                        -7,
                        -300};

// The outcome each result of a routine must give; null for a result no routine has.
const outcome::Outcome* outcomeOfResult(int result) {
    switch (result) {
    case kConnectFailed:
        return &outcome::kConnectFailed;
    case kNoAnswer:
        return &outcome::kNoAnswer;
    case kRefused:
        return &outcome::kRefused;
    case kFileUnreadable:
        return &outcome::kFileUnreadable;
    case kFileTooLarge:
        return &outcome::kFileTooLarge;
    case kUnauthorized:
        return &outcome::kUnauthorized;
    default:
        return result >= 0 ? &outcome::kUploaded : nullptr;
    }
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool hasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

bool contains(const std::vector<std::string>& words, const std::string& word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

} // namespace

// Input: one byte that picks the routine's result and its detail, then NUL-separated words:
// the first is standard input, the others are the command line.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const int result = kResults[data[0] % (sizeof kResults / sizeof kResults[0])];
    const auto cause = static_cast<UploadDetail::Cause>((data[0] >> 4) % 6);
    std::vector<std::string> words;
    std::string word;
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    words.push_back(word);
    const std::string input = words.front();
    const std::vector<std::string> args(words.begin() + 1, words.end());

    MemoryFile out;
    MemoryFile terminal;
    MemoryFile progress;
    std::istringstream in(input);
    std::optional<Call> call;
    auto routine = [&](bool vga) {
        return [&, vga](unsigned int port, const char* ip, const char* path, const char* user,
                        const char* pwd, UploadDetail* detail, ProgressLines* lines) {
            FUZZ_CHECK(!call);
            call = Call{vga, port, ip, path, user, pwd, lines != nullptr};
            if (lines) {
                lines->start(10);
                lines->add(10);
                lines->waiting();
            }
            detail->cause = cause;
            detail->error = 32;
            detail->fileType = 0040000;
            detail->answer = input;
            return result;
        };
    };
    CliEnvironment env;
    env.out = out.file();
    env.in = &in;
    env.terminal = terminal.file();
    env.progress = progress.file();
    env.vga = routine(true);
    env.hd = routine(false);
    // Never the real watch: it would connect to whatever address the words name.
    const auto watched = static_cast<watch::Outcome>((data[0] >> 1) % 3);
    bool watchCalled = false;
    env.watch = [&](const std::string&, unsigned int, watch::Clock::time_point,
                    std::chrono::seconds,
                    const std::function<void(watch::Event, long long)>& report) {
        FUZZ_CHECK(!watchCalled);
        watchCalled = true;
        if (watched != watch::Outcome::NeverAway)
            report(watch::Event::Restarting, 0);
        if (watched == watch::Outcome::Back)
            report(watch::Event::Back, 3);
        return watch::Result{watched, watched == watch::Outcome::Back ? 3 : 0};
    };
    const int status = runCli(args, env);
    const std::string shown = out.text();
    const std::string detailLine = terminal.text();
    const std::string lines = progress.text();

    FUZZ_CHECK(status >= 0 && status <= 255);
    const bool started = shown.find("\nStarting update ...\n") != std::string::npos;
    FUZZ_CHECK(started == call.has_value());
    // The help comes only from an option word with an "h" in it, and ends the run at once.
    const bool help = shown.rfind("\nKV-webui-tool ", 0) == 0;
    if (help) {
        FUZZ_CHECK(status == 0 && !call);
        FUZZ_CHECK(std::any_of(args.begin(), args.end(), [](const std::string& w) {
            return w.size() >= 2 && w[0] == '-' && w.find('h') != std::string::npos;
        }));
    }
    if (!call) {
        FUZZ_CHECK(status == (help ? outcome::kUploaded : outcome::kUsage).exitStatus);
        FUZZ_CHECK(detailLine.empty() && lines.empty());
        return 0;
    }

    // Only values that pass every check reach a routine, and each is one of the words.
    FUZZ_CHECK(call->port >= 1 && call->port <= 65535);
    // The port is a word read the way a stream reads an unsigned number.
    FUZZ_CHECK(std::any_of(args.begin(), args.end(), [&](const std::string& w) {
        std::istringstream stream(w);
        unsigned int value = 0;
        return stream >> value && value == call->port;
    }));
    FUZZ_CHECK(!call->ip.empty() && contains(args, call->ip));
    FUZZ_CHECK(!call->path.empty() && contains(args, call->path));
    FUZZ_CHECK(!call->user.empty() && contains(args, call->user));
    FUZZ_CHECK(contains(args, call->vga ? "VGA" : "HD1"));
    FUZZ_CHECK(call->pwd.empty() || contains(args, call->pwd) ||
               input.compare(0, call->pwd.size(), call->pwd) == 0);
    if (call->vga) {
        FUZZ_CHECK(!hasControlCharacter(call->user) && !hasControlCharacter(call->pwd));
    } else {
        FUZZ_CHECK(!hasControlCharacter(call->ip) &&
                   !hasControlCharacter(hd::baseName(call->path)));
    }
    // -G only as a whole word, and its lines only then.
    FUZZ_CHECK(call->progress == contains(args, "-G"));
    FUZZ_CHECK(call->progress == !lines.empty());

    // -W only as a whole word, and only after a package that went out.
    FUZZ_CHECK(watchCalled == (result >= 0 && contains(args, "-W")));
    // The outcome this input must give, its exit status and its message as the last line.
    const outcome::Outcome* expected = outcomeOfResult(result);
    if (watchCalled && watched == watch::Outcome::NeverBack)
        expected = &outcome::kNotBack;
    else if (watchCalled && watched == watch::Outcome::NeverAway)
        expected = &outcome::kNotRestarted;
    else if (watchCalled)
        expected = &outcome::kBack;
    if (!expected) {
        // A result no routine has: no message, and the system keeps its low eight bits.
        FUZZ_CHECK(status == (result & 0xFF));
        FUZZ_CHECK(endsWith(shown, "\nStarting update ...\n"));
    } else {
        FUZZ_CHECK(status == expected->exitStatus);
        FUZZ_CHECK(endsWith(shown, std::string(expected->message) + "\n"));
        const outcome::Outcome* named = outcome::byExitStatus(status);
        FUZZ_CHECK(named == expected ||
                   (expected == &outcome::kBack && named == &outcome::kUploaded));
    }
    // The line for a terminal holds no control character but its line feed.
    if (!detailLine.empty()) {
        FUZZ_CHECK(detailLine.back() == '\n');
        FUZZ_CHECK(!hasControlCharacter(detailLine.substr(0, detailLine.size() - 1)));
    }
    return 0;
}
