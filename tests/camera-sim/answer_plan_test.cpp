// What the simulated camera answers to a request head under each set of options: one table,
// so that a change to one answer shows which requests it moves.
#include "answer_plan.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace camsim;

namespace {

// The VGA account travels in the query string, so the right and the wrong password need two
// targets. The HD account is a header and can be added to one target.
const char* const kVga = "/upgrade_htmls.cgi?user=admin&pwd=pw";
const char* const kVgaWrong = "/upgrade_htmls.cgi?user=admin&pwd=no";
const char* const kHd = "/web/cgi-bin/hi3510/upgrade.cgi";
// Each header constant ends in its own line end, so that rows can join several with + and head()
// can close the block.
const char* const kMultipart = "Content-Type: multipart/form-data; boundary=XyZ\r\n";
const char* const kHdAccount = "Authorization: Basic YWRtaW46cHc=\r\n"; // admin:pw
const char* const kHdWrong = "Authorization: Basic YWRtaW46bm8=\r\n";   // admin:no

// Builds a request head and no body, which is enough because the plan is made from the head alone.
// `headers` must be empty or whole lines ending in "\r\n"; the last "\r\n" is the blank line that
// ends the head.
std::string head(const std::string& method, const std::string& target, const std::string& headers) {
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

// The length is text, not a number, so that a row can declare one that does not parse, such as
// "12x".
std::string post(const std::string& target, const std::string& headers,
                 const std::string& length = "1000") {
    return head("POST", target, "Content-Length: " + length + "\r\n" + headers);
}

// The plan in one line, so that a row states all of it.
std::string describe(const AnswerPlan& p) {
    // A value other than Answer and Close reads as "silent".
    const char* after = p.afterBody == AfterBody::Answer  ? "answer"
                        : p.afterBody == AfterBody::Close ? "close"
                                                          : "silent";
    // Optional words appear only when their flag is set, so a row without " continue" or "
    // close-at-once" also demands that the flag is off. The boundary is shown only when the parts
    // are to be read.
    std::string text =
        p.series + " account=" + p.account + " early=" + std::to_string(p.early) +
        " final=" + std::to_string(p.final) + " part-way=" + std::to_string(p.partWay) +
        (p.closeAtOnce ? " close-at-once" : "") + (p.readParts ? " parts=" + p.boundary : "") +
        (p.sendContinue ? " continue" : "") + " length=" + std::to_string(p.bodyLength);
    // Printed whenever the optional holds a value, so a reset at byte 0 would still show and
    // differ from no reset.
    if (p.resetAt)
        text += " reset-at=" + std::to_string(*p.resetAt);
    return text + " delay=" + std::to_string(p.delayMs) + " after=" + after;
}

// The stages `early`, `part-way` and `final` hold the status sent there, 0 meaning no answer at
// that stage. No row expects more than one of them to be set; the close and silent faults expect
// none.
TEST(CameraSimAnswerPlan, FollowsTheHeadAndTheOptions) {
    struct Case {
        const char* name;
        std::string head;
        // Changes the defaults for this row; it runs after the password is set, so a row could
        // replace that as well.
        std::function<void(SimOptions&)> options;
        const char* plan;
    };
    const auto none = [](SimOptions&) {};
    // Worked numbers: a reset on a length of 1001 comes at 1001 / 2 = 500. With a length of 1000,
    // answerAfter 300 moves the status to part-way, while 1000 is not inside the body and leaves
    // it in final. "100-Continue" and "100-continue" differ in case on purpose, as the expectation
    // is matched without regard to case.
    const std::vector<Case> cases = {
        {"vga upload", post(kVga, kMultipart), none,
         "vga account=ok early=0 final=200 part-way=0 parts=XyZ length=1000 delay=0 "
         "after=answer"},
        {"hd upload", post(kHd, std::string(kMultipart) + kHdAccount), none,
         "hd account=ok early=0 final=200 part-way=0 parts=XyZ length=1000 delay=0 "
         "after=answer"},
        {"vga wrong account: answered after the package", post(kVgaWrong, kMultipart), none,
         "vga account=bad early=0 final=401 part-way=0 parts=XyZ length=1000 delay=0 "
         "after=answer"},
        {"hd wrong account: answered at once", post(kHd, std::string(kMultipart) + kHdWrong), none,
         "hd account=bad early=401 final=0 part-way=0 parts=XyZ length=1000 delay=0 "
         "after=answer"},
        {"hd without an account", post(kHd, kMultipart), none,
         "hd account=bad early=401 final=0 part-way=0 parts=XyZ length=1000 delay=0 "
         "after=answer"},
        {"head that does not parse", "POST\r\n\r\n", none,
         "- account=- early=400 final=0 part-way=0 close-at-once length=0 delay=0 after=answer"},
        {"unknown path", post("/index.html", kMultipart), none,
         "- account=- early=404 final=0 part-way=0 length=1000 delay=0 after=answer"},
        {"series not served", post(kHd, std::string(kMultipart) + kHdAccount),
         [](SimOptions& o) { o.hd = false; },
         "hd account=- early=404 final=0 part-way=0 length=1000 delay=0 after=answer"},
        {"series not served, refused after the body",
         post(kHd, std::string(kMultipart) + kHdAccount),
         [](SimOptions& o) {
             // Turning the series off alone gives the 404 early, as the row above shows;
             // refuseAfterBody moves the same status to final.
             o.hd = false;
             o.refuseAfterBody = true;
         },
         "hd account=- early=0 final=404 part-way=0 length=1000 delay=0 after=answer"},
        {"GET", head("GET", kVga, ""), none,
         "vga account=- early=405 final=0 part-way=0 length=0 delay=0 after=answer"},
        {"no length", head("POST", kVga, kMultipart), none,
         "vga account=- early=411 final=0 part-way=0 length=0 delay=0 after=answer"},
        {"length that does not parse", post(kVga, kMultipart, "12x"), none,
         "vga account=- early=400 final=0 part-way=0 close-at-once length=0 delay=0 "
         "after=answer"},
        {"no multipart boundary", post(kVga, "Content-Type: text/plain\r\n"), none,
         "vga account=- early=400 final=0 part-way=0 length=1000 delay=0 after=answer"},
        {"fault 500", post(kVga, kMultipart), [](SimOptions& o) { o.fault = Fault::Error500; },
         "vga account=ok early=0 final=500 part-way=0 parts=XyZ length=1000 delay=0 "
         "after=answer"},
        {"fault close", post(kVga, kMultipart), [](SimOptions& o) { o.fault = Fault::Close; },
         "vga account=ok early=0 final=0 part-way=0 parts=XyZ length=1000 delay=0 after=close"},
        {"fault silent, also to a wrong hd account", post(kHd, std::string(kMultipart) + kHdWrong),
         [](SimOptions& o) { o.fault = Fault::Silent; },
         "hd account=bad early=0 final=0 part-way=0 parts=XyZ length=1000 delay=0 after=silent"},
        {"fault slow", post(kVga, kMultipart),
         [](SimOptions& o) {
             // The fault and the delay are both needed: the next row sets the same 250 ms without
             // the fault and expects delay=0.
             o.fault = Fault::Slow;
             o.delayMs = 250;
         },
         "vga account=ok early=0 final=200 part-way=0 parts=XyZ length=1000 delay=250 "
         "after=answer"},
        {"the delay counts for the slow fault only", post(kVga, kMultipart),
         [](SimOptions& o) { o.delayMs = 250; },
         "vga account=ok early=0 final=200 part-way=0 parts=XyZ length=1000 delay=0 "
         "after=answer"},
        {"fault reset: half the body", post(kVga, kMultipart, "1001"),
         [](SimOptions& o) { o.fault = Fault::Reset; },
         "vga account=ok early=0 final=200 part-way=0 parts=XyZ length=1001 reset-at=500 delay=0 "
         "after=answer"},
        {"answer part-way", post(kVga, kMultipart), [](SimOptions& o) { o.answerAfter = 300; },
         "vga account=ok early=0 final=0 part-way=200 parts=XyZ length=1000 delay=0 "
         "after=answer"},
        {"answer part-way, a wrong hd account as well",
         post(kHd, std::string(kMultipart) + kHdWrong), [](SimOptions& o) { o.answerAfter = 300; },
         "hd account=bad early=0 final=0 part-way=401 parts=XyZ length=1000 delay=0 "
         "after=answer"},
        {"answer part-way past the body: answered after it", post(kVga, kMultipart),
         [](SimOptions& o) { o.answerAfter = 1000; },
         "vga account=ok early=0 final=200 part-way=0 parts=XyZ length=1000 delay=0 "
         "after=answer"},
        {"expect 100-continue", post(kVga, std::string(kMultipart) + "Expect: 100-Continue\r\n"),
         none,
         "vga account=ok early=0 final=200 part-way=0 parts=XyZ continue length=1000 delay=0 "
         "after=answer"},
        {"no continue to an early refusal",
         post(kHd, std::string(kMultipart) + kHdWrong + "Expect: 100-continue\r\n"), none,
         "hd account=bad early=401 final=0 part-way=0 parts=XyZ length=1000 delay=0 "
         "after=answer"},
        {"no continue from a silent camera",
         post(kVga, std::string(kMultipart) + "Expect: 100-continue\r\n"),
         [](SimOptions& o) { o.fault = Fault::Silent; },
         "vga account=ok early=0 final=0 part-way=0 parts=XyZ length=1000 delay=0 after=silent"},
        {"no continue to an empty body",
         post(kVga, std::string(kMultipart) + "Expect: 100-continue\r\n", "0"), none,
         "vga account=ok early=0 final=200 part-way=0 parts=XyZ length=0 delay=0 after=answer"},
    };
    // Every row starts from fresh options, so a fault set by one cannot leak into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimOptions options;
        // The password is empty by default, so without this the accounts carrying "pw" would not
        // count as ok. The user name stays at its default, "admin".
        options.password = "pw";
        c.options(options);
        // A failed parse is not a test failure here: it goes on to planAnswer, which must turn it
        // into a 400 and a close at once.
        const HeadParse parse = parseRequestHead(c.head);
        // The whole plan is compared as one string, so a change in a field the row was not written
        // for fails too. The head is printed to show which request moved.
        EXPECT_EQ(describe(planAnswer(parse, options)), c.plan) << c.head;
    }
}

} // namespace
