#include "options.h"

#include <arpa/inet.h>

#include <limits>

namespace camsim {

namespace {

bool parseNumber(const std::string& text, std::uint64_t max, std::uint64_t* out) {
    if (text.empty() || text.size() > 19)
        return false;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > max)
        return false;
    *out = value;
    return true;
}

bool takesValue(const std::string& name) {
    static const char* const names[] = {
        "--listen",     "--port",         "--series",    "--user",          "--password",
        "--store",      "--fault",        "--delay",     "--requests",      "--answer-after",
        "--ready-file", "--search-delay", "--read-rate", "--restart-after", "--down"};
    for (const char* n : names) {
        if (name == n)
            return true;
    }
    return false;
}

} // namespace

OptionsParse parseOptions(const std::vector<std::string>& args) {
    OptionsParse result;
    SimOptions& o = result.options;
    auto failWith = [&](std::string message) {
        result.ok = false;
        result.error = std::move(message);
        return result;
    };

    bool downGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        const std::size_t eq = name.find('=');
        if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        if (takesValue(name)) {
            if (!hasValue) {
                if (i + 1 >= args.size())
                    return failWith("option " + name + " needs a value");
                value = args[++i];
            }
        } else if (hasValue) {
            return failWith("option " + name + " takes no value");
        }

        std::uint64_t number = 0;
        if (name == "--help" || name == "-h") {
            o.help = true;
            result.ok = true;
            return result;
        } else if (name == "--listen") {
            in_addr address{};
            if (inet_pton(AF_INET, value.c_str(), &address) != 1)
                return failWith("--listen needs a dotted IPv4 address, not '" + value + "'");
            o.listen = value;
        } else if (name == "--port") {
            if (!parseNumber(value, 65535, &number))
                return failWith("--port needs a number from 0 to 65535, not '" + value + "'");
            o.port = static_cast<std::uint16_t>(number);
        } else if (name == "--series") {
            if (value == "vga") {
                o.vga = true;
                o.hd = false;
            } else if (value == "hd") {
                o.vga = false;
                o.hd = true;
            } else if (value == "both") {
                o.vga = o.hd = true;
            } else {
                return failWith("--series needs vga, hd or both, not '" + value + "'");
            }
        } else if (name == "--user") {
            o.user = value;
        } else if (name == "--password") {
            o.password = value;
        } else if (name == "--store") {
            if (value.empty())
                return failWith("--store needs a folder");
            o.storeDir = value;
        } else if (name == "--raw") {
            o.raw = true;
        } else if (name == "--discard") {
            o.discard = true;
        } else if (name == "--fault") {
            if (value == "none")
                o.fault = Fault::None;
            else if (value == "close")
                o.fault = Fault::Close;
            else if (value == "reset")
                o.fault = Fault::Reset;
            else if (value == "silent")
                o.fault = Fault::Silent;
            else if (value == "slow")
                o.fault = Fault::Slow;
            else if (value == "500")
                o.fault = Fault::Error500;
            else
                return failWith("--fault needs none, close, reset, silent, slow or 500, not '" +
                                value + "'");
        } else if (name == "--delay") {
            // Ten minutes is longer than any client here waits.
            if (!parseNumber(value, 600000, &number))
                return failWith("--delay needs milliseconds from 0 to 600000, not '" + value + "'");
            o.delayMs = static_cast<unsigned>(number);
        } else if (name == "--answer-after") {
            if (!parseNumber(value, std::numeric_limits<std::uint64_t>::max(), &number) ||
                number == 0)
                return failWith("--answer-after needs a number of bytes of 1 or more, not '" +
                                value + "'");
            o.answerAfter = number;
        } else if (name == "--read-rate") {
            // A GiB a second is faster than loopback needs to be throttled.
            if (!parseNumber(value, 1024 * 1024, &number) || number == 0)
                return failWith("--read-rate needs KiB per second from 1 to 1048576, not '" +
                                value + "'");
            o.readRateKiB = number;
        } else if (name == "--restart-after") {
            // An hour is longer than any watch waits.
            if (!parseNumber(value, 3600, &number))
                return failWith("--restart-after needs seconds from 0 to 3600, not '" + value +
                                "'");
            o.restartAfterS = static_cast<unsigned>(number);
        } else if (name == "--down") {
            if (value == "never") {
                o.downNever = true;
            } else if (parseNumber(value, 3600, &number)) {
                o.downNever = false;
                o.downS = static_cast<unsigned>(number);
            } else {
                return failWith("--down needs seconds from 0 to 3600 or never, not '" + value +
                                "'");
            }
            downGiven = true;
        } else if (name == "--requests") {
            if (!parseNumber(value, std::numeric_limits<std::uint32_t>::max(), &number) ||
                number == 0)
                return failWith("--requests needs a number of 1 or more, not '" + value + "'");
            o.requests = number;
        } else if (name == "--ready-file") {
            if (value.empty())
                return failWith("--ready-file needs a file name");
            o.readyFile = value;
        } else if (name == "--search") {
            o.search = true;
        } else if (name == "--answer-twice") {
            o.answerTwice = true;
        } else if (name == "--zero-datagram") {
            o.zeroDatagram = true;
        } else if (name == "--oversized-datagram") {
            o.oversizedDatagram = true;
        } else if (name == "--search-delay") {
            // Below the searching side's wait period of half a second.
            if (!parseNumber(value, 400, &number))
                return failWith("--search-delay needs milliseconds from 0 to 400, not '" + value +
                                "'");
            o.searchDelayMs = static_cast<unsigned>(number);
        } else {
            return failWith("unknown option '" + args[i] + "'");
        }
    }
    if (downGiven != o.restartAfterS.has_value())
        return failWith("--restart-after and --down go together");
    if (o.raw && o.storeDir.empty())
        return failWith("--raw needs --store");
    if (o.discard && o.storeDir.empty())
        return failWith("--discard needs --store");
    if (o.answerAfter != 0 && o.fault != Fault::None && o.fault != Fault::Error500)
        return failWith("--answer-after goes with --fault none or 500 only");
    result.ok = true;
    return result;
}

