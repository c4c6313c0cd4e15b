// KV-webui-tool against camera-sim on 127.0.0.1: what the user reads, the exit status, the
// bytes the camera received and the package it stored, one table row per case.
#include "process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Filled in by main() after InitGoogleTest(), which has by then already expanded the parameter
// rows. cases() must therefore not read it or gCameraSim, as both are still empty there; the test
// bodies may. An empty value stops a test at its first assertion.
std::string gUploader;
std::string gCameraSim;

constexpr const char* kUser = "admin";
constexpr const char* kPassword = "secret";

// This must stay above kSuccess and the constants built by failure(): strings in one file are
// initialised from top to bottom, and these copy it during their own initialisation.
const std::string kStarting = "\n\nStarting update ...\n";
const std::string kSuccess = kStarting +
                             "\nFile transfer successfully, please wait until the camera is "
                             "restarting!\n" +
                             "\nThis may take several minutes ...\n\n";
// The message brings its own line ends, and one more follows. kCantOpen thus reads "\n\nStarting
// update ...\n\nERROR: Cant open file\n\n", compared byte for byte with standard output.
std::string failure(const std::string& message) {
    return kStarting + message + "\n";
}
const std::string kCantConnect = failure("\nERROR: Cant connect to Host\n");
const std::string kNoAnswer = failure("\nERROR: No answer from the camera\n");
const std::string kRefused = failure("\nERROR: The camera refused the package\n");
const std::string kCantOpen = failure("\nERROR: Cant open file\n");
const std::string kTooLarge = failure("\nERROR: File too large\n");
const std::string kWrongAccount = failure("\nERROR: Wrong username or password\n");
const std::string kHint = "Use -help option for detailed description\n";
// No kStarting in front: rows with this text expect the port to be checked before the update is
// announced.
const std::string kBadPort = "\nWrong parameter: port (1 to 65535)\n" + kHint + "\n";

// What stands at the camera's address.
enum class Peer {
    Camera,     // camera-sim
    ClosedPort, // a bound port that does not listen: the camera is unreachable
    Listener,   // a plain listening socket that must never see a connection
};

// Decides what Outcome creates at the package path. Missing and Device create nothing there;
// Device passes /dev/null to the uploader instead.
enum class Package {
    Random,     // deterministic bytes with near misses of both delimiters
    Sparse,     // a sparse file of zeros
    Missing,    // no file at that path
    Directory,  // a folder instead of a file
    Fifo,       // a named pipe that nobody writes to
    Device,     // /dev/null
    Unreadable, // a file without read permission
};

// What the camera must have received.
enum class Wire {
    Unchecked,
    Whole,    // head, part header, package, closing delimiter
    HeadOnly, // head and part header, not one package byte
};

// One row of the table. A row starts from a run that should succeed (5000 random bytes, the right
// account, exit status 0) and changes what differs. `out` and `log` start empty, which are
// expectations too: nothing printed and no request logged, so a successful row has to set both.
struct Case {
    Case(std::string caseName, std::string caseModel)
        : name(std::move(caseName)), model(std::move(caseModel)) {}
    std::string name;
    std::string model; // "VGA" or "HD1"
    // Appended after the default camera-sim options. Rows that repeat --user or --password count
    // on the later value taking effect.
    std::vector<std::string> simArgs;
    Peer peer = Peer::Camera;
    Package package = Package::Random;
    // Used for the Random, Sparse and Unreadable kinds, and put in place of {size} in `log`.
    std::uint64_t size = 5000;
    // The name shows on the wire for HD1 alone; the VGA request names its part upgrade.bin
    // whatever the file is called.
    std::string fileName; // empty: "upgrade-test.bin" or "Firmware_60_1_1_4.pkg"
    // Uploader words after "-p PORT -i 127.0.0.1 -m MODEL -f PATH"; {port} is replaced.
    std::vector<std::string> args = {"-u", kUser, "-P", kPassword};
    // Goes through replaceAll() once the peer's port is known: "{port}abc" with port 40123 becomes
    // "40123abc".
    std::string portText = "{port}";
    std::string input;                    // standard input, for -S
    std::string out;                      // exact standard output; see outContains
    std::vector<std::string> outContains; // instead of `out` when not empty
    // The rows use 2 for a rejected parameter, 246 for a wrong account, 250 for a package that is
    // too large, 251 for a file that cannot be opened, 253 for a refusal and 255 for a failed
    // connection.
    int status = 0;
    std::string log; // expected log line; {size} is the package size, {any} any digits;
                     // empty: the camera logged no request
    Wire wire = Wire::Unchecked;
    // Needs Package::Random, as Wire::Whole does: Outcome keeps the original bytes in memory for
    // that kind alone.
    bool storedEqual = false;             // the stored package equals the original
    // Not derived from `args`: a row that changes the password there, or supplies it through
    // `input`, must set this as well if it checks the wire. The HD head carries it too, inside the
    // Base64 account.
    std::string sentPassword = kPassword; // as it appears in the VGA query
    std::chrono::seconds limit = 40s;
    std::chrono::seconds atLeast = 0s; // the run lasts no less: a real bound was waited
    bool terminal = false;             // standard error is a terminal
    std::string detail;                // then the line it must show; {path} and {port} are replaced
    // When set, the uploader is started through /bin/sh, which applies the redirections and then
    // replaces itself with the uploader.
    std::string closed; // shell redirections that close standard streams, such as "2>&-"
};

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains `from` is not
    // replaced again. `from` must not be empty: an empty string is found at every position and the
    // loop would not end.
    for (std::size_t pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

// An independent Base64, so that a fault in the uploader's encoder cannot hide itself.
std::string base64(const std::string& in) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // The sum on the left keeps short input right: in.size() - 2 would wrap round to a huge number
    // for 0 or 1 byte. For "admin:secret", 12 bytes, the loop takes everything and no padding
    // follows.
    for (; i + 2 < in.size(); i += 3) {
        // The casts matter where char is signed: a byte from 0x80 up would otherwise be
        // sign-extended and spoil the bits above it. "adm" gives 0x61646d, whose four groups of
        // six bits are 24, 22, 17 and 45: "YWRt".
        const unsigned v =
            (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63],
                alphabet[v & 63]};
    }
    // One byte left, as with "admin:nope" (10 bytes). Its 8 bits fill one digit and the top of a
    // second, the rest being zero: 'e' becomes "ZQ==".
    if (in.size() - i == 1) {
        const unsigned v = (unsigned char)in[i] << 16;
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], '=', '='};
    } else if (in.size() - i == 2) {
        // Two bytes left, as with "admin:wrong" (11 bytes). Their 16 bits need three digits, the
        // last with two zero bits: "ng" becomes "bmc=".
        const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], '='};
    }
    return out;
}

