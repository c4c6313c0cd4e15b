#include "cli.h"

#include "bounds.h"
#include "camera_series.h"
#include "outcome.h"
#include "progress.h"
#include "progress_channel.h"
#include "request.h"
#include "upload.h"
#include "uploader_options.h"

#include <cstring>
#include <optional>
#include <sstream>
#include <sys/stat.h>

namespace {

const char* const kHelp[] = {
    "\nKV-webui-tool  Copyright (C) KORVEL. All rights reserved.\n",
    "Options (required):\n",
    "\t-p [port number]: http port of the camera",
    "\t-i [ip address]: local ip address of the camera",
    "        -m [camera type]: camera model type",
    "            VGA: KORVEL VGA series (WebUI update for older protected .zip files)",
    "            HD1: KORVEL HD series (first generation)",
    "\t-f [filepath]: complete filepath to the .zip archive",
    "\t-u [user name]: user name of an camera administrator",
    "\nOptions (optional):\n",
    "\t-P [password]: password of the camera user",
    "\t-S: read the password from the first line of standard input",
    "\t-W: after the upload, wait until the camera has restarted and is back (600 s at most;"
    "\n\t    the environment variable KV_WEBUI_TOOL_WATCH_SECONDS sets another bound)",
    "\t-G: write the upload's progress on standard error, for a program that runs this one\n",
    "Usage example:\n\n./KV-webui-tool -p 80 -i 192.168.1.235 -m HD1 -f "
    "/home/main/Firmware_60_1_1_4.pkg -u admin -P quolen\n",
};

// The help and the refusal of the variable name these bounds in their words.
static_assert(bounds::kWatch == std::chrono::seconds(600) &&
              bounds::kWatchLongest == std::chrono::seconds(3600));

const char* const kCheckHint = "Use -help option for detailed description";
const char* const kStarting = "\nStarting update ...";

// The outcomes of -W that fail, beside the upload results.
constexpr int kCameraNotBack = -100;
constexpr int kCameraNotRestarted = -101;

// What the detail line of a failure names before its reason.
enum class Subject { None, Camera, File };

// Every failed result of a routine or the watch: its outcome (message and exit status) and the
// subject of its detail line. The one place where a result becomes an outcome.
struct Failure {
    int result;
    const outcome::Outcome& outcome;
    Subject subject;
};

const Failure kFailures[] = {
    {kConnectFailed, outcome::kConnectFailed, Subject::Camera},
    {kNoAnswer, outcome::kNoAnswer, Subject::None},
    {kRefused, outcome::kRefused, Subject::Camera},
    {kFileUnreadable, outcome::kFileUnreadable, Subject::File},
    {kFileTooLarge, outcome::kFileTooLarge, Subject::None},
    {kUnauthorized, outcome::kUnauthorized, Subject::Camera},
    {kCameraNotBack, outcome::kNotBack, Subject::None},
    {kCameraNotRestarted, outcome::kNotRestarted, Subject::None},
};

const Failure* failureOf(int result) {
    for (const Failure& failure : kFailures) {
        if (failure.result == result)
            return &failure;
    }
    return nullptr;
}

const char* fileTypeName(unsigned type) {
    switch (type) {
    case S_IFDIR:
        return "a directory";
    case S_IFIFO:
        return "a FIFO";
    case S_IFCHR:
        return "a character device";
    case S_IFBLK:
        return "a block device";
    case S_IFSOCK:
        return "a socket";
    default:
        return nullptr;
    }
}

// The text goes to a terminal: no byte of it may act as a control character. The user's own
// texts keep their UTF-8; the camera's answer is shown as ASCII, and not at any length.
std::string printable(const std::string& text, bool fromCamera = false) {
    constexpr std::size_t kMaxShown = 200;
    std::string out;
    for (unsigned char c : fromCamera ? text.substr(0, kMaxShown) : text) {
        if (c < 0x20 || c == 0x7F || (fromCamera && c > 0x7F)) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return fromCamera && text.size() > kMaxShown ? out + "..." : out;
}

// "60 s", or "0.3 s" for a bound that is no whole number of seconds.
std::string secondsText(std::chrono::milliseconds time) {
    if (time.count() % 1000 == 0)
        return std::to_string(time.count() / 1000) + " s";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(time.count()) / 1000);
    return text;
}

struct Parameters {
    std::string port, ip, model, path, user, pwd;
    bool passwordFromInput = false;
    bool progressLines = false;
    bool watch = false;
    std::chrono::seconds watchBound = watch::kDefaultBound;
};

enum class Scan { Continue, Help };

std::string& parameterIn(Parameters& params, uploader_options::Parameter parameter) {
    using uploader_options::Parameter;
    switch (parameter) {
    case Parameter::Port:
        return params.port;
    case Parameter::Ip:
        return params.ip;
    case Parameter::Model:
        return params.model;
    case Parameter::Path:
        return params.path;
    case Parameter::User:
        return params.user;
    case Parameter::Password:
        break;
    }
    return params.pwd;
}

Scan scanWords(const std::vector<std::string>& words, Parameters& params) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (!uploader_options::isOptionWord(word))
            continue;
        if (word == uploader_options::kPasswordFromInput)
            params.passwordFromInput = true;
        if (word == uploader_options::kProgressLines)
            params.progressLines = true;
        if (word == uploader_options::kWatch)
            params.watch = true;
        const bool hasNext = i + 1 < words.size();
        // Letter by letter, each taking the next word: kept as cameras' users know it; pinned by
        // test CommandLine.ScanAndChecks ("two letters share the next word").
        for (std::size_t k = 1; k < word.size(); ++k) {
            if (word[k] == uploader_options::kHelpLetter)
                return Scan::Help;
            const std::optional<uploader_options::Parameter> parameter =
                uploader_options::parameterOf(word[k]);
            if (parameter && hasNext)
                parameterIn(params, *parameter) = words[i + 1];
        }
    }
    return Scan::Continue;
}