std::string helpText() {
    return "Usage: camera-sim [options]\n"
           "A simulated IP camera: answers the firmware and WebUI uploads of the VGA and HD\n"
           "series over HTTP/1.1, and on request the two camera searches.\n"
           "\n"
           "  --listen ADDR          IPv4 address to bind (default 127.0.0.1)\n"
           "  --port N               TCP port; 0 picks a free one (default 0)\n"
           "  --series vga|hd|both   endpoints served and searches answered (default both)\n"
           "  --user NAME            the account it accepts (default admin)\n"
           "  --password TEXT        the account's password (default empty)\n"
           "  --store DIR            store the package of request N as DIR/package-N and log\n"
           "                         one line per request to DIR/log\n"
           "  --raw                  with --store: also store the raw request as DIR/request-N\n"
           "  --discard              with --store: log only, keep no package\n"
           "  --fault MODE           none|close|reset|silent|slow|500 (default none)\n"
           "                           close   read the request, close without answering\n"
           "                           reset   reset the connection in the middle of the body\n"
           "                           silent  read the request, never answer\n"
           "                           slow    answer --delay ms later\n"
           "                           500     answer 500 Internal Server Error\n"
           "  --delay MS             answer delay of --fault slow (default 1000)\n"
           "  --answer-after N       answer once N bytes of the body are in (also a wrong HD\n"
           "                         account), then close with the rest unread, so that the\n"
           "                         client's next send fails (default: after the body)\n"
           "  --read-rate KIB        read the body at KIB KiB per second (default: as it comes)\n"
           "  --restart-after S      after an upload answered 200, keep listening S seconds,\n"
           "                         then restart: refuse connects for the --down time\n"
           "  --down S|never         with --restart-after: seconds the camera stays away, then\n"
           "                         it listens again on the same port; never: it stays away\n"
           "  --requests N           exit 0 after N requests (default: until SIGTERM); with a\n"
           "                         restart under way, once the camera is back\n"
           "  --ready-file FILE      write the TCP port to FILE once every socket is bound\n"
           "  --search               also answer the camera searches on the --listen address\n"
           "  --answer-twice         search: send every answer twice\n"
           "  --zero-datagram        search: send a zero-length datagram after the answer\n"
           "  --oversized-datagram   search: answer with a datagram longer than 1024 bytes\n"
           "  --search-delay MS      search: answer MS milliseconds after the request\n"
           "  --help                 show this help\n"
           "\n"
           "Once ready it prints \"camera-sim listening on ADDR:PORT\". SIGTERM or SIGINT end "
           "it.\n";
}

} // namespace camsim