// Gives the file name as the HD part header is expected to carry it. In a run of blanks every
// second one becomes &nbsp;, and markup characters become entities: "my  fw&v2.pkg" turns into "my
// &nbsp;fw&amp;v2.pkg".
std::string htmlName(const std::string& name) {
    std::string out;
    bool lastBlank = false;
    for (char c : name) {
        if (c == ' ') {
            out += lastBlank ? "&nbsp;" : " ";
            // Toggles instead of being set, so three blanks give a plain one, &nbsp; and a plain
            // one again. Any other character starts the alternation afresh.
            lastBlank = !lastBlank;
            continue;
        }
        lastBlank = false;
        if (c == '&')
            out += "&amp;";
        else if (c == '"')
            out += "&quot;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// Everything a VGA camera receives ahead of the package. User and password stand in the query
// exactly as typed, blanks and ampersands included. The 146 in Content-Length is the part header,
// 126 bytes, plus the 20 bytes of kVgaAfterPackage; a package of 5000 bytes gives 5146. A change
// to either text must change that number.
std::string vgaBeforePackage(const std::string& user, const std::string& pwd, std::uint64_t size) {
    return "POST /upgrade_htmls.cgi?user=" + user + "&pwd=" + pwd + " HTTP/1.1\r\n" +
           "Content-Length: " + std::to_string(size + 146) + "\r\n" +
           "Content-Type: multipart/form-data; boundary=----ipcamera\r\n\r\n" +
           "------ipcamera\r\n" +
           "Content-Disposition: form-data; name=\"file\"; filename=\"upgrade.bin\"\r\n" +
           "Content-Type: application/x-macbinary\r\n\r\n";
}
// The boundary from the Content-Type line with two dashes before it and two after it, as multipart
// bodies end. The leading line end belongs to the delimiter, not to the package.
const std::string kVgaAfterPackage = "\r\n------ipcamera--\r\n";

std::string hdBeforePackage(unsigned port, const std::string& user, const std::string& pwd,
                            const std::string& name, std::uint64_t size) {
    // The port is part of the Host, Origin and Referer lines, so the expected head can be built
    // only after camera-sim has reported its port.
    const std::string host = "127.0.0.1:" + std::to_string(port);
    // Built first because its length goes into the head. It is 150 bytes plus the escaped file
    // name, so 171 for Firmware_60_1_1_4.pkg.
    const std::string content =
        "------WebKitFormBoundary91xFQXj5MnrAUIRd\r\n"
        "Content-Disposition: form-data; name=\"setting_file\"; filename=\"" +
        htmlName(name) + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    // The request line has the raw name, while the part header has the one from htmlName(). The 46
    // is the length of kHdAfterPackage: 5000 bytes under the default name announce 5000 + 171 + 46
    // = 5217.
    return "POST /web/cgi-bin/hi3510/upgrade.cgi?-filename=" + name + " HTTP/1.1\r\n" +
           "Host:" + host + "\r\n" + "User-Agent: KORVEL Camera Tool\r\n" +
           "Content-Length: " + std::to_string(size + content.size() + 46) + "\r\n" +
           "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n" +
           "Origin:" + host + "\r\n" + "Authorization: Basic " + base64(user + ":" + pwd) + "\r\n" +
           "Content-Type: multipart/form-data; "
           "boundary=----WebKitFormBoundary91xFQXj5MnrAUIRd\r\n" +
           "Referer: http://" + host + "/web/initializemain.html\r\n" + "DTN: 1\r\n" +
           "Accept-Language: en-us\r\n" + "Accept-Encoding: gzip, deflate\r\n" +
           "Connection: keep-alive\r\n\r\n" + content;
}
const std::string kHdAfterPackage = "\r\n------WebKitFormBoundary91xFQXj5MnrAUIRd--\r\n";

// Returns the same bytes for the same size on every run, so a failure can be repeated and Outcome
// can compare what was sent with what was stored. Size 0 gives an empty string.
std::string packageBytes(std::uint64_t size) {
    std::string bytes;
    bytes.reserve(size);
    // Each ends in a byte that cannot complete a delimiter.
    const std::string nearMisses[] = {"\r\n------ipcamer!", "\r\n-----ipcamera\r\n",
                                      "\r\n------WebKitFormBoundary91xFQXj5MnrAUIR!",
                                      "\r\n\r\n--!"};
    // A linear congruential generator; the unsigned arithmetic wraps modulo 2^32 by definition.
    // The top byte is used because the low bits of such a generator repeat after short periods.
    std::uint32_t state = 0x12345678;
    std::size_t next = 0;
    while (bytes.size() < size) {
        // Reached at offsets 7, 1538, 3069, 4600 and so on, so the default 5000 bytes already hold
        // all four near misses. Appending one moves the length off this remainder, and the loop
        // goes back to random bytes.
        if (bytes.size() % 1531 == 7) {
            bytes += nearMisses[next++ % 4];
            continue;
        }
        state = state * 1664525u + 1013904223u;
        bytes.push_back(static_cast<char>(state >> 24));
    }
    // A near miss added close to the end can overshoot the wanted size; this cuts it off.
    bytes.resize(size);
    return bytes;
}

// Binary mode keeps the bytes as they are. An empty string still creates the file, which the rows
// with size 0 rely on.
bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Compares piece by piece: the literal text up to the next {any} must match, then digits are
// skipped. "bytes={any} status=500" accepts "bytes=300000 status=500" but not "bytes= status=500".
bool matchesLog(const std::string& line, const std::string& pattern) {
    // {any} stands for one or more digits.
    std::size_t at = 0;
    std::size_t from = 0;
    for (;;) {
        const std::size_t hole = pattern.find("{any}", from);
        // Without a further {any}, `hole` is npos and the count is larger than what is left;
        // substr() then returns the rest of the pattern.
        const std::string piece = pattern.substr(from, hole - from);
        // A line that ends too early fails here: compare() shortens the range to what exists, and
        // the lengths differ. `at` therefore never passes the end of the line.
        if (line.compare(at, piece.size(), piece) != 0)
            return false;
        at += piece.size();
        // The last piece has to reach the end of the line. As Outcome passes the whole log file
        // and a pattern ending in a line end, a second logged request is a mismatch.
        if (hole == std::string::npos)
            return at == line.size();
        const std::size_t digits = at;
        // Takes as many digits as there are, so a pattern must not have a digit directly behind
        // {any}.
        while (at < line.size() && line[at] >= '0' && line[at] <= '9')
            ++at;
        if (at == digits)
            return false;
        // 5 is the length of "{any}".
        from = hole + 5;
    }
}

// A socket on 127.0.0.1 and a free port; listening or not.
class LocalSocket {
public:
    // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname() then
    // reports. Without listen() a connection to that port is refused, and while the object lives
    // the port stays taken. When a step fails port() remains 0, which Outcome asserts against.
    explicit LocalSocket(bool listening) {
        // Close-on-exec keeps the socket out of the uploader, which is started while this object
        // is alive.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            (listening && ::listen(fd_, 4) != 0) ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            return;
        port_ = ntohs(a.sin_port);
    }
    ~LocalSocket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    unsigned port() const { return port_; }
    // A listening socket becomes readable once a connection is in its queue, even though nobody
    // accepts it. The zero time-out makes this a look at the present state, so call it after the
    // uploader has ended.
    bool connectionWaiting() const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

private:
    int fd_ = -1;
    unsigned port_ = 0;
};

// Builds the table that Outcome runs through. googletest makes test names of the row names, so
// they must be unique and hold only letters, digits and underscores. Several blocks loop over both
// models to run the same situation through both protocols.
std::vector<Case> cases() {
    const std::uint64_t MiB = 1024 * 1024;
    const std::uint64_t GiB = 1024 * MiB;
    // Rows share these two expected log lines. {size} is filled in by Outcome from the row's own
    // size, so the text fits any package that arrives whole.
    const std::string vgaOk =
        "1 vga account=ok filename=upgrade.bin bytes={size} status=200 body=full multipart=ok";
    const std::string hdOk = "1 hd account=ok filename=Firmware_60_1_1_4.pkg bytes={size} "
                             "status=200 body=full multipart=ok";
    std::vector<Case> c;
    auto add = [&](Case k) { c.push_back(std::move(k)); };

    // Completed transfers, compared on the wire and in the camera's store.
    for (std::uint64_t size : {std::uint64_t(0), std::uint64_t(5000), 6 * MiB + 123}) {
        const std::string s = std::to_string(size);
        Case v{"vga_success_" + s, "VGA"};
        v.size = size;
        v.out = kSuccess;
        v.log = vgaOk;
        v.wire = Wire::Whole;
        v.storedEqual = true;
        add(v);
        Case h{"hd_success_" + s, "HD1"};
        h.size = size;
        h.out = kSuccess;
        h.log = hdOk;
        h.wire = Wire::Whole;
        h.storedEqual = true;
        add(h);
    }
    {
        Case h{"hd_name_with_blanks_and_ampersand", "HD1"};
        h.fileName = "my  fw&v2.pkg";
        h.out = kSuccess;
        // The log shows the escaped name from the part header, with its plain blank written as
        // \x20. The raw name is checked through `wire`.
        h.log = "1 hd account=ok filename=my\\x20&nbsp;fw&amp;v2.pkg bytes={size} status=200 "
                "body=full multipart=ok";
        h.wire = Wire::Whole;
        h.storedEqual = true;
        add(h);
    }
    {
        Case v{"vga_account_with_blanks_and_ampersand", "VGA"};
        // These come after the default --user and --password, so the simulated camera expects this
        // account instead of admin.
        v.simArgs = {"--user", "the admin", "--password", "a&b c"};
        v.args = {"-u", "the admin", "-P", "a&b c"};
        v.out = kSuccess;
        v.log = vgaOk;
        v.wire = Wire::Whole;
        v.sentPassword = "a&b c";
        add(v);
    }

    // Wrong account.
    {
        Case v{"vga_wrong_password", "VGA"};
        // A successful row differs from this one in more than `out`: the password must change in
        // `args` for the uploader and in sentPassword for the expected bytes.
        v.args = {"-u", kUser, "-P", "wrong"};
        v.sentPassword = "wrong";
        v.out = kWrongAccount;
        v.status = 246;
        v.log = "1 vga account=bad filename=upgrade.bin bytes={size} status=401 body=full "
                "multipart=ok";
        v.wire = Wire::Whole; // a VGA camera gets the whole package before it says no
        add(v);
        // An HD camera can say no after the head. bytes=0 in the log and Wire::HeadOnly require
        // the uploader to notice that answer before it sends any of the package.
        Case e{"hd_wrong_password_early", "HD1"};
        e.args = {"-u", kUser, "-P", "wrong"};
        e.sentPassword = "wrong";
        e.out = kWrongAccount;
        e.status = 246;
        e.log = "1 hd account=bad filename=Firmware_60_1_1_4.pkg bytes=0 status=401 body=short "
                "multipart=open";
        e.wire = Wire::HeadOnly;
        add(e);
        Case l{"hd_wrong_password_late", "HD1"};
        // The delay holds back the 401, so the uploader goes on to send the whole package and must
        // still report the wrong account when the answer comes.
        l.simArgs = {"--fault", "slow", "--delay", "1000"};
        l.args = {"-u", kUser, "-P", "wrong"};
        l.sentPassword = "wrong";
        l.out = kWrongAccount;
        l.status = 246;
        l.log = "1 hd account=bad filename=Firmware_60_1_1_4.pkg bytes={size} status=401 "
                "body=full multipart=ok";
        l.wire = Wire::Whole;
        add(l);
        Case n{"vga_no_password_option", "VGA"};
        n.args = {"-u", kUser};
        // Without -P and -S the query is expected to end in an empty "pwd=", and the request is
        // still sent.
        n.sentPassword = "";
        n.out = kWrongAccount;
        n.status = 246;
        n.log = "1 vga account=bad filename=upgrade.bin bytes={size} status=401 body=full "
                "multipart=ok";
        n.wire = Wire::Whole;
        add(n);
    }

    // Refusals.
    {
        Case v{"vga_500", "VGA"};
        v.simArgs = {"--fault", "500"};
        v.out = kRefused;
        v.status = 253;
        v.log = "1 vga account=ok filename=upgrade.bin bytes={size} status=500 body=full "
                "multipart=ok";
        add(v);
        Case h{"hd_500", "HD1"};
        h.simArgs = {"--fault", "500"};
        h.out = kRefused;
        h.status = 253;
        h.log = "1 hd account=ok filename=Firmware_60_1_1_4.pkg bytes={size} status=500 "
                "body=full multipart=ok";
        h.wire = Wire::Whole;
        add(h);
        Case e{"hd_early_refusal_404", "HD1"};
        // An HD request to a camera of the other series gets a 404 straight after the head, before
        // the account is looked at, hence account=- in the log.
        e.simArgs = {"--series", "vga"};
        e.out = kRefused;
        e.status = 253;
        e.log = "1 hd account=- filename= bytes=0 status=404 body=short multipart=-";
        e.wire = Wire::HeadOnly;
        add(e);
        Case n{"vga_404", "VGA"};
        // The uploader stops at a refusal while it sends: only a camera that reads the whole
        // request first makes the whole request arrive every time.
        n.simArgs = {"--series", "hd", "--refuse-after-body"};
        n.out = kRefused;
        n.status = 253;
        n.log = "1 vga account=- filename= bytes=0 status=404 body=full multipart=-";
        n.wire = Wire::Whole;
        add(n);
    }

    // A camera that closes, resets or stays silent.
    for (const std::string model : {"VGA", "HD1"}) {
        const bool vga = model == "VGA";
        const std::string lower = vga ? "vga" : "hd";
        const std::string name = vga ? "upgrade.bin" : "Firmware_60_1_1_4.pkg";
        // Once the whole package has been taken, a connection closed without an answer counts as
        // success: the log has status=none, yet the exit status stays 0.
        Case cl{lower + "_closed_without_answer", model};
        cl.simArgs = {"--fault", "close"};
        cl.out = kSuccess;
        cl.log = "1 " + lower + " account=ok filename=" + name +
                 " bytes={size} status=none body=full multipart=ok";
        cl.wire = Wire::Whole;
        cl.storedEqual = true;
        add(cl);
        // The connection breaks while a large package is still on its way. How far it got depends
        // on timing, so the log pattern has {any} for the byte count.
        Case r{lower + "_reset_in_the_middle", model};
        r.simArgs = {"--fault", "reset"};
        r.package = Package::Sparse;
        r.size = 16 * MiB;
        r.out = kCantConnect;
        r.status = 255;
        r.log = "1 " + lower + " account=ok filename=" + name +
                " bytes={any} status=reset body=short multipart=open";
        add(r);
        // A silent camera: the answer waits are tested with short bounds in the unit tests, and
        // once with the real HD bound in realBoundCases().
        Case u{lower + "_camera_unreachable", model};
        u.peer = Peer::ClosedPort;
        u.out = kCantConnect;
        u.status = 255;
        add(u);
        // The camera does run here, although nothing should reach it: the empty `log` makes
        // Outcome check that no request was logged. The directory, FIFO and other unopenable files
        // are handled the same way.
        Case m{lower + "_missing_file", model};
        m.package = Package::Missing;
        m.out = kCantOpen;
        m.status = 251;
        add(m);
        Case d{lower + "_directory_as_file", model};
        d.package = Package::Directory;
        d.out = kCantOpen;
        d.status = 251;
        add(d);
        // Not a regular file: refused before a byte is read, never waiting for a writer.
        for (const auto& [kind, what] :
             {std::pair{Package::Fifo, "fifo"}, std::pair{Package::Device, "character_device"},
              std::pair{Package::Unreadable, "unreadable_file"}}) {
            Case f{lower + "_" + what + "_as_file", model};
            f.package = kind;
            f.out = kCantOpen;
            f.status = 251;
            f.limit = 15s; // a blocking open of the FIFO would hold it to the end
            add(f);
        }
        // The camera reads a few hundred kB, answers and closes with the rest unread: the next
        // send fails, and the answer decides.
        Case pw{lower + "_wrong_password_part_way", model};
        pw.simArgs = {"--answer-after", "300000"};
        pw.package = Package::Sparse;
        // Far more than the 300000 bytes the camera reads, so the uploader is still sending when
        // the answer arrives. The file is sparse and takes next to no disk space.
        pw.size = 32 * MiB;
        pw.args = {"-u", kUser, "-P", "wrong"};
        pw.out = kWrongAccount;
        pw.status = 246;
        pw.log = "1 " + lower + " account=bad filename=" + name +
                 " bytes={any} status=401 body=short multipart=open";
        add(pw);
        Case pr{lower + "_refusal_part_way", model};
        pr.simArgs = {"--answer-after", "300000", "--fault", "500"};
        pr.package = Package::Sparse;
        pr.size = 32 * MiB;
        pr.out = kRefused;
        pr.status = 253;
        pr.log = "1 " + lower + " account=ok filename=" + name +
                 " bytes={any} status=500 body=short multipart=open";
        add(pr);
        // 2147483648 bytes, one more than a signed 32-bit number can hold. The running camera must
        // log no request.
        Case t{lower + "_2GiB_refused_before_any_byte", model};
        t.package = Package::Sparse;
        t.size = 2 * GiB;
        t.out = kTooLarge;
        t.status = 250;
        add(t);
    }
    {
        // The largest packages whose Content-Length still fits its field.
        Case v{"vga_largest_package", "VGA"};
        // With --discard Outcome leaves out --raw, and the row checks neither the wire nor the
        // store: only the log and the exit status tell that 2 GiB arrived.
        v.simArgs = {"--discard"};
        v.package = Package::Sparse;
        // For VGA the limit applies to the package itself: 2147483647 bytes pass, with a
        // Content-Length of 2147483793. One byte more is the 2 GiB row above.
        v.size = 2 * GiB - 1;
        v.out = kSuccess;
        v.log = vgaOk;
        v.limit = 150s;
        add(v);
        Case h{"hd_largest_package", "HD1"};
        h.simArgs = {"--discard"};
        h.package = Package::Sparse;
        // For HD the limit applies to the Content-Length. 217 is the 171 bytes of part header with
        // the default file name plus the 46 of the closing delimiter; another file name would
        // shift this limit.
        h.size = 2 * GiB - 1 - 217; // Content-Length 2147483647
        h.out = kSuccess;
        h.log = hdOk;
        h.limit = 150s;
        add(h);
        Case o{"hd_one_byte_too_large", "HD1"};
        o.package = Package::Sparse;
        // One byte more than the row above: the Content-Length would be 2147483648.
        o.size = 2 * GiB - 217;
        o.out = kTooLarge;
        o.status = 250;
        add(o);
    }

    // A camera that reads slowly: the kernel's buffers hold much of the package. That the answer
    // waits begin when the camera has taken the request, not when the kernel has, is tested with
    // short bounds in the unit tests; here the real program against a slow camera, briefly.
    {
        Case h{"hd_slow_camera_refusal_is_seen", "HD1"};
        // The rate is in KiB per second, so 1 MiB takes about a second.
        h.simArgs = {"--read-rate", "1024", "--fault", "500"};
        h.size = 1 * MiB;
        h.out = kRefused;
        h.status = 253;
        h.log = "1 hd account=ok filename=Firmware_60_1_1_4.pkg bytes={size} status=500 "
                "body=full multipart=ok";
        h.wire = Wire::Whole;
        add(h);
        Case v{"vga_slow_camera_success", "VGA"};
        v.simArgs = {"--read-rate", "1024"};
        v.size = 1 * MiB;
        v.out = kSuccess;
        v.log = vgaOk;
        v.wire = Wire::Whole;
        add(v);
    }

    // The password from standard input.
    {
        Case v{"vga_password_from_stdin", "VGA"};
        v.args = {"-u", kUser, "-S"};
        // The line end closes the line and is not part of the password: sentPassword stays plain
        // "secret".
        v.input = std::string(kPassword) + "\n";
        v.out = kSuccess;
        v.log = vgaOk;
        v.wire = Wire::Whole;
        add(v);
        Case h{"hd_password_from_stdin_wins_over_P", "HD1"};
        // The wrong password from -P must not be used. The second input line must be ignored too,
        // or the expected Authorization header would not match.
        h.args = {"-u", kUser, "-P", "wrong", "-S"};
        h.input = std::string(kPassword) + "\nsecond line\n";
        h.out = kSuccess;
        h.log = hdOk;
        h.wire = Wire::Whole;
        add(h);
        Case b{"vga_stdin_password_with_blanks_around", "VGA"};
        // Blanks at both ends belong to the password; an uploader that trimmed its input would
        // fail both the account and the byte comparison.
        b.simArgs = {"--password", " pass word "};
        b.args = {"-u", kUser, "-S"};
        b.input = " pass word \n";
        b.sentPassword = " pass word ";
        b.out = kSuccess;
        b.log = vgaOk;
        b.wire = Wire::Whole;
        add(b);
        Case w{"hd_stdin_wrong_password", "HD1"};
        w.args = {"-u", kUser, "-S"};
        w.input = "nope\n";
        w.sentPassword = "nope";
        w.out = kWrongAccount;
        w.status = 246;
        w.log = "1 hd account=bad filename=Firmware_60_1_1_4.pkg bytes=0 status=401 body=short "
                "multipart=open";
        w.wire = Wire::HeadOnly;
        add(w);
        // A control character is allowed here because the HD account travels as Base64, so the tab
        // never appears in the head itself. The VGA query has no such encoding.
        Case t{"hd_password_with_tab_is_encoded", "HD1"};
        t.simArgs = {"--password", "sec\tret"};
        t.args = {"-u", kUser, "-P", "sec\tret"};
        t.sentPassword = "sec\tret";
        t.out = kSuccess;
        t.log = hdOk;
        t.wire = Wire::Whole;
        add(t);
    }

    // Values that would add lines to the request head: refused before connecting.
    {
        // Builds a row in which a parameter check must fail. Peer::Listener makes Outcome verify
        // that no connection was made, and outContains makes it verify that "Starting update" was
        // not printed.
        auto refused = [&](std::string name, std::string model, std::vector<std::string> args,
                           std::string what, std::string input = "") {
            Case k{std::move(name), std::move(model)};
            k.peer = Peer::Listener;
            k.args = std::move(args);
            k.input = std::move(input);
            k.outContains = {"\nWrong parameter: " + what, kHint};
            k.status = 2;
            add(k);
        };
        // The VGA user name stands in the request line, where a carriage return could end the line
        // early.
        refused("vga_user_with_carriage_return", "VGA", {"-u", "ad\rmin", "-P", kPassword},
                "user name");
        refused("vga_password_with_line_feed", "VGA", {"-u", kUser, "-P", "sec\nret"}, "password");
        refused("vga_stdin_password_with_delete", "VGA", {"-u", kUser, "-S"}, "password",
                "sec\x7fret\n");
        // The HD request line contains the file name, so a control character in it is refused. The
        // next VGA row accepts one, because its request always says upgrade.bin.
        Case f{"hd_file_name_with_control_character", "HD1"};
        f.peer = Peer::Listener;
        f.fileName = "fw\x01.pkg";
        f.outContains = {"\nWrong parameter: filepath", kHint};
        f.status = 2;
        add(f);
        Case ok{"vga_file_name_with_control_character_is_fine", "VGA"};
        ok.fileName = "web\x01ui.bin";
        ok.out = kSuccess;
        ok.log = vgaOk;
        ok.wire = Wire::Whole;
        add(ok);
    }

    // Port checks.
    for (const std::string text : {"0", "65536", "abc", "99999999999"}) {
        // 0 and 65536 are the nearest values outside the range, and 99999999999 does not fit in 32
        // bits, so a conversion that wraps would be noticed.
        Case p{"port_" + text + "_refused", "VGA"};
        p.peer = Peer::Listener;
        p.portText = text;
        p.out = kBadPort;
        p.status = 2;
        add(p);
    }
    {
        Case e{"port_empty_is_missing", "HD1"};
        e.peer = Peer::Listener;
        e.portText = "";
        e.out = "\nMissing parameter: port\n" + kHint + "\n";
        e.status = 2;
        add(e);
        Case t{"port_with_trailing_letters", "HD1"};
        // Digits followed by letters are accepted and the number in front is used; "abc" in the
        // loop above has no number and is refused.
        t.portText = "{port}abc";
        t.out = kSuccess;
        t.log = hdOk;
        t.wire = Wire::Whole;
        add(t);
        Case l{"port_with_leading_blanks", "VGA"};
        l.portText = "  {port}";
        l.out = kSuccess;
        l.log = vgaOk;
        add(l);
    }

    // Closed standard streams: nothing meant for them may reach the camera's socket.
    for (const std::string model : {"VGA", "HD1"}) {
        const std::string lower = model == "VGA" ? "vga" : "hd";
        const auto closed = [&](const std::string& name, const std::string& redirections,
                                bool progress, bool outputClosed) {
            // These rows keep the default random package and compare both the wire and the store,
            // so a stray message or progress line written into the socket shows up as a
            // difference.
            Case k{lower + "_" + name, model};
            k.closed = redirections;
            if (progress)
                k.args.push_back("-G");
            // With standard output closed nothing can be captured, so the text is expected to be
            // empty while the exit status is still 0.
            k.out = outputClosed ? "" : kSuccess;
            k.log = lower == "vga" ? vgaOk : hdOk;
            k.wire = Wire::Whole;
            k.storedEqual = true;
            add(k);
        };
        closed("standard_error_closed_with_progress_lines", "2>&-", true, false);
        closed("standard_output_closed", ">&-", false, true);
        closed("all_three_closed_with_progress_lines", "<&- >&- 2>&-", true, true);
    }

    // One more line on standard error names what failed, on a terminal and in a log or a pipe
    // alike; standard output stays.
    for (const bool terminal : {true, false}) {
        const std::string where = terminal ? "_on_terminal" : "_in_a_log";
        Case m{"vga_missing_file" + where, "VGA"};
        m.package = Package::Missing;
        m.out = kCantOpen;
        m.status = 251;
        m.terminal = terminal;
        // The placeholder is needed because the temporary folder has another name in each run;
        // {port} in the rows below is there for the same reason.
        m.detail = "{path}: No such file or directory";
        add(m);
        Case f{"hd_fifo" + where, "HD1"};
        f.package = Package::Fifo;
        f.out = kCantOpen;
        f.status = 251;
        f.terminal = terminal;
        f.detail = "{path}: not a regular file (a FIFO)";
        add(f);
        Case u{"hd_camera_unreachable" + where, "HD1"};
        u.peer = Peer::ClosedPort;
        u.out = kCantConnect;
        u.status = 255;
        u.terminal = terminal;
        u.detail = "127.0.0.1:{port}: Connection refused";
        add(u);
        Case r{"vga_refusal_part_way" + where, "VGA"};
        r.simArgs = {"--answer-after", "300000", "--fault", "500"};
        r.package = Package::Sparse;
        r.size = 32 * MiB;
        r.out = kRefused;
        r.status = 253;
        r.log = "1 vga account=ok filename=upgrade.bin bytes={any} status=500 body=short "
                "multipart=open";
        r.terminal = terminal;
        r.detail = "127.0.0.1:{port}: the camera answered \"HTTP/1.1 500 Internal Server Error\"";
        add(r);
        Case w{"hd_wrong_password" + where, "HD1"};
        w.args = {"-u", kUser, "-P", "wrong"};
        w.sentPassword = "wrong";
        w.out = kWrongAccount;
        w.status = 246;
        w.log = "1 hd account=bad filename=Firmware_60_1_1_4.pkg bytes=0 status=401 body=short "
                "multipart=open";
        w.wire = Wire::HeadOnly;
        w.terminal = terminal;
        w.detail = "127.0.0.1:{port}: the camera answered \"HTTP/1.1 401 Unauthorized\"";
        add(w);
    }
    return c;
}

// The text's last line is `line`: whole, after nothing or after the meter's cleared line.
bool endsWithLine(const std::string& text, const std::string& line) {
    // The character in front must be a line end or a carriage return, so "x waiting" does not pass
    // for "waiting". The length test comes first because the subtractions would wrap round on a
    // shorter text.
    const std::string tail = line + "\n";
    if (text.size() < tail.size() || text.compare(text.size() - tail.size(), tail.size(), tail))
        return false;
    const std::size_t before = text.size() - tail.size();
    return before == 0 || text[before - 1] == '\n' || text[before - 1] == '\r';
}

// gtest names a failing row by this instead of a dump of its bytes.
void PrintTo(const Case& k, std::ostream* os) {
    *os << k.name;
}

// Has no state of its own; both instantiations below run their rows through the one Outcome body.
class Upload : public testing::TestWithParam<Case> {};

// Plays one row: it creates the package, starts the peer, runs the uploader against it and checks
// output, exit status and standard error. For a camera it then waits for camera-sim to end and
// compares the log, the raw request and the stored package. The peer must be up before the
// uploader's arguments are built, since they contain its port.
TEST_P(Upload, Outcome) {
    const Case& k = GetParam();
    ASSERT_FALSE(gUploader.empty()) << "run with --uploader PATH --camera-sim PATH";
    // Declared before the camera, so it is destroyed after it: the folder goes once camera-sim no
    // longer runs.
    testproc::TempDir dir("upload-test");
    ASSERT_FALSE(dir.path().empty());
    const std::string store = dir.path() + "/store";
    ASSERT_EQ(::mkdir(store.c_str(), 0700), 0);

    // The package.
    const bool vga = k.model == "VGA";
    const std::string name =
        !k.fileName.empty() ? k.fileName : (vga ? "upgrade-test.bin" : "Firmware_60_1_1_4.pkg");
    const std::string path = dir.path() + "/" + name;
    // Filled for Package::Random and left empty for the other kinds, so expected wire bytes and
    // storedEqual are meaningful for random packages only.
    std::string bytes;
    if (k.package == Package::Random) {
        bytes = packageBytes(k.size);
        ASSERT_TRUE(writeFile(path, bytes));
    } else if (k.package == Package::Sparse) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // Sets the length without writing data; reading the file gives zeros. That is what makes
        // packages of 2 GiB affordable.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(k.size)), 0);
        ::close(fd);
    } else if (k.package == Package::Directory) {
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    } else if (k.package == Package::Fifo) {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else if (k.package == Package::Unreadable) {
        ASSERT_TRUE(writeFile(path, packageBytes(k.size)));
        // Mode 0 takes the read permission from the owner as well, which stops everyone but root.
        ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    }
    const std::string packagePath = k.package == Package::Device ? "/dev/null" : path;

    // Root reads any file: the uploader then runs without the capabilities that allow it.
    std::vector<std::string> runner;
    if (k.package == Package::Unreadable && ::geteuid() == 0) {
        const char* setpriv = "/usr/bin/setpriv";
        if (::access(setpriv, X_OK) != 0)
            GTEST_SKIP() << "as root, a file without read permission needs " << setpriv
                         << " (util-linux) to run the uploader without CAP_DAC_OVERRIDE";
        // Capabilities missing from the bounding set are not gained when the next program is
        // executed, so the uploader, though still root, is subject to the file's permissions.
        runner = {setpriv, "--bounding-set", "-dac_override,-dac_read_search", "--"};
    }

    // The peer.
    testproc::Background camera;
    std::optional<LocalSocket> socket;
    unsigned port = 0;
    if (k.peer == Peer::Camera) {
        // Port 0 lets camera-sim choose a free port, which it reports in its first output line.
        // With --requests 1 it ends by itself after one request, and the wait() further down
        // depends on that.
        std::vector<std::string> argv = {
            gCameraSim,   "--listen", "127.0.0.1", "--port", "0",          "--user", kUser,
            "--password", kPassword,  "--store",   store,    "--requests", "1"};
        if (std::find(k.simArgs.begin(), k.simArgs.end(), "--discard") == k.simArgs.end())
            argv.push_back("--raw");
        // The row's options go last so that they can override the defaults above.
        argv.insert(argv.end(), k.simArgs.begin(), k.simArgs.end());
        ASSERT_TRUE(camera.start(argv));
        std::string line;
        port = testproc::listeningPort(camera, 10s, &line);
        ASSERT_NE(port, 0u) << "camera-sim did not get ready: " << line;
    } else {
        socket.emplace(k.peer == Peer::Listener);
        port = socket->port();
        ASSERT_NE(port, 0u);
    }

    // The run.
    std::vector<std::string> argv = runner;
    if (!k.closed.empty())
        argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + k.closed};
    // In the shell variant gUploader becomes $0 and the other words become "$@", so blanks and
    // special characters in them need no quoting. Because of the exec, the exit status is the
    // uploader's own.
    argv.insert(argv.end(),
                {gUploader, "-p", replaceAll(k.portText, "{port}", std::to_string(port)), "-i",
                 "127.0.0.1", "-m", k.model, "-f", packagePath});
    argv.insert(argv.end(), k.args.begin(), k.args.end());
    const auto began = std::chrono::steady_clock::now();
    // k.terminal is a bool and so selects the overload with errorOnTerminal; an ErrorStream would
    // have to be named explicitly.
    const testproc::Finished run = testproc::run(argv, k.input, k.limit, k.terminal);
    EXPECT_GE(std::chrono::steady_clock::now() - began, k.atLeast);
    ASSERT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut) << "KV-webui-tool still ran after " << k.limit.count() << " s";
    if (k.outContains.empty()) {
        EXPECT_EQ(run.out, k.out);
    } else {
        for (const auto& piece : k.outContains)
            EXPECT_NE(run.out.find(piece), std::string::npos)
                << "missing: " << piece << "\nin: " << run.out;
        // Rows that use outContains fail a parameter check, and this text would mean that the
        // update had begun.
        EXPECT_EQ(run.out.find("Starting update"), std::string::npos) << run.out;
    }
    EXPECT_EQ(run.exitStatus, k.status);
    // An empty `detail` stays empty and leads to the general checks below.
    const std::string detail =
        replaceAll(replaceAll(k.detail, "{path}", packagePath), "{port}", std::to_string(port));
    // On a terminal the meter may have written before the message, so only the last line is
    // compared. In a pipe the detail has to be the entire text.
    if (k.terminal) {
        EXPECT_TRUE(endsWithLine(run.err, detail))
            << "terminal: " << run.err << "\nexpected the last line: " << detail;
    } else if (!detail.empty()) {
        EXPECT_EQ(run.err, detail + "\n") << "standard error: the detail line alone";
    } else if (k.status == 246 || k.status == 251 || k.status == 253 || k.status == 255) {
        // A failure that names what failed: one line, the file or the camera first.
        const std::string subject =
            k.status == 251 ? packagePath + ": " : "127.0.0.1:" + std::to_string(port) + ": ";
        // rfind() with position 0 can match at the start only, which makes this a test for the
        // prefix.
        EXPECT_EQ(run.err.rfind(subject, 0), 0u) << "standard error: " << run.err;
        // The first line end must be the last character, so there is exactly one line. An empty
        // text would pass here, npos being equal on both sides, but it fails the prefix check
        // above.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "standard error: " << run.err;
    } else {
        // Reached with status 0, 2 and 250.
        EXPECT_EQ(run.err, "") << "standard error: nothing after a success or a failed check";
    }

    if (k.peer == Peer::Listener) {
        EXPECT_FALSE(socket->connectionWaiting()) << "it connected although a check failed";
        return;
    }
    if (k.peer != Peer::Camera)
        return;

    // The camera's side. With a request, camera-sim ends by itself after it.
    const int simStatus = k.log.empty() ? camera.stop(5s) : camera.wait(15s);
    EXPECT_EQ(simStatus, 0) << camera.errors();
    const std::string log = testproc::readFile(store + "/log");
    if (k.log.empty()) {
        EXPECT_EQ(log, "") << "the camera got a request";
    } else {
        const std::string expected = replaceAll(k.log, "{size}", std::to_string(k.size));
        EXPECT_TRUE(matchesLog(log, expected + "\n"))
            << "log:      " << log << "expected: " << expected;
    }

    if (k.wire != Wire::Unchecked) {
        std::string expected;
        if (vga) {
            // Relies on `args` starting with "-u" and the user name. The HD branch assumes kUser
            // instead, so an HD row with another user could not check its wire bytes.
            const std::string user = k.args.size() > 1 ? k.args[1] : kUser;
            expected = vgaBeforePackage(user, k.sentPassword, k.size);
        } else {
            expected = hdBeforePackage(port, kUser, k.sentPassword, name, k.size);
        }
        if (k.wire == Wire::Whole)
            expected += bytes + (vga ? kVgaAfterPackage : kHdAfterPackage);
        const std::string received = testproc::readFile(store + "/request-1");
        EXPECT_EQ(received.size(), expected.size());
        // Compared by hand because EXPECT_EQ would print megabytes of binary data. The message
        // shows the first differing offset and 120 bytes that begin 40 before it, or at the start
        // if the offset is 40 or less.
        if (received != expected) {
            std::size_t at = 0;
            while (at < received.size() && at < expected.size() && received[at] == expected[at])
                ++at;
            ADD_FAILURE() << "request bytes differ from offset " << at
                          << "\nreceived: " << received.substr(at > 40 ? at - 40 : 0, 120)
                          << "\nexpected: " << expected.substr(at > 40 ? at - 40 : 0, 120);
        }
    }
    if (k.storedEqual) {
        bool exists = false;
        const std::string stored = testproc::readFile(store + "/package-1", &exists);
        // Needed for the empty package: a missing file also reads as "", which would equal the
        // original.
        EXPECT_TRUE(exists);
        EXPECT_TRUE(stored == bytes)
            << "stored package differs: " << stored.size() << " of " << bytes.size() << " bytes";
    }
}

