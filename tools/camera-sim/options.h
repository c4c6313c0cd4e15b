#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace camsim {

enum class Fault { None, Close, Reset, Silent, Slow, Error500 };

struct SimOptions {
    std::string listen = "127.0.0.1";
    std::uint16_t port = 0;
    bool vga = true;
    bool hd = true;
    std::string user = "admin";
    std::string password;
    std::string storeDir; // empty: nothing is stored or logged
    bool raw = false;
    bool discard = false; // log, but do not keep the packages (benchmarks)
    Fault fault = Fault::None;
    unsigned delayMs = 1000;
    std::uint64_t answerAfter = 0; // 0: answer after the whole body
    bool refuseAfterBody = false;  // a refusal of the head waits for the whole body too
    std::uint64_t readRateKiB = 0; // 0: read the body as fast as it comes
    std::uint64_t requests = 0;    // 0: until SIGTERM or SIGINT
    // After an upload answered 200: keep listening this long, then refuse connects for the
    // down time (never back with downNever), then listen again. Off without restartAfter.
    std::optional<unsigned> restartAfterS;
    unsigned downS = 0;
    bool downNever = false;
    std::string readyFile;
    std::string connectionLog; // empty: no record of the connections
    bool search = false;
    std::uint16_t vgaSearchPort = 10000;
    std::uint16_t hdSearchPort = 8002;
    bool answerTwice = false;
    bool zeroDatagram = false;
    bool oversizedDatagram = false;
    unsigned searchDelayMs = 0;
    bool help = false;
};

struct OptionsParse {
    bool ok = false;
    SimOptions options;
    std::string error;
};

// What an option's action may write: the options, and what the checks across options need.
struct OptionsState {
    SimOptions& options;
    bool downGiven;
};

// One option: its name, the syntax of its value (null: a flag), its help, and the action that
// takes its value; an empty result is success, any other is the message.
struct OptionSpec {
    const char* name;
    const char* value;
    const char* help; // lines separated by '\n', without the column they start at
    std::function<std::string(OptionsState&, const std::string&)> apply;
    const char* alias = nullptr;
};

// Every option, in the order of the help; it drives both the parse and the help.
const std::vector<OptionSpec>& optionTable();
const OptionSpec* findOption(const std::string& name);
// The option's lines in the help text.
std::string helpLines(const OptionSpec& spec);

// Parses the words after the program name. "--name value" and "--name=value" both work.
OptionsParse parseOptions(const std::vector<std::string>& args);

std::string helpText();

} // namespace camsim
