/*
 * Turns the command-line words into one UpdateOptions, or into a result that ends the scan early.
 * scanOptions goes through the words once from left to right: plain words are collected as
 * addresses without a check, and an option is split, given its value and matched in a chain of
 * names. Each value is checked as it is read, while rules that need the whole command line wait
 * until after the loop, because options may come in any order. The first error ends the scan.
 */
#include "options.h"

#include "camera_series.h"
#include "command_line.h"

namespace updatecli {

namespace {

ScanResult failure(const QString& error) {
    return cli::failure<ScanResult>(error);
}

// scanOptions asks this list whether a name takes a value. A new option with a value needs its
// name here as well as a branch in the chain.
const QStringList& optionsWithValue() {
    static const QStringList names{
        QStringLiteral("--cameras"), QStringLiteral("--series"),
        QStringLiteral("--package"), QStringLiteral("--port"),
        QStringLiteral("--user"),    QStringLiteral("--password-file"),
        QStringLiteral("--at-once"), QStringLiteral("--watch-seconds"),
        QStringLiteral("--report"),
    };
    return names;
}

QString seriesWords() {
    return QStringLiteral(".bin (VGA) or .pkg (HD)");
}

} // namespace

ScanResult scanOptions(const QStringList& arguments) {
    ScanResult result;
    // Refers into result, so the final return carries all that was set through it.
    UpdateOptions& o = result.options;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& given = arguments.at(i);
        // A lone "-" counts as a plain word here. After "--" every word does, even one that starts
        // with a dash or a second "--".
        if (optionsEnded || !given.startsWith(QLatin1Char('-')) || given == QLatin1String("-")) {
            o.addresses.append(given);
            continue;
        }
        if (given == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        cli::OptionWord word = cli::splitOption(given);
        // References, not copies: takeValue below gets the address of word, and what it changes
        // there must be seen in the chain.
        const QString& name = word.name;
        const QString& value = word.value;
        // Said before anything else about it, so that the value is never echoed.
        if (name == QLatin1String("--password") || name == QLatin1String("-P")) {
            return failure(QStringLiteral("the password is never taken from the command line: "
                                          "use --password-stdin or --password-file FILE"));
        }
        const bool takesValue = optionsWithValue().contains(name);
        // The index is passed by address because a value may stand in the next word, which the
        // loop must then not read again. An empty text means no error.
        const QString valueError = cli::takeValue(&word, takesValue, arguments, &i);
        if (!valueError.isEmpty())
            return failure(valueError);
        // Must come before the chain, which has no branch for --help or --version and would call
        // them unknown. Returning here also skips the checks after the loop, so no --package is
        // needed.
        if (cli::endsWithText(name, &result))
            return result;

        if (name == QLatin1String("--cameras")) {
            if (value.isEmpty())
                return failure(QStringLiteral("--cameras needs a file name, or - for standard "
                                              "input"));
            o.cameraFiles.append(value);
        } else if (name == QLatin1String("--series")) {
            // Given twice, the later --series replaces the earlier one.
            o.series = series::byName(value.toStdString());
            if (!o.series)
                return failure(QStringLiteral("--series needs vga or hd, not '%1'").arg(value));
        } else if (name == QLatin1String("--package")) {
            const series::CameraSeries* kind = series::byPackagePath(value.toStdString());
            if (!kind)
                return failure(QStringLiteral("--package needs a %1 file, not '%2'")
                                   .arg(seriesWords(), value));
            // Packages are kept by the package type of their series, which allows one for each. A
            // second .bin is refused even when it is the same file again.
            const QString type =
                QString::fromLatin1(kind->packageType.data(), qsizetype(kind->packageType.size()));
            if (o.packages.contains(type))
                return failure(
                    QStringLiteral("--package: two packages for the %1 series ('%2' "
                                   "and '%3'); give one per series")
                        .arg(QString::fromLatin1(kind->name.data(), qsizetype(kind->name.size())),
                             o.packages.value(type), value));
            o.packages.insert(type, value);
        } else if (name == QLatin1String("--port")) {
            const int port = cli::smallNumber(value, 5);
            if (port < 1 || port > 65535)
                return failure(
                    QStringLiteral("--port needs a number from 1 to 65535, not '%1'").arg(value));
            // Stored as text made from the checked number, the same form that CameraEntry::port
            // has.
            o.port = QString::number(port);
        } else if (name == QLatin1String("--user")) {
            // Trimmed for the test only: a name of blanks is refused, but any other is stored just
            // as given.
            if (value.trimmed().isEmpty())
                return failure(QStringLiteral("--user needs a user name"));
            o.user = value;
        } else if (name == QLatin1String("--password-stdin")) {
            // The later of --password-stdin and --password-file decides. The check after the loop
            // therefore looks at the final choice, not at whether --password-stdin was given.
            o.passwordFrom = PasswordFrom::Stdin;
        } else if (name == QLatin1String("--password-file")) {
            if (value.isEmpty())
                return failure(QStringLiteral("--password-file needs a file name"));
            o.passwordFrom = PasswordFrom::File;
            o.passwordFile = value;
        } else if (name == QLatin1String("--at-once")) {
            const int n = cli::smallNumber(value, 5);
            // The message takes its limits from the same constants as the check, so the two cannot
            // differ.
            if (n < kAtOnceMin || n > kAtOnceMax)
                return failure(QStringLiteral("--at-once needs a number from %1 to %2, not '%3'")
                                   .arg(kAtOnceMin)
                                   .arg(kAtOnceMax)
                                   .arg(value));
            o.atOnce = n;
        } else if (name == QLatin1String("--one-first")) {
            o.oneFirst = true;
        } else if (name == QLatin1String("--force")) {
            o.force = true;
        } else if (name == QLatin1String("--watch-seconds")) {
            const int n = cli::smallNumber(value, 5);
            if (n < kWatchMinSeconds || n > kWatchMaxSeconds)
                return failure(
                    QStringLiteral("--watch-seconds needs seconds from %1 to %2, not '%3'")
                        .arg(kWatchMinSeconds)
                        .arg(kWatchMaxSeconds)
                        .arg(value));
            o.watchSeconds = n;
        } else if (name == QLatin1String("--report")) {
            // Refused now, rather than after the updates, when the report would be written.
            if (value.isEmpty())
                return failure(QStringLiteral("--report needs a file name"));
            o.report = value;
        } else if (name == QLatin1String("--json")) {
            o.json = true;
        } else {
            // Quotes the name alone, without the value that came with it.
            return failure(QStringLiteral("unknown option '%1'").arg(name));
        }
    }
    // Both would read standard input: the password's line and the cameras cannot share it.
    if (o.passwordFrom == PasswordFrom::Stdin && o.cameraFiles.contains(QStringLiteral("-")))
        return failure(QStringLiteral("--password-stdin and --cameras - both read standard "
                                      "input; give the password with --password-file"));
    // Checked after the loop so that --package may stand anywhere. Missing addresses are no error
    // here; the usage text gives that case its own exit status, 3.
    if (o.packages.isEmpty())
        return failure(
            QStringLiteral("no --package given: a %1 file is needed").arg(seriesWords()));
    return result;
}

QString usageText() {
    // The limits and defaults are written out by hand here. Whoever changes kAtOnceMin,
    // kAtOnceMax, kWatchMinSeconds or kWatchMaxSeconds must change this text too.
    return QStringLiteral(
        "Usage: ipcamera-update [OPTION]... [ADDRESS[:PORT]]...\n"
        "Send a package to several cameras, a few at a time: each camera's port is checked\n"
        "first, then KV-webui-tool uploads to it and watches its restart.\n"
        "\n"
        "  --cameras FILE         the cameras, one per line: \"ADDRESS[:PORT] [SERIES]\", or the\n"
        "                         lines or --json lines of ipcamera-find; - for standard\n"
        "                         input; may be repeated\n"
        "  --series vga|hd        the series of cameras given without one\n"
        "  --package FILE         the package: .bin for VGA, .pkg for HD; once per series\n"
        "  --port N               the HTTP port of cameras given without one (default 80)\n"
        "  --user NAME            the camera administrator (default admin)\n"
        "  --password-stdin       read the password from the first line of standard input\n"
        "  --password-file FILE   read the password from the first line of FILE\n"
        "  --at-once N            update at most N cameras at a time, 1 to 16 (default 1)\n"
        "  --one-first            update the first camera alone; if it does not come back,\n"
        "                         start no other\n"
        "  --force                send also to the cameras that the journal shows came back\n"
        "                         with this package\n"
        "  --watch-seconds N      wait at most N seconds for a camera to come back, 10 to 3600\n"
        "                         (default 600)\n"
        "  --report FILE          write the CSV report to FILE at the end\n"
        "  --json                 one JSON object per line and change of state\n"
        "  -h, --help             show this help and end\n"
        "  --version              show the version and end\n"
        "\n"
        "Exit status: 0 when every camera is back, 1 when any is not, 2 for a wrong option or\n"
        "input, 3 when no camera was given.\n");
}

QString versionText() {
    // IPCAMERA_VERSION must be a string literal, since it is joined to the text before it at
    // compile time.
    return QStringLiteral("ipcamera-update " IPCAMERA_VERSION);
}

} // namespace updatecli