// googletest appends this to the suite and test name, as in
// KvWebuiTool/Upload.Outcome/vga_success_0.
std::string caseName(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(KvWebuiTool, Upload, testing::ValuesIn(cases()), caseName);

// The rows that wait a real answer bound, run by the release build only (integration.real-bounds).
std::vector<Case> realBoundCases() {
    // The camera takes the whole package and never answers. The run must last at least 10 s, which
    // shows that the uploader did wait, and it ends in success.
    Case s{"hd_silent_waits_the_real_answer_bound", "HD1"};
    s.simArgs = {"--fault", "silent"};
    s.out = kSuccess; // the camera may already be flashing
    s.log = "1 hd account=ok filename=Firmware_60_1_1_4.pkg bytes={size} status=none body=full "
            "multipart=ok";
    s.limit = 40s;
    s.atLeast = 10s;
    return {s};
}

// The separate prefix lets a test filter select or leave out these slow rows.
INSTANTIATE_TEST_SUITE_P(RealBounds, Upload, testing::ValuesIn(realBoundCases()), caseName);

// "-G" against a camera that reads slowly and holds its answer: the lines on standard error.
TEST(UploadProgress, LinesInOrderRisingWithinTheRateThenWaiting) {
    ASSERT_FALSE(gUploader.empty()) << "run with --uploader PATH --camera-sim PATH";
    struct Row {
        const char* name;
        const char* model;
        std::uint64_t size;
    };
    // More than the kernel's buffers on loopback take at once, so lines come in between: about
    // a second of them at 12 MiB/s.
    const std::vector<Row> rows = {
        {"vga", "VGA", 12000000},
        {"hd", "HD1", 12000000},
        {"empty package", "VGA", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testproc::TempDir dir("upload-test");
        ASSERT_FALSE(dir.path().empty());
        const std::string path = dir.path() + "/package";
        ASSERT_TRUE(writeFile(path, packageBytes(row.size)));
        testproc::Background camera;
        // The rate of 12288 KiB per second spreads 12000000 bytes over about 0.95 s, and the
        // delayed answer leaves time for the "waiting" line.
        ASSERT_TRUE(camera.start({gCameraSim, "--listen", "127.0.0.1", "--port", "0", "--user",
                                  kUser, "--password", kPassword, "--requests", "1", "--read-rate",
                                  "12288", "--fault", "slow", "--delay", "300"}));
        const auto ready = camera.readLine(10s);
        ASSERT_TRUE(ready.has_value()) << "camera-sim did not get ready";
        const std::string port = ready->substr(ready->rfind(':') + 1);

        const auto began = std::chrono::steady_clock::now();
        const testproc::Finished run =
            testproc::run({gUploader, "-p", port, "-i", "127.0.0.1", "-m", row.model, "-f", path,
                           "-u", kUser, "-P", kPassword, "-G"},
                          "", 60s);
        // Taken before waiting for the camera, so it covers the uploader's run alone.
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        EXPECT_EQ(camera.wait(15s), 0) << camera.errors();
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.out, kSuccess);
        EXPECT_EQ(run.exitStatus, 0);

        std::vector<std::string> lines;
        std::istringstream err(run.err);
        for (std::string line; std::getline(err, line);)
            lines.push_back(line);
        // At least one progress line and "waiting". The empty package gives just these two:
        // "progress 0 0" and "waiting".
        ASSERT_GE(lines.size(), 2u) << run.err;
        EXPECT_EQ(lines.back(), "waiting") << run.err;
        std::uint64_t last = 0;
        // Stops one short of the end, as the last line is "waiting" and has been checked already.
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            SCOPED_TRACE(lines[i]);
            std::istringstream words(lines[i]);
            std::string word, rest;
            std::uint64_t sent = 0, total = 0;
            // The failing read of `rest` shows that nothing follows the two numbers.
            ASSERT_TRUE(words >> word >> sent >> total && word == "progress" && !(words >> rest));
            // Writing the numbers out again and comparing catches what the stream reader
            // tolerates, such as double blanks, leading zeros or a sign.
            EXPECT_EQ(lines[i], "progress " + std::to_string(sent) + " " + std::to_string(total));
            EXPECT_EQ(total, row.size);
            if (i == 0)
                EXPECT_EQ(sent, 0u);
            else
                EXPECT_GT(sent, last) << "SENT rises";
            last = sent;
        }
        // For the empty package the single line has 0 of 0, so this holds there as well.
        EXPECT_EQ(last, row.size) << "the last line before waiting has SENT equal to TOTAL";
        const std::size_t progressLines = lines.size() - 1;
        // At most ten a second over the whole run, which holds the send.
        EXPECT_LE(progressLines, 1 + static_cast<std::size_t>(10 * elapsed))
            << progressLines << " lines in " << elapsed << " s";
        if (row.size != 0)
            EXPECT_GE(progressLines, 3u) << "a line between the first and the last";
        else
            EXPECT_EQ(progressLines, 1u);
    }
}