// Reads the port as a stream reads an unsigned number: leading blanks skipped, digits up to
// the first other character.
bool parsePort(const std::string& text, unsigned int* port) {
    std::istringstream stream(text);
    unsigned int value = 0;
    if (!(stream >> value) || value == 0 || value > 65535)
        return false;
    *port = value;
    return true;
}

// A value with one of these would add lines to the request head.
bool hasControlCharacter(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

// The messages of the failed checks, in the order they are made.
std::vector<const char*> failedChecks(Parameters& params, unsigned int* port,
                                      const char* watchBound) {
    std::vector<const char*> failed;
    const series::CameraSeries* camera = series::byModel(params.model);
    const bool isVga = camera == &series::kVga;
    const bool isHd = camera == &series::kHd1;
    if (params.port.empty())
        failed.push_back("\nMissing parameter: port");
    else if (!parsePort(params.port, port))
        failed.push_back("\nWrong parameter: port (1 to 65535)");
    if (params.ip.empty())
        failed.push_back("\nMissing parameter: ip address");
    else if (isHd && hasControlCharacter(params.ip))
        failed.push_back("\nWrong parameter: ip address (no control characters)");
    if (params.model.empty())
        failed.push_back("\nMissing parameter: model type (VGA or HD1)");
    else if (!camera)
        failed.push_back("\nWrong parameter: model type (VGA or HD1)");
    if (params.path.empty())
        failed.push_back("\nMissing parameter: filepath");
    else if (isHd && hasControlCharacter(hd::baseName(params.path)))
        failed.push_back("\nWrong parameter: filepath (no control characters in the file name)");
    if (params.user.empty())
        failed.push_back("\nMissing parameter: user name");
    else if (isVga && hasControlCharacter(params.user))
        failed.push_back("\nWrong parameter: user name (no control characters)");
    if (isVga && hasControlCharacter(params.pwd))
        failed.push_back("\nWrong parameter: password (no control characters)");
    if (params.watch) {
        if (const auto bound = watch::parseBound(watchBound))
            params.watchBound = *bound;
        else
            failed.push_back("\nWrong parameter: KV_WEBUI_TOOL_WATCH_SECONDS (whole seconds, 1 "
                             "to 3600)");
    }
    return failed;
}

std::string readPasswordLine(std::istream* in) {
    std::string line;
    if (in && std::getline(*in, line) && !line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// The detail line after a watch that failed, with what was measured.
std::string watchDetail(const watch::Result& watched, const std::string& ip, unsigned int port) {
    const std::string camera = printable(ip) + ":" + std::to_string(port);
    const std::string seconds = std::to_string(watched.seconds) + " s";
    if (watched.outcome == watch::Outcome::NeverBack)
        return camera + ": not back within " + seconds +
               " of the upload's end; it went away after " + std::to_string(watched.awayAfter) +
               " s; its address may have changed (DHCP), a new search may find it";
    return camera + ": took every connection for " + seconds +
           " after the upload's end; it may not have taken the package";
}

// Watches the camera after a successful upload: its lines, and 0 or a failed watch's result.
int watchAfterUpload(const Parameters& params, unsigned int port, const UploadDetail& detail,
                     const CliEnvironment& env, watch::Result& watched) {
    const auto report = [&](watch::Event event, long long seconds) {
        const bool back = event == watch::Event::Back;
        if (back)
            sayBack(env.out, seconds);
        else
            sayRestarting(env.out);
        if (params.progressLines)
            sayProgress(env.progress,
                        back ? watch::backLine(seconds)
                             : progress_channel::format({progress_channel::Line::Kind::Restarting}),
                        true);
    };
    // Tells a program following -G that the answer is in and the restart is now awaited.
    if (params.progressLines)
        sayProgress(env.progress,
                    progress_channel::format({progress_channel::Line::Kind::Watching}), true);
    watched = env.watch(params.ip, port, detail.requestSent, params.watchBound, report);
    switch (watched.outcome) {
    case watch::Outcome::Back:
        return 0;
    case watch::Outcome::NeverBack:
        return kCameraNotBack;
    case watch::Outcome::NeverAway:
        return kCameraNotRestarted;
    }
    return 0;
}

} // namespace

std::string failureDetail(int result, const std::string& ip, unsigned int port,
                          const std::string& path, const UploadDetail& detail) {
    const Failure* failure = failureOf(result);
    if (!failure || failure->subject == Subject::None)
        return "";
    std::string reason;
    switch (detail.cause) {
    case UploadDetail::Cause::None:
        return "";
    case UploadDetail::Cause::System:
        reason = std::strerror(detail.error);
        break;
    case UploadDetail::Cause::NotAnAddress:
        reason = "not a dotted IPv4 address";
        break;
    case UploadDetail::Cause::NotARegularFile:
        reason = "not a regular file";
        if (const char* type = fileTypeName(detail.fileType))
            reason += std::string(" (") + type + ")";
        break;
    case UploadDetail::Cause::FileEnded:
        reason = "ended before its full size was read";
        break;
    case UploadDetail::Cause::Answer:
        reason = "the camera answered \"" + printable(detail.answer, true) + "\"";
        break;
    case UploadDetail::Cause::AnsweredEarly:
        reason = "the camera answered \"" + printable(detail.answer, true) +
                 "\" before taking the whole package";
        break;
    case UploadDetail::Cause::ConnectTimedOut:
        reason = "the connection timed out after " + secondsText(detail.waited);
        break;
    }
    const std::string subject = failure->subject == Subject::File
                                    ? printable(path)
                                    : printable(ip) + ":" + std::to_string(port);
    return subject + ": " + reason;
}

int runCli(const std::vector<std::string>& args, const CliEnvironment& env) {
    if (args.empty()) {
        say(env.out, "Missing arguments");
        say(env.out, "Use -help option for usage");
        return outcome::kUsage.exitStatus;
    }
    Parameters params;
    if (scanWords(args, params) == Scan::Help) {
        for (const char* line : kHelp)
            say(env.out, line);
        // The help is no upload; it ends as a success does.
        return outcome::kUploaded.exitStatus;
    }
    if (params.passwordFromInput)
        params.pwd = readPasswordLine(env.in);

    unsigned int port = 0;
    const std::vector<const char*> failed = failedChecks(params, &port, env.watchBound);
    for (const char* message : failed) {
        say(env.out, message);
        say(env.out, kCheckHint);
    }
    say(env.out, "");
    if (!failed.empty())
        return outcome::kUsage.exitStatus;

    say(env.out, kStarting);
    const UploadRoutine& routine =
        series::byModel(params.model) == &series::kVga ? env.vga : env.hd;
    UploadDetail detail;
    std::optional<ProgressLines> lines;
    if (params.progressLines)
        lines.emplace(lineWriter(env.progress));
    int result = routine(port, params.ip.c_str(), params.path.c_str(), params.user.c_str(),
                         params.pwd.c_str(), &detail, lines ? &*lines : nullptr);
    watch::Result watched;
    if (result >= 0 && params.watch)
        result = watchAfterUpload(params, port, detail, env, watched);
    if (result >= 0)
        return (params.watch ? outcome::kBack : outcome::kUploaded).exitStatus;
    const Failure* failure = failureOf(result);
    // No routine returns another result; should one, the system keeps its low eight bits.
    if (!failure)
        return result & 0xFF;
    say(env.out, std::string(failure->outcome.message).c_str());
    const std::string line = result == kCameraNotBack || result == kCameraNotRestarted
                                 ? watchDetail(watched, params.ip, port)
                                 : failureDetail(result, params.ip, port, params.path, detail);
    // Standard output stays as it is. With -G standard error is a program's channel, so the line
    // goes there only when it is a terminal.
    std::FILE* reasons = env.terminal           ? env.terminal
                         : params.progressLines ? nullptr
                                                : env.progress;
    if (reasons && !line.empty())
        say(reasons, line.c_str());
    return failure->outcome.exitStatus;
}
