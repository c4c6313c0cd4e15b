/*
 * Turns the argument words into one ScanResult in a single pass from left to right. Each accepted
 * option is written straight into the result, and the scan returns at the first error or at a word
 * that asks for text. Repeating an option is allowed: the later --series or --wait replaces the
 * earlier one, while --interface collects names. The bound on an exchange is derived from the wait
 * separately, when the search is planned.
 */
#include "options.h"

#include "command_line.h"

#include <algorithm>

namespace find {

namespace {

// Only the message is handed on, so options accepted before the error do not reach the caller.
ScanResult failure(const QString& error) {
    return cli::failure<ScanResult>(error);
}

} // namespace

ScanResult scanOptions(const QStringList& arguments) {
    ScanResult result;
    FindOptions& o = result.options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        cli::OptionWord word = cli::splitOption(arguments.at(i));
        const QString& name = word.name;
        const QString& value = word.value;
        const bool takesValue = name == QLatin1String("--series") ||
                                name == QLatin1String("--wait") ||
                                name == QLatin1String("--interface");
        // The index goes in by address because a value may be the following word, which the loop
        // must then skip. The references above look into word, so they show the value that is
        // filled in here.
        const QString valueError = cli::takeValue(&word, takesValue, arguments, &i);
        if (!valueError.isEmpty())
            return failure(valueError);
        // Asked before the chain below, which does not know the help and version words and would
        // refuse them as unknown options.
        if (cli::endsWithText(name, &result))
            return result;

        if (name == QLatin1String("--series")) {
            // Each branch writes both flags, so nothing of an earlier --series remains: "--series
            // vga --series both" searches for both again. No branch clears both, so at least one
            // series is always searched.
            if (value == QLatin1String("vga")) {
                o.vga = true;
                o.hd = false;
            } else if (value == QLatin1String("hd")) {
                o.vga = false;
                o.hd = true;
            } else if (value == QLatin1String("both")) {
                o.vga = o.hd = true;
            } else {
                return failure(
                    QStringLiteral("--series needs vga, hd or both, not '%1'").arg(value));
            }
        } else if (name == QLatin1String("--wait")) {
            const int ms = cli::smallNumber(value, 4);
            // Both ends are included: 100 and 5000 pass, 99 and 5001 are refused. The user's text
            // is inserted last, since a later arg() would replace a "%1" inside it.
            if (ms < kWaitMinMs || ms > kWaitMaxMs)
                return failure(QStringLiteral("--wait needs milliseconds from %1 to %2, not '%3'")
                                   .arg(kWaitMinMs)
                                   .arg(kWaitMaxMs)
                                   .arg(value));
            o.waitMs = ms;
        } else if (name == QLatin1String("--interface")) {
            // Linux interface names hold no blank and no "/", and are never empty.
            if (value.isEmpty() || value.contains(QLatin1Char('/')) ||
                std::any_of(value.cbegin(), value.cend(), [](QChar c) { return c.isSpace(); }))
                return failure(
                    QStringLiteral("--interface needs an interface name, not '%1'").arg(value));
            // Names keep the order of their first mention: eth0, eth1, eth0 gives eth0, eth1.
            // Whether such an interface exists is checked by runFind, not here.
            if (!o.interfaces.contains(value))
                o.interfaces.append(value);
        } else if (name == QLatin1String("--no-names")) {
            o.names = false;
        } else if (name == QLatin1String("--json")) {
            o.json = true;
        } else if (name.startsWith(QLatin1Char('-'))) {
            return failure(QStringLiteral("unknown option '%1'").arg(name));
        } else {
            return failure(QStringLiteral("unexpected argument '%1'").arg(name));
        }
    }
    // Without arguments this is a search with the defaults: both series, a wait of 500 ms, all
    // interfaces, names looked up.
    return result;
}

// The limits, the default wait and the exit statuses are written out as plain text here, so a
// change to the constants or to ExitStatus must be repeated in it.
QString usageText() {
    return QStringLiteral(
        "Usage: ipcamera-find [OPTION]...\n"
        "Search the local networks for cameras of the VGA series (UDP broadcast to port 10000)\n"
        "and the HD series (UDP multicast to 239.255.250.150, port 8002), and list each camera\n"
        "that answered: address, series, host name or \"-\", and the interface it answered on.\n"
        "\n"
        "  --series vga|hd|both   which cameras to search for (default both)\n"
        "  --wait MS              end MS milliseconds after the last answer, 100 to 5000\n"
        "                         (default 500)\n"
        "  --interface NAME       ask only through this interface; may be repeated (default\n"
        "                         every interface that is up and not loop-back)\n"
        "  --no-names             look up no host names\n"
        "  --json                 one JSON object per camera and line, with the keys\n"
        "                         address, series, hostname, interface and mac\n"
        "  -h, --help             show this help and end\n"
        "  --version              show the version and end\n"
        "\n"
        "Exit status: 0 when a camera answered, 1 when none did, 2 for a wrong option,\n"
        "3 when no request could be sent, 4 when answers were lost twice for a full\n"
        "receive buffer, 5 when the output could not be written.\n");
}

// The macro must expand to a string literal, because it is joined to the text before it at compile
// time.
QString versionText() {
    return QStringLiteral("ipcamera-find " IPCAMERA_VERSION);
}

// Up to a wait of 1500 ms the three seconds win: 500 gives 3000, while 5000 gives 10000. The LL
// suffixes give std::max two arguments of one type.
long long exchangeLimitMs(int waitMs) {
    return std::max(3000LL, 2LL * waitMs);
}

} // namespace find