// camera-sim started with all three standard streams closed still serves and stores the package
// as sent: none of its sockets, pipes or files takes a stream's number.
TEST(CameraSimStreams, ClosedStreamsStillServe) {
    ASSERT_FALSE(gUploader.empty()) << "run with --uploader PATH --camera-sim PATH";
    testproc::TempDir dir("upload-test");
    ASSERT_FALSE(dir.path().empty());
    const std::string store = dir.path() + "/store";
    ASSERT_EQ(::mkdir(store.c_str(), 0700), 0);
    // With standard output closed there is no first line to read, so the port comes through this
    // file instead of listeningPort().
    const std::string ready = dir.path() + "/ready";
    const std::string path = dir.path() + "/Firmware_60_1_1_4.pkg";
    const std::string bytes = packageBytes(70000);
    ASSERT_TRUE(writeFile(path, bytes));
    testproc::Background camera;
    ASSERT_TRUE(camera.start({"/bin/sh", "-c", "exec \"$0\" \"$@\" <&- >&- 2>&-", gCameraSim,
                              "--listen", "127.0.0.1", "--port", "0", "--password", kPassword,
                              "--store", store, "--ready-file", ready, "--requests", "1"}));
    std::string port;
    // Up to 500 tries with 20 ms between them, about 10 s. poll() without descriptors serves as
    // the pause.
    for (int tries = 0; tries < 500 && port.empty(); ++tries) {
        port = testproc::readFile(ready);
        if (port.empty())
            ::poll(nullptr, 0, 20);
    }
    ASSERT_FALSE(port.empty()) << "camera-sim did not get ready";
    // Removes the line end, which would otherwise become part of the uploader's -p value.
    port.erase(port.find_last_not_of("\n") + 1);
    const testproc::Finished run = testproc::run({gUploader, "-p", port, "-i", "127.0.0.1", "-m",
                                                  "HD1", "-f", path, "-u", kUser, "-P", kPassword},
                                                 "", 30s);
    EXPECT_EQ(run.exitStatus, 0) << run.out;
    EXPECT_EQ(camera.wait(15s), 0);
    EXPECT_TRUE(testproc::readFile(store + "/package-1") == bytes) << "the stored package differs";
}

