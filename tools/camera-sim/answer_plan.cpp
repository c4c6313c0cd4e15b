#include "answer_plan.h"

namespace camsim {

AnswerPlan planAnswer(const HeadParse& parse, const SimOptions& o) {
    AnswerPlan plan;
    if (!parse.ok) {
        plan.early = 400;
        plan.closeAtOnce = true;
        return plan;
    }
    const RequestHead& head = parse.head;
    const Endpoint endpoint = endpointOf(head.target);
    const bool served = (endpoint == Endpoint::Vga && o.vga) || (endpoint == Endpoint::Hd && o.hd);
    if (endpoint != Endpoint::Other)
        plan.series = endpoint == Endpoint::Vga ? "vga" : "hd";

    const ContentLength length = contentLengthOf(head);
    const std::string* contentType = head.header("Content-Type");
    const auto boundary = contentType ? multipartBoundary(*contentType) : std::nullopt;

    if (!served) {
        plan.early = 404;
    } else if (head.method != "POST") {
        plan.early = 405;
    } else if (length.kind == ContentLength::Absent) {
        plan.early = 411;
    } else if (length.kind == ContentLength::Invalid) {
        plan.early = 400;
    } else if (!boundary) {
        plan.early = 400;
    } else {
        const auto account = endpoint == Endpoint::Vga ? vgaAccount(head.target)
                                                       : basicAccount(head.header("Authorization"));
        const bool ok = account && account->user == o.user && account->password == o.password;
        plan.account = ok ? "ok" : "bad";
        if (ok)
            plan.final = o.fault == Fault::Error500 ? 500 : 200;
        else if (endpoint == Endpoint::Hd)
            plan.early = 401; // HD cameras reject the account before the package arrives
        else
            plan.final = 401; // VGA cameras only answer after the whole package
        plan.readParts = true;
        plan.boundary = *boundary;
    }
    // Without a trustworthy length the end of the body is unknown: answer and close.
    if (length.kind == ContentLength::Invalid) {
        plan.closeAtOnce = true;
        return plan;
    }

    const bool mute = o.fault == Fault::Close || o.fault == Fault::Silent;
    if (mute) {
        plan.early = plan.final = 0;
        plan.afterBody = o.fault == Fault::Close ? AfterBody::Close : AfterBody::Silent;
    }
    plan.delayMs = o.fault == Fault::Slow ? o.delayMs : 0;

    // --answer-after: what the request earns is answered part-way, a wrong HD account as well.
    plan.bodyLength = length.kind == ContentLength::Valid ? length.value : 0;
    if (o.answerAfter != 0 && o.answerAfter < plan.bodyLength && !mute) {
        plan.partWay = plan.early != 0 ? plan.early : plan.final;
        plan.early = plan.final = 0;
    }
    if (o.fault == Fault::Reset)
        plan.resetAt = plan.bodyLength / 2;

    const std::string* expect = head.header("Expect");
    plan.sendContinue = expect && equalsNoCase(*expect, "100-continue") && plan.early == 0 &&
                        !mute && plan.bodyLength > 0;
    // A client that sends on regardless then has sent all of it before the refusal comes.
    if (o.refuseAfterBody && plan.early != 0) {
        plan.final = plan.early;
        plan.early = 0;
    }
    return plan;
}

} // namespace camsim
