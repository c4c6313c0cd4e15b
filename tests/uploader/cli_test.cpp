#include "cli.h"
#include "memory_file.h"
#include "progress.h"
#include "upload.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The arguments one upload routine was called with, kept as owned strings so that they can be
// compared after the command line has returned.
struct Call {
    // "vga" or "hd": the name given to the recorder, so it tells which of the two routines was
    // chosen, not what was typed after -m.
    std::string routine;
    unsigned int port;
    std::string ip, path, user, pwd;
    bool operator==(const Call& o) const {
        return routine == o.routine && port == o.port && ip == o.ip && path == o.path &&
               user == o.user && pwd == o.pwd;
    }
};

// Lets GoogleTest print a readable call when an EXPECT_EQ on an optional Call fails. It has to
// stay in the namespace of Call to be found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& os, const Call& c) {
    return os << c.routine << "(" << c.port << ", " << c.ip << ", " << c.path << ", " << c.user
              << ", " << c.pwd << ")";
}

// Everything a test can observe of one run. An empty call means that no routine was reached, which
// is how the tests prove that a failed check or the help uploads nothing.
struct CliRun {
    std::string out;
    int status;
    std::optional<Call> call;
    bool inputRead;       // something took bytes from standard input
    std::string terminal; // what reached the terminal's standard error
    bool progress;        // the routine got the -G lines
    std::string errors;   // what reached standard error as -G lines
};

// Runs the command line with routines that record their call, hand back `detail` and return
// `result`. onTerminal: standard error is a terminal.
CliRun run(const std::vector<std::string>& args, int result = 0, const std::string& input = "",
           const UploadDetail& detail = {}, bool onTerminal = false) {
    // Three separate streams, so that text written to the wrong one shows up as a difference in a
    // test.
    MemoryFile out;
    MemoryFile terminal;
    MemoryFile errors;
    std::istringstream in(input);
    // The braces zero the plain members: progress stays false and call stays empty if no routine
    // runs.
    CliRun r{};
    // Makes a routine that carries its own name. The inner lambda holds r and detail by reference,
    // which is sound because it is called only while run() is still active; name and result are
    // copied, as name ends with the outer call.
    auto recorder = [&](const char* name) {
        return [&r, &detail, name, result](unsigned int port, const char* ip, const char* path,
                                           const char* user, const char* pwd,
                                           UploadDetail* handedBack, ProgressLines* lines) {
            // Copies the texts at once, since the pointers need not outlive the call. A
            // std::string cannot be made from a null pointer, so a password that was not given has
            // to arrive as an empty string.
            r.call = Call{name, port, ip, path, user, pwd};
            *handedBack = detail;
            // A null pointer is how a routine learns that no progress is wanted, so this records
            // whether -G took effect.
            r.progress = lines != nullptr;
            if (lines) {
                // A package of 7 bytes sent in one piece. With -G the test expects "progress 0 7",
                // "progress 7 7" and "waiting" from these three calls.
                lines->start(7);
                lines->add(7);
                lines->waiting();
            }
            return result;
        };
    };
    // The environment borrows the streams and the input; all of them are locals of run() declared
    // earlier and so outlive it.
    CliEnvironment env;
    env.out = out.file();
    env.in = &in;
    // Null stands for a standard error that is no terminal.
    env.terminal = onTerminal ? terminal.file() : nullptr;
    env.progress = errors.file();
    env.vga = recorder("vga");
    env.hd = recorder("hd");
    r.status = runCli(args, env);
    // The position is still 0 if nothing was read. Reading the line "from input" with its line
    // break moves it to 11, and a read that hits the end of an empty input makes tellg return -1,
    // which differs from 0 as well.
    r.inputRead = in.tellg() != std::streampos(0);
    // text() closes its stream, so these calls must come after runCli, which still writes through
    // the same FILE pointers.
    r.out = out.text();
    r.terminal = terminal.text();
    r.errors = errors.text();
    return r;
}