// A camera-sim for one request, started; returns its port, or "" when it did not get ready.
std::string startCamera(testproc::Background& camera, const std::vector<std::string>& more = {}) {
    std::vector<std::string> argv = {gCameraSim, "--listen",   "127.0.0.1", "--port",
                                     "0",        "--user",     kUser,       "--password",
                                     kPassword,  "--requests", "1"};
    // Added last, as in Outcome, so that the caller's options can override the defaults.
    argv.insert(argv.end(), more.begin(), more.end());
    if (!camera.start(argv))
        return "";
    // The caller owns `camera` and must keep it alive during the upload, because its destructor
    // kills the process.
    const unsigned port = testproc::listeningPort(camera, 10s);
    return port ? std::to_string(port) : "";
}

// On a terminal the meter runs, unless -G has standard error carry the lines.
TEST(UploadProgress, DashGTurnsTheTerminalMeterOff) {
    ASSERT_FALSE(gUploader.empty()) << "run with --uploader PATH --camera-sim PATH";
    struct Row {
        const char* name;
        bool dashG;
    };
    for (const Row& row : {Row{"meter", false}, Row{"-G lines", true}}) {
        SCOPED_TRACE(row.name);
        testproc::TempDir dir("upload-test");
        ASSERT_FALSE(dir.path().empty());
        const std::string path = dir.path() + "/package";
        ASSERT_TRUE(writeFile(path, packageBytes(2 * 1024 * 1024)));
        testproc::Background camera;
        const std::string port = startCamera(camera);
        ASSERT_NE(port, "") << "camera-sim did not get ready";
        std::vector<std::string> argv = {gUploader, "-p", port, "-i",  "127.0.0.1", "-m",     "VGA",
                                         "-f",      path, "-u", kUser, "-P",        kPassword};
        if (row.dashG)
            argv.push_back("-G");
        // Standard error is a terminal in both rows, so -G is the only difference between them.
        const testproc::Finished run = testproc::run(argv, "", 30s, true);
        EXPECT_EQ(camera.wait(15s), 0) << camera.errors();
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.out, kSuccess);
        EXPECT_EQ(run.exitStatus, 0);
        if (row.dashG) {
            // This works because the pseudo-terminal is in raw mode: otherwise it would turn each
            // line end into "\r\n" and a carriage return would appear without any meter.
            EXPECT_EQ(run.err.find('\r'), std::string::npos) << "no meter: " << run.err;
            // 2097152 is the package size, 2 MiB, written out in bytes.
            EXPECT_EQ(run.err.rfind("progress 0 2097152\n", 0), 0u) << run.err;
            EXPECT_TRUE(endsWithLine(run.err, "waiting")) << run.err;
        } else {
            EXPECT_NE(run.err.find("\r2.0 MiB / 2.0 MiB  100%"), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("progress "), std::string::npos) << run.err;
        }
    }
}

