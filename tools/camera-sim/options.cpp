/*
 * Turns the command line into a SimOptions value or one error message, and prints the help from
 * the same data. optionTable() holds a row per option with its name, value placeholder, help text
 * and a function that checks and stores the value. parseOptions() looks up each word with
 * findOption(), runs the row's function and, once all words are read, checks the combinations;
 * helpText() walks the same rows. Throughout, an empty string returned by a row's function means
 * the value was accepted.
 */
#include "options.h"

#include <arpa/inet.h>

#include <limits>

namespace camsim {

namespace {

// Accepts decimal digits only, so signs, blanks and hex are refused, while leading zeros are fine
// ("007" is 7). On failure `out` keeps its old value.
bool parseNumber(const std::string& text, std::uint64_t max, std::uint64_t* out) {
    // Nineteen digits reach at most 9999999999999999999, which still fits 64 bits, so the loop
    // below cannot overflow. A longer text is refused even if it is all leading zeros.
    if (text.empty() || text.size() > 19)
        return false;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // Compared before the callers narrow the number to 16 or 32 bits, so a value such as 65536 is
    // refused as a port and does not wrap to 0.
    if (value > max)
        return false;
    *out = value;
    return true;
}

// Shared by the two search port rows; `name` only goes into the message. Returns that message, or
// an empty string once `port` is set.
std::string searchPort(const char* name, const std::string& value, std::uint16_t* port) {
    std::uint64_t number = 0;
    // Port 0 would bind a port that no searching side knows to send to.
    if (!parseNumber(value, 65535, &number) || number == 0)
        return std::string(name) + " needs a number from 1 to 65535, not '" + value + "'";
    *port = static_cast<std::uint16_t>(number);
    return {};
}

// The value column of the help starts here.
constexpr std::size_t kHelpIndent = 25;

} // namespace

// The row order is the order of the help. A row without a value placeholder is a flag, and its
// function ignores the value it is passed. The table is built on the first call and lives until
// the program ends, so pointers to its rows stay valid.
const std::vector<OptionSpec>& optionTable() {
    static const std::vector<OptionSpec> table = {
        {"--listen", "ADDR", "IPv4 address to bind (default 127.0.0.1)",
         [](OptionsState& s, const std::string& value) -> std::string {
             in_addr address{};
             // Only the full dotted form passes: host names and short forms such as "127.1" do
             // not. The parsed address is dropped and the text itself is stored.
             if (inet_pton(AF_INET, value.c_str(), &address) != 1)
                 return "--listen needs a dotted IPv4 address, not '" + value + "'";
             s.options.listen = value;
             return {};
         }},
        {"--port", "N", "TCP port; 0 picks a free one (default 0)",
         [](OptionsState& s, const std::string& value) -> std::string {
             std::uint64_t number = 0;
             if (!parseNumber(value, 65535, &number))
                 return "--port needs a number from 0 to 65535, not '" + value + "'";
             s.options.port = static_cast<std::uint16_t>(number);
             return {};
         }},
        {"--series", "vga|hd|both", "endpoints served and searches answered (default both)",
         [](OptionsState& s, const std::string& value) -> std::string {
             SimOptions& o = s.options;
             // Each word sets both flags, so that a later --series fully replaces an earlier one:
             // "hd" then "vga" leaves VGA alone.
             if (value == "vga") {
                 o.vga = true;
                 o.hd = false;
             } else if (value == "hd") {
                 o.vga = false;
                 o.hd = true;
             } else if (value == "both") {
                 o.vga = o.hd = true;
             } else {
                 return "--series needs vga, hd or both, not '" + value + "'";
             }
             return {};
         }},
        {"--user", "NAME", "the account it accepts (default admin)",
         [](OptionsState& s, const std::string& value) -> std::string {
             s.options.user = value;
             return {};
         }},
        {"--password", "TEXT", "the account's password (default empty)",
         [](OptionsState& s, const std::string& value) -> std::string {
             s.options.password = value;
             return {};
         }},
        {"--store", "DIR",
         "store the package of request N as DIR/package-N and log\n"
         "one line per request to DIR/log",
         [](OptionsState& s, const std::string& value) -> std::string {
             // An empty folder name is how parseOptions() recognizes a missing --store, so it
             // cannot be accepted as a value.
             if (value.empty())
                 return "--store needs a folder";
             s.options.storeDir = value;
             return {};
         }},
        {"--raw", nullptr, "with --store: also store the raw request as DIR/request-N",
         [](OptionsState& s, const std::string&) -> std::string {
             s.options.raw = true;
             return {};
         }},
        {"--discard", nullptr, "with --store: log only, keep no package",
         [](OptionsState& s, const std::string&) -> std::string {
             s.options.discard = true;
             return {};
         }},
        {"--fault", "MODE",
         "none|close|reset|silent|slow|500 (default none)\n"
         "  close   read the request, close without answering\n"
         "  reset   reset the connection in the middle of the body\n"
         "  silent  read the request, never answer\n"
         "  slow    answer --delay ms later\n"
         "  500     answer 500 Internal Server Error",
         [](OptionsState& s, const std::string& value) -> std::string {
             // The words match exactly, with case. A new mode needs its word here, in the help
             // text above and in the message below.
             static const struct {
                 const char* word;
                 Fault fault;
             } faults[] = {{"none", Fault::None},   {"close", Fault::Close},
                           {"reset", Fault::Reset}, {"silent", Fault::Silent},
                           {"slow", Fault::Slow},   {"500", Fault::Error500}};
             for (const auto& f : faults) {
                 if (value == f.word) {
                     s.options.fault = f.fault;
                     return {};
                 }
             }
             return "--fault needs none, close, reset, silent, slow or 500, not '" + value + "'";
         }},
        {"--delay", "MS", "answer delay of --fault slow (default 1000)",
         [](OptionsState& s, const std::string& value) -> std::string {
             std::uint64_t number = 0;
             // Ten minutes is longer than any client here waits.
             if (!parseNumber(value, 600000, &number))
                 return "--delay needs milliseconds from 0 to 600000, not '" + value + "'";
             s.options.delayMs = static_cast<unsigned>(number);
             return {};
         }},
        {"--answer-after", "N",
         "answer once N bytes of the body are in (also a wrong HD\n"
         "account), then close with the rest unread, so that the\n"
         "client's next send fails (default: after the body)",
         [](OptionsState& s, const std::string& value) -> std::string {
             std::uint64_t number = 0;
             // The maximum excludes nothing here; the real bound is the 19 digits parseNumber()
             // takes. Zero is refused because a stored 0 stands for "not given" in the check at
             // the end of parseOptions().
             if (!parseNumber(value, std::numeric_limits<std::uint64_t>::max(), &number) ||
                 number == 0)
                 return "--answer-after needs a number of bytes of 1 or more, not '" + value + "'";
             s.options.answerAfter = number;
             return {};
         }},
        {"--refuse-after-body", nullptr,
         "answer a refusal of the head (404, 405, 411, 400, an HD\n"
         "account) only once the whole body is in, as a camera that\n"
         "reads the request first",
         [](OptionsState& s, const std::string&) -> std::string {
             s.options.refuseAfterBody = true;
             return {};
         }},
        {"--read-rate", "KIB", "read the body at KIB KiB per second (default: as it comes)",
         [](OptionsState& s, const std::string& value) -> std::string {
             std::uint64_t number = 0;
             // A GiB a second is faster than loopback needs to be throttled.
             if (!parseNumber(value, 1024 * 1024, &number) || number == 0)
                 return "--read-rate needs KiB per second from 1 to 1048576, not '" + value + "'";
             s.options.readRateKiB = number;
             return {};
         }},
        {"--restart-after", "S",
         "after an upload answered 200, keep listening S seconds,\n"
         "then restart: refuse connects for the --down time",
         [](OptionsState& s, const std::string& value) -> std::string {
             std::uint64_t number = 0;
             // An hour is longer than any watch waits.
             if (!parseNumber(value, 3600, &number))
                 return "--restart-after needs seconds from 0 to 3600, not '" + value + "'";
             // The field is an optional, so a delay of 0 seconds still counts as given and asks
             // for a restart without waiting.
             s.options.restartAfterS = static_cast<unsigned>(number);
             return {};
         }},
        {"--down", "S|never",
         "with --restart-after: seconds the camera stays away, then\n"
         "it listens again on the same port; never: it stays away",
         [](OptionsState& s, const std::string& value) -> std::string {
             std::uint64_t number = 0;
             if (value == "never") {
                 s.options.downNever = true;
             } else if (parseNumber(value, 3600, &number)) {
                 // Clears an earlier "--down never", so that the last --down decides. In the other
                 // order downS keeps its number, and downNever tells that it does not apply.
                 s.options.downNever = false;
                 s.options.downS = static_cast<unsigned>(number);
             } else {
                 return "--down needs seconds from 0 to 3600 or never, not '" + value + "'";
             }
             // Set for "never" and for a number alike; parseOptions() uses it to insist on
             // --restart-after.
             s.downGiven = true;
             return {};
         }},
        {"--requests", "N",
         "exit 0 after N requests (default: until SIGTERM); with a\n"
         "restart under way, once the camera is back",
         [](OptionsState& s, const std::string& value) -> std::string {
             std::uint64_t number = 0;
             // The ceiling is 4294967295, and 0 is refused, as the count must be at least one
             // request.
             if (!parseNumber(value, std::numeric_limits<std::uint32_t>::max(), &number) ||
                 number == 0)
                 return "--requests needs a number of 1 or more, not '" + value + "'";
             s.options.requests = number;
             return {};
         }},
        {"--ready-file", "FILE", "write the TCP port to FILE once every socket is bound",
         [](OptionsState& s, const std::string& value) -> std::string {
             // An empty name means that no ready file is wanted, so it cannot be given as one.
             if (value.empty())
                 return "--ready-file needs a file name";
             s.options.readyFile = value;
             return {};
         }},
        {"--connection-log", "FILE",
         "append \"open MS N\" when TCP connection N is accepted and\n"
         "\"close MS N\" when it is closed, MS in ms of CLOCK_MONOTONIC",
         [](OptionsState& s, const std::string& value) -> std::string {
             if (value.empty())
                 return "--connection-log needs a file name";
             s.options.connectionLog = value;
             return {};
         }},
        {"--search", nullptr, "also answer the camera searches on the --listen address",
         [](OptionsState& s, const std::string&) -> std::string {
             s.options.search = true;
             return {};
         }},
        {"--vga-search-port", "N", "search: UDP port of the broadcast search (default 10000)",
         [](OptionsState& s, const std::string& value) -> std::string {
             return searchPort("--vga-search-port", value, &s.options.vgaSearchPort);
         }},
        {"--hd-search-port", "N", "search: UDP port of the multicast search (default 8002)",
         [](OptionsState& s, const std::string& value) -> std::string {
             return searchPort("--hd-search-port", value, &s.options.hdSearchPort);
         }},
        {"--answer-twice", nullptr, "search: send every answer twice",
         [](OptionsState& s, const std::string&) -> std::string {
             s.options.answerTwice = true;
             return {};
         }},
        {"--zero-datagram", nullptr, "search: send a zero-length datagram after the answer",
         [](OptionsState& s, const std::string&) -> std::string {
             s.options.zeroDatagram = true;
             return {};
         }},
        {"--oversized-datagram", nullptr, "search: answer with a datagram longer than 1024 bytes",
         [](OptionsState& s, const std::string&) -> std::string {
             s.options.oversizedDatagram = true;
             return {};
         }},
        {"--search-delay", "MS", "search: answer MS milliseconds after the request",
         [](OptionsState& s, const std::string& value) -> std::string {
             std::uint64_t number = 0;
             // Below the searching side's wait period of half a second.
             if (!parseNumber(value, 400, &number))
                 return "--search-delay needs milliseconds from 0 to 400, not '" + value + "'";
             s.options.searchDelayMs = static_cast<unsigned>(number);
             return {};
         }},
        {"--help", nullptr, "show this help",
         [](OptionsState& s, const std::string&) -> std::string {
             // Only records the wish; parseOptions() tests the flag after each option and stops
             // there.
             s.options.help = true;
             return {};
         },
         "-h"},
    };
    return table;
}

// Names match in full, without abbreviations. Returns nullptr for an unknown word, which the
// caller must test.
const OptionSpec* findOption(const std::string& name) {
    for (const OptionSpec& spec : optionTable()) {
        // The alias is a null pointer in most rows and must be tested before it is compared with a
        // string.
        if (name == spec.name || (spec.alias && name == spec.alias))
            return &spec;
    }
    return nullptr;
}

// Handles the words from left to right and stops at the first fault. A repeated option is applied
// again, so its last value stands. The options are meant for use only when `ok` is true, because a
// failed parse still carries what was set before the fault.
OptionsParse parseOptions(const std::vector<std::string>& args) {
    OptionsParse result;
    // The help test and the closing checks read result.options, so what a row's function stores
    // through this state has to end up there.
    OptionsState state{result.options, false};
    auto failWith = [&](std::string message) {
        result.ok = false;
        result.error = std::move(message);
        return result;
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        const std::size_t eq = name.find('=');
        // Splits at the first '=' only, so "--user=a=b" gives the value "a=b", and "--password="
        // gives an empty value that still counts as given. Words with a single dash are not split:
        // "-h=1" is an unknown option.
        if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        const OptionSpec* spec = findOption(name);
        if (!spec)
            return failWith("unknown option '" + args[i] + "'");
        if (spec->value) {
            if (!hasValue) {
                if (i + 1 >= args.size())
                    return failWith("option " + name + " needs a value");
                // The next word is taken whatever it looks like, so a value may begin with dashes:
                // "--password --x" sets "--x". Advancing `i` keeps the loop from reading it again
                // as an option.
                value = args[++i];
            }
        } else if (hasValue) {
            // Even "--raw=" is refused, since the '=' alone marks a value.
            return failWith("option " + name + " takes no value");
        }
        // A flag gets an empty value here. A fault in a word before --help is reported first, and
        // the help is then not shown.
        const std::string error = spec->apply(state, value);
        if (!error.empty())
            return failWith(error);
        // The help wins over whatever follows it, even words that would not parse.
        if (result.options.help) {
            result.ok = true;
            return result;
        }
    }
    // These checks wait until all words are read, so that the options may come in any order.
    const SimOptions& o = result.options;
    // The two sides differ when exactly one of the pair was given; both or neither pass.
    if (state.downGiven != o.restartAfterS.has_value())
        return failWith("--restart-after and --down go together");
    if (o.raw && o.storeDir.empty())
        return failWith("--raw needs --store");
    if (o.discard && o.storeDir.empty())
        return failWith("--discard needs --store");
    // The early answer works with the faults none and 500 only: "--answer-after 1000 --fault slow"
    // is refused, and so are close, reset and silent.
    if (o.answerAfter != 0 && o.fault != Fault::None && o.fault != Fault::Error500)
        return failWith("--answer-after goes with --fault none or 500 only");
    result.ok = true;
    return result;
}

// Lays out one row as the option in the left column and its help text from column kHelpIndent on.
// Line breaks in the help text become lines with a blank left column.
std::string helpLines(const OptionSpec& spec) {
    std::string head = std::string("  ") + spec.name;
    if (spec.value)
        head += std::string(" ") + spec.value;
    std::string lines;
    std::size_t start = 0;
    const std::string help = spec.help;
    // The `<=` gives an option with an empty help text its line too. After the last piece `start`
    // is one past the size, which ends the loop.
    while (start <= help.size()) {
        std::size_t end = help.find('\n', start);
        if (end == std::string::npos)
            end = help.size();
        // `lines` is empty in the first round only, so the head appears once.
        std::string line = lines.empty() ? head : std::string();
        // A head too long for its column puts the text on the next line.
        if (line.size() + 1 > kHelpIndent) {
            lines += line + "\n";
            line.clear();
        }
        // The line has at most 24 characters here, so this only pads: "  --port N" has 10 and gets
        // 15 blanks. A head of 24 keeps one blank before the text, and one of 25 has gone to its
        // own line above.
        line.resize(kHelpIndent, ' ');
        lines += line + help.substr(start, end - start) + "\n";
        start = end + 1;
    }
    return lines;
}

// Built from the table at each call, so a new row shows up in the help without a change here.
std::string helpText() {
    std::string text = "Usage: camera-sim [options]\n"
                       "A simulated IP camera: answers the firmware and WebUI uploads of the VGA "
                       "and HD\n"
                       "series over HTTP/1.1, and on request the two camera searches.\n"
                       "\n";
    for (const OptionSpec& spec : optionTable())
        text += helpLines(spec);
    text += "\n"
            "Once ready it prints \"camera-sim listening on ADDR:PORT\". SIGTERM or SIGINT end "
            "it.\n";
    return text;
}

} // namespace camsim