// A failed system call; error is an errno value such as ENOENT.
UploadDetail systemDetail(int error) {
    UploadDetail d;
    d.cause = UploadDetail::Cause::System;
    d.error = error;
    return d;
}

// A path that is no regular file; type is one of the S_IF constants, or 0 for a kind that has no
// name.
UploadDetail fileTypeDetail(unsigned type) {
    UploadDetail d;
    d.cause = UploadDetail::Cause::NotARegularFile;
    d.fileType = type;
    return d;
}

// A failure explained by the camera's answer, of which line is the status line.
UploadDetail answerDetail(const std::string& line) {
    UploadDetail d;
    d.cause = UploadDetail::Cause::Answer;
    d.answer = line;
    return d;
}

// Carries the answer line like answerDetail, and replaces only the cause, so that the text also
// says the package was not taken whole.
UploadDetail earlyAnswer(const std::string& line) {
    UploadDetail d = answerDetail(line);
    d.cause = UploadDetail::Cause::AnsweredEarly;
    return d;
}

// The wait is given in milliseconds, while the message shows seconds: 60000 becomes "60 s" and 300
// becomes "0.3 s".
UploadDetail connectTimedOut(long milliseconds) {
    UploadDetail d;
    d.cause = UploadDetail::Cause::ConnectTimedOut;
    d.waited = std::chrono::milliseconds(milliseconds);
    return d;
}

// For causes that need no further data, such as NotAnAddress or FileEnded.
UploadDetail causeDetail(UploadDetail::Cause cause) {
    UploadDetail d;
    d.cause = cause;
    return d;
}

// Follows the message of each failed check, so two failures print it twice.
const std::string kHint = "Use -help option for detailed description\n";
const std::string kStart = "\n\nStarting update ...\n";
// The smallest complete command line: it selects the vga routine and leaves the password empty.
// Tests append words to override a value, which works because the later of two equal options wins.
const std::vector<std::string> kValid = {"-p",  "80", "-i",         "127.0.0.1", "-m",
                                         "VGA", "-f", "/tmp/x.bin", "-u",        "admin"};

// Takes args by value, so the shared kValid stays unchanged.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The expected output when checks fail: each message with its line break and the hint, then one
// empty line after the last. The messages bring their own leading line break, and their order is
// the order of the checks.
std::string failed(const std::vector<std::string>& messages) {
    std::string out;
    for (const std::string& m : messages)
        out += m + "\n" + kHint;
    return out + "\n";
}

// One row of the table below. input comes last and has a default, so most rows can leave it out.
struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string expectedOut;
    int expectedStatus;
    // std::nullopt demands that no routine was called at all.
    std::optional<Call> expectedCall;
    std::string input = "";
};