// -G lines are advice: a standard-error pipe that nobody reads must not hold the upload.
TEST(UploadProgress, UnreadErrorPipeDoesNotHoldTheUpload) {
    ASSERT_FALSE(gUploader.empty()) << "run with --uploader PATH --camera-sim PATH";
    for (const char* model : {"VGA", "HD1"}) {
        SCOPED_TRACE(model);
        testproc::TempDir dir("upload-test");
        ASSERT_FALSE(dir.path().empty());
        const std::string path = dir.path() + "/package";
        // 4 MiB at 4096 KiB per second take about a second, time enough for several progress
        // lines.
        ASSERT_TRUE(writeFile(path, packageBytes(4 * 1024 * 1024)));
        testproc::Background camera;
        // Slow enough for a few lines; each would block on the full pipe.
        const std::string port = startCamera(camera, {"--read-rate", "4096"});
        ASSERT_NE(port, "") << "camera-sim did not get ready";
        const testproc::Finished run =
            testproc::run({gUploader, "-p", port, "-i", "127.0.0.1", "-m", model, "-f", path, "-u",
                           kUser, "-P", kPassword, "-G"},
                          "", 30s, testproc::ErrorStream::FullPipe);
        ASSERT_TRUE(run.started);
        // A blocking write to the full pipe would last until the 30 s limit. What the uploader
        // wrote there is not checked, since nobody reads the pipe.
        EXPECT_FALSE(run.timedOut) << "KV-webui-tool was held by its standard error";
        EXPECT_EQ(run.out, kSuccess);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(camera.wait(15s), 0) << camera.errors();
    }
}

} // namespace

int main(int argc, char** argv) {
    // Comes first: it takes googletest's own options out of argv and expands the parameter rows.
    testing::InitGoogleTest(&argc, argv);
    // Needs a following word for the value, so an option at the very end is ignored, as are
    // unknown words. The inner ++i steps over the value so that it is not itself read as an
    // option.
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--uploader")
            gUploader = argv[++i];
        else if (word == "--camera-sim")
            gCameraSim = argv[++i];
    }
    return RUN_ALL_TESTS();
}