TEST(CommandLine, ScanAndChecks) {
    // The five required options in the order they are checked. The password is not among them, as
    // it may be left out.
    const std::string allMissing =
        failed({"\nMissing parameter: port", "\nMissing parameter: ip address",
                "\nMissing parameter: model type (VGA or HD1)", "\nMissing parameter: filepath",
                "\nMissing parameter: user name"});
    const Call vga{"vga", 80, "127.0.0.1", "/tmp/x.bin", "admin", ""};
    // Some rows pin down unusual scanning. "-pi 80" gives 80 to both letters, so the port is 80
    // and the address is "80". In "-u -p 80" the word "-p" becomes the user and is then scanned
    // itself, taking 80 as the port. In an hd path a line break counts only after the last slash:
    // "/d\n/ab.pkg" passes, "/d\n/a\nb.pkg" does not. From standard input one line is taken
    // without its ending but with its blanks, so "new\r\n" gives "new".
    const std::vector<Case> cases = {
        {"no words", {}, "Missing arguments\nUse -help option for usage\n", 2, std::nullopt},
        {"one stray word", {"x"}, allMissing, 2, std::nullopt},
        {"lone dash and empty word", {"-", ""}, allMissing, 2, std::nullopt},
        {"unknown letter passes over its value", {"-x", "80"}, allMissing, 2, std::nullopt},
        {"valid vga", kValid, kStart, 0, vga},
        {"valid hd",
         {"-p", "8080", "-i", "127.0.0.1", "-m", "HD1", "-f", "a.pkg", "-u", "u", "-P", "p w"},
         kStart,
         0,
         Call{"hd", 8080, "127.0.0.1", "a.pkg", "u", "p w"}},
        {"later value wins", with(kValid, {"-u", "root"}), kStart, 0,
         Call{"vga", 80, "127.0.0.1", "/tmp/x.bin", "root", ""}},
        {"two letters share the next word",
         {"-pi", "80", "-m", "VGA", "-f", "f", "-u", "u"},
         kStart,
         0,
         Call{"vga", 80, "80", "f", "u", ""}},
        {"a value is scanned as an option too",
         {"-i", "127.0.0.1", "-m", "VGA", "-f", "f", "-u", "-p", "80"},
         kStart,
         0,
         Call{"vga", 80, "127.0.0.1", "f", "-p", ""}},
        {"option as last word leaves it empty",
         {"-p", "80", "-i", "h", "-m", "VGA", "-f", "f", "-u"},
         failed({"\nMissing parameter: user name"}),
         2,
         std::nullopt},
        {"lower-case model",
         {"-p", "80", "-i", "h", "-m", "vga", "-f", "f", "-u", "u"},
         failed({"\nWrong parameter: model type (VGA or HD1)"}),
         2,
         std::nullopt},
        {"port with trailing text", with(kValid, {"-p", " 80abc"}), kStart, 0, vga},
        {"port not a number", with(kValid, {"-p", "abc"}),
         failed({"\nWrong parameter: port (1 to 65535)"}), 2, std::nullopt},
        {"port zero", with(kValid, {"-p", "0"}), failed({"\nWrong parameter: port (1 to 65535)"}),
         2, std::nullopt},
        {"port too large", with(kValid, {"-p", "65536"}),
         failed({"\nWrong parameter: port (1 to 65535)"}), 2, std::nullopt},
        {"port negative", with(kValid, {"-p", "-1"}),
         failed({"\nWrong parameter: port (1 to 65535)"}), 2, std::nullopt},
        {"highest port", with(kValid, {"-p", "65535"}), kStart, 0,
         Call{"vga", 65535, "127.0.0.1", "/tmp/x.bin", "admin", ""}},
        {"all checks are made after a failure",
         {"-m", "X", "-u", "u"},
         failed({"\nMissing parameter: port", "\nMissing parameter: ip address",
                 "\nWrong parameter: model type (VGA or HD1)", "\nMissing parameter: filepath"}),
         2,
         std::nullopt},
        {"vga user with a line break", with(kValid, {"-u", "admin\r\nX-Evil: 1"}),
         failed({"\nWrong parameter: user name (no control characters)"}), 2, std::nullopt},
        {"vga password with a tab", with(kValid, {"-P", "a\tb"}),
         failed({"\nWrong parameter: password (no control characters)"}), 2, std::nullopt},
        {"vga password with DEL", with(kValid, {"-P", "a\x7f"}),
         failed({"\nWrong parameter: password (no control characters)"}), 2, std::nullopt},
        {"hd file name with a line break",
         {"-p", "80", "-i", "127.0.0.1", "-m", "HD1", "-f", "/d\n/a\nb.pkg", "-u", "u"},
         failed({"\nWrong parameter: filepath (no control characters in the file name)"}),
         2,
         std::nullopt},
        {"hd line break in a directory is harmless",
         {"-p", "80", "-i", "127.0.0.1", "-m", "HD1", "-f", "/d\n/ab.pkg", "-u", "u"},
         kStart,
         0,
         Call{"hd", 80, "127.0.0.1", "/d\n/ab.pkg", "u", ""}},
        {"hd ip with a line break",
         {"-p", "80", "-i", "127.0.0.1\r\nX: y", "-m", "HD1", "-f", "a.pkg", "-u", "u"},
         failed({"\nWrong parameter: ip address (no control characters)"}),
         2,
         std::nullopt},
        {"hd account is encoded, so control characters pass",
         {"-p", "80", "-i", "127.0.0.1", "-m", "HD1", "-f", "a.pkg", "-u", "u\n", "-P", "p\r"},
         kStart,
         0,
         Call{"hd", 80, "127.0.0.1", "a.pkg", "u\n", "p\r"}},
        {"password from standard input", with(kValid, {"-S"}), kStart, 0,
         Call{"vga", 80, "127.0.0.1", "/tmp/x.bin", "admin", " s3 cret "}, " s3 cret \nnext\n"},
        {"standard input replaces -P", with(kValid, {"-P", "old", "-S"}), kStart, 0,
         Call{"vga", 80, "127.0.0.1", "/tmp/x.bin", "admin", "new"}, "new\r\n"},
        {"empty standard input", with(kValid, {"-S"}), kStart, 0, vga, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The routine reports success here, so a status of 2 can only come from the command line's
        // own checks.
        const CliRun r = run(c.args, 0, c.input);
        EXPECT_EQ(r.out, c.expectedOut);
        EXPECT_EQ(r.status, c.expectedStatus);
        EXPECT_EQ(r.call, c.expectedCall);
    }
}

TEST(CommandLine, StandardInputOnlyForTheWordDashS) {
    // Other letters of an option word are ignored, "-S" counts only as a word of its own; a value
    // is still scanned as an option word in its own turn.
    struct Row {
        const char* name;
        // Words appended to kValid.
        std::vector<std::string> more;
        std::string user, pwd;
        bool inputRead;
    };
    // "-P -S" shows both uses of one word: it is first taken as the password, then scanned as a
    // switch, and the line from standard input replaces it. "-Secret" also gets its own turn, but
    // is not the whole word "-S", so nothing is read.
    const std::vector<Row> rows = {
        {"value beginning with -S", {"-P", "-Secret"}, "admin", "-Secret", false},
        {"S after P in one word", {"-PS", "x"}, "admin", "x", false},
        {"S before P in one word", {"-SP", "x"}, "admin", "x", false},
        {"lower-case s", {"-s"}, "admin", "", false},
        {"-S as the user, last option", {"-u", "-S"}, "-S", "from input", true},
        {"-S as the password", {"-P", "-S"}, "admin", "from input", true},
        {"-S alone", {"-S"}, "admin", "from input", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Input is on offer in each row, so a read that should not happen is noticed.
        const CliRun r = run(with(kValid, row.more), 0, "from input\n");
        EXPECT_EQ(r.status, 0) << r.out;
        // The extra parentheses keep the preprocessor from splitting the braces at their commas
        // into several macro arguments.
        EXPECT_EQ(r.call, (Call{"vga", 80, "127.0.0.1", "/tmp/x.bin", row.user, row.pwd}));
        // Checked apart from the password, because input could be consumed and then dropped
        // without changing the call.
        EXPECT_EQ(r.inputRead, row.inputRead);
    }
}

TEST(CommandLine, ProgressLinesOnlyForTheWordDashG) {
    // The rule of "-S": only the whole word counts, and a value is scanned in its own turn.
    struct Row {
        const char* name;
        std::vector<std::string> before, after; // words around the valid options
        std::string user, pwd;
        bool progress;
    };
    // The switch must work before and after the other options. In "-uG root" the letter u still
    // takes its value, while the G beside it has no effect.
    const std::vector<Row> rows = {
        {"none", {}, {}, "admin", "", false},
        {"-G alone", {}, {"-G"}, "admin", "", true},
        {"-G before the options", {"-G"}, {}, "admin", "", true},
        {"-uG is no switch", {}, {"-uG", "root"}, "root", "", false},
        {"-Gu is no switch", {}, {"-Gu", "root"}, "root", "", false},
        {"-G as the password", {}, {"-P", "-G"}, "admin", "-G", true},
        {"-G as the user, last word", {}, {"-u", "-G"}, "-G", "", true},
        {"value beginning with -G", {}, {"-P", "-Gold"}, "admin", "-Gold", false},
        {"lower-case g", {}, {"-g"}, "admin", "", false},
        {"two dashes", {}, {"--G"}, "admin", "", false},
        {"with -S", {}, {"-S", "-G"}, "admin", "from input", true},
    };
    // The reference without -G; each row's standard output and status must equal it.
    const CliRun plain = run(kValid, 0, "from input\n");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CliRun r = run(with(with(row.before, kValid), row.after), 0, "from input\n");
        EXPECT_EQ(r.call, (Call{"vga", 80, "127.0.0.1", "/tmp/x.bin", row.user, row.pwd}));
        EXPECT_EQ(r.progress, row.progress);
        // The text that the recorder's three progress calls produce, or nothing when the routine
        // got no lines.
        EXPECT_EQ(r.errors, row.progress ? "progress 0 7\nprogress 7 7\nwaiting\n" : "");
        // Standard output and the exit status stay exactly as they are.
        EXPECT_EQ(r.out, plain.out);
        EXPECT_EQ(r.status, plain.status);
    }
    // A failure's message and status do not change either.
    const CliRun failedPlain = run(kValid, kUnauthorized);
    // The same failing result with and without -G.
    const CliRun failedLines = run(with(kValid, {"-G"}), kUnauthorized);
    EXPECT_EQ(failedLines.out, failedPlain.out);
    EXPECT_EQ(failedLines.status, failedPlain.status);
}

TEST(CommandLine, HelpStopsTheScan) {
    // Help has to win wherever it stands: after a complete command line, before an option that
    // lacks its value, and behind an unknown letter in the same word.
    const std::vector<std::vector<std::string>> helpRuns = {
        {"-h"}, {"-help"}, {"--help"}, with(kValid, {"-h"}), {"-h", "-p"}, {"-xh"}};
    const CliRun reference = run({"-h"});
    EXPECT_EQ(reference.status, 0);
    // Searching backwards from position 0 can match only at 0, so this asks whether the text
    // begins with a line break.
    EXPECT_EQ(reference.out.rfind("\n", 0), 0u);
    // Compares a run of neighbouring lines, so their order and the blank line before the example
    // count too.
    EXPECT_NE(reference.out.find("\t-P [password]: password of the camera user\n"
                                 "\t-S: read the password from the first line of standard "
                                 "input\n"
                                 "\t-W: after the upload, wait until the camera has restarted "
                                 "and is back (600 s at most;\n"
                                 "\t    the environment variable KV_WEBUI_TOOL_WATCH_SECONDS sets "
                                 "another bound)\n"
                                 "\t-G: write the upload's progress on standard error, for a "
                                 "program that runs this one\n\n"
                                 "Usage example:\n\n"),
              std::string::npos);
    EXPECT_NE(reference.out.find("        -m [camera type]: camera model type\n"
                                 "            VGA: KORVEL VGA series (WebUI update for older "
                                 "protected .zip files)\n"),
              std::string::npos);
    for (const auto& args : helpRuns) {
        // The trace shows just the first word, so the row built from kValid appears as "-p".
        SCOPED_TRACE(args.front());
        const CliRun r = run(args);
        EXPECT_EQ(r.out, reference.out);
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(r.call.has_value());
    }
}

TEST(CommandLine, LettersBeforeHelpAreTakenFirst) {
    // -ph 80 sets the port and then prints the help; nothing is uploaded.
    const CliRun r = run({"-ph", "80"});
    // Had the checks run, the missing address, model, path and user would have given status 2.
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.call.has_value());
    EXPECT_NE(r.out.find("Options (required):"), std::string::npos);
}

// A result is not passed on as the status: 255 from a routine is a success and gives 0, while
// kConnectFailed is what gives 255.
TEST(CommandLine, ResultsBecomeMessagesAndExitStatus) {
    struct Outcome {
        int result;
        std::string message;
        int status;
    } outcomes[] = {
        {0, "", 0},
        {1024, "", 0},
        {255, "", 0},
        {kConnectFailed, "\nERROR: Cant connect to Host\n\n", 255},
        {kNoAnswer, "\nERROR: No answer from the camera\n\n", 254},
        {kRefused, "\nERROR: The camera refused the package\n\n", 253},
        {kFileUnreadable, "\nERROR: Cant open file\n\n", 251},
        {kFileTooLarge, "\nERROR: File too large\n\n", 250},
        {kUnauthorized, "\nERROR: Wrong username or password\n\n", 246},
    };
    for (const Outcome& o : outcomes) {
        SCOPED_TRACE(o.result);
        const CliRun r = run(kValid, o.result);
        // The start line is expected before a failure message too, since the checks have passed by
        // the time a routine fails.
        EXPECT_EQ(r.out, kStart + o.message);
        EXPECT_EQ(r.status, o.status);
    }
}

TEST(CommandLine, FailureDetailNamesWhatFailed) {
    using Cause = UploadDetail::Cause;
    struct Row {
        const char* name;
        int result;
        UploadDetail detail;
        std::string expected;
    };
    const std::string path = "/home/me/fw.pkg";
    // File failures begin with the path, connection and answer failures with address and port. An
    // answer is cut after 200 characters: "HTTP/1.1 500 " has 13, so 187 of the 300 x remain
    // before the dots. The last rows carry a cause and still expect no text, because the result
    // decides whether there is a detail.
    const std::vector<Row> rows = {
        {"missing file", kFileUnreadable, systemDetail(ENOENT),
         "/home/me/fw.pkg: No such file or directory"},
        {"unreadable file", kFileUnreadable, systemDetail(EACCES),
         "/home/me/fw.pkg: Permission denied"},
        {"directory", kFileUnreadable, fileTypeDetail(S_IFDIR),
         "/home/me/fw.pkg: not a regular file (a directory)"},
        {"fifo", kFileUnreadable, fileTypeDetail(S_IFIFO),
         "/home/me/fw.pkg: not a regular file (a FIFO)"},
        {"character device", kFileUnreadable, fileTypeDetail(S_IFCHR),
         "/home/me/fw.pkg: not a regular file (a character device)"},
        {"unknown file type", kFileUnreadable, fileTypeDetail(0),
         "/home/me/fw.pkg: not a regular file"},
        {"file shrank while sent", kFileUnreadable, causeDetail(Cause::FileEnded),
         "/home/me/fw.pkg: ended before its full size was read"},
        {"refused connection", kConnectFailed, systemDetail(ECONNREFUSED),
         "198.18.0.2:8080: Connection refused"},
        {"reset while sending", kConnectFailed, systemDetail(ECONNRESET),
         "198.18.0.2:8080: Connection reset by peer"},
        {"no address", kConnectFailed, causeDetail(Cause::NotAnAddress),
         "198.18.0.2:8080: not a dotted IPv4 address"},
        {"refusal", kRefused, answerDetail("HTTP/1.1 413 Request Entity Too Large"),
         "198.18.0.2:8080: the camera answered \"HTTP/1.1 413 Request Entity Too Large\""},
        {"wrong account", kUnauthorized, answerDetail("HTTP/1.1 401 Unauthorized"),
         "198.18.0.2:8080: the camera answered \"HTTP/1.1 401 Unauthorized\""},
        {"control bytes of the camera are shown, not obeyed", kRefused,
         answerDetail("HTTP/1.1 500 \x1b[2J\xff"),
         "198.18.0.2:8080: the camera answered \"HTTP/1.1 500 \\x1B[2J\\xFF\""},
        {"a long answer is cut", kRefused, answerDetail("HTTP/1.1 500 " + std::string(300, 'x')),
         "198.18.0.2:8080: the camera answered \"HTTP/1.1 500 " + std::string(187, 'x') + "...\""},
        {"answered before taking the whole package", kConnectFailed, earlyAnswer("HTTP/1.1 200 OK"),
         "198.18.0.2:8080: the camera answered \"HTTP/1.1 200 OK\" before taking the whole "
         "package"},
        {"connect timed out", kConnectFailed, connectTimedOut(60000),
         "198.18.0.2:8080: the connection timed out after 60 s"},
        {"connect timed out, a bound of part of a second", kConnectFailed, connectTimedOut(300),
         "198.18.0.2:8080: the connection timed out after 0.3 s"},
        {"no cause known", kConnectFailed, UploadDetail{}, ""},
        {"no answer has no detail", kNoAnswer, systemDetail(ETIMEDOUT), ""},
        {"too large has no detail", kFileTooLarge, systemDetail(EFBIG), ""},
        {"success has no detail", 0, systemDetail(ENOENT), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(failureDetail(row.result, "198.18.0.2", 8080, path, row.detail), row.expected);
    }
    // The user's own texts keep their UTF-8 and their length; control characters are shown.
    EXPECT_EQ(failureDetail(kFileUnreadable, "", 80, "/home/me/\xc3\x9c" + std::string(300, 'n'),
                            systemDetail(ENOENT)),
              "/home/me/\xc3\x9c" + std::string(300, 'n') + ": No such file or directory");
    // The address is empty, which does not matter, as a file failure names only the path.
    EXPECT_EQ(failureDetail(kFileUnreadable, "", 80, "/tmp/a\nb\x1b", systemDetail(ENOENT)),
              "/tmp/a\\x0Ab\\x1B: No such file or directory");
    // DEL, 0x7F, is shown as an escape although it lies above the printable ASCII characters.
    EXPECT_EQ(failureDetail(kConnectFailed, "cam\x7f", 80, "", causeDetail(Cause::NotAnAddress)),
              "cam\\x7F:80: not a dotted IPv4 address");
}

// The detail line reaches standard error on a terminal, and also in a log or a pipe unless -G
// has standard error carry a program's lines.
TEST(CommandLine, DetailLineOnStandardError) {
    struct Row {
        const char* name;
        int result;
        UploadDetail detail;
        std::string line; // the detail line with its line feed; empty: none
    };
    const std::vector<Row> rows = {
        {"missing file", kFileUnreadable, systemDetail(ENOENT),
         "/tmp/x.bin: No such file or directory\n"},
        {"refused connection", kConnectFailed, systemDetail(ECONNREFUSED),
         "127.0.0.1:80: Connection refused\n"},
        {"refusal", kRefused, answerDetail("HTTP/1.1 500 Internal Server Error"),
         "127.0.0.1:80: the camera answered \"HTTP/1.1 500 Internal Server Error\"\n"},
        {"success", 0, UploadDetail{}, ""},
        {"failure without detail", kNoAnswer, UploadDetail{}, ""},
    };
    const std::string lines = "progress 0 7\nprogress 7 7\nwaiting\n";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CliRun piped = run(kValid, row.result, "", row.detail, false);
        const CliRun tty = run(kValid, row.result, "", row.detail, true);
        const CliRun pipedG = run(with(kValid, {"-G"}), row.result, "", row.detail, false);
        const CliRun ttyG = run(with(kValid, {"-G"}), row.result, "", row.detail, true);
        EXPECT_EQ(piped.errors, row.line);
        EXPECT_EQ(piped.terminal, "");
        EXPECT_EQ(tty.terminal, row.line);
        EXPECT_EQ(tty.errors, "") << "the line is written once";
        EXPECT_EQ(pipedG.errors, lines) << "no line among a program's lines";
        EXPECT_EQ(ttyG.terminal, row.line);
        EXPECT_EQ(ttyG.errors, lines);
        // Standard output and the exit status stay the same every way.
        for (const CliRun* other : {&tty, &pipedG, &ttyG}) {
            EXPECT_EQ(other->out, piped.out);
            EXPECT_EQ(other->status, piped.status);
        }
    }
    // A failed check never reaches a routine, so it has no detail line.
    const CliRun checked = run({"-p", "80"}, kConnectFailed, "", systemDetail(ECONNREFUSED), true);
    EXPECT_EQ(checked.terminal, "");
    EXPECT_EQ(run({"-p", "80"}, kConnectFailed, "", systemDetail(ECONNREFUSED)).errors, "");
}

} // namespace
