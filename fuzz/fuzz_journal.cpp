// The journal as the batch reads it back: any bytes, a line torn anywhere, never a crash; every
// attempt it gives is whole, and written again it reads back the same.
#include "check.h"

#include "journal.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace {

bool same(const JournalAttempt& a, const JournalAttempt& b) {
    return a.id == b.id && a.key == b.key && a.mac == b.mac && a.address == b.address &&
           a.port == b.port && a.series == b.series && a.hostName == b.hostName &&
           a.package.fileName == b.package.fileName && a.package.size == b.package.size &&
           a.package.sha256 == b.package.sha256 && a.outcome == b.outcome &&
           a.secondsBack == b.secondsBack;
}

} // namespace

// Input: the journal's text, as the file holds it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const JournalRead read = parseJournal(text);
    FUZZ_CHECK(read.attempts.size() + read.passedOver.size() <= text.count('\n') + 1);
    for (const JournalAttempt& attempt : read.attempts) {
        FUZZ_CHECK(!attempt.id.isEmpty() && !attempt.key.isEmpty() && attempt.port > 0);
        FUZZ_CHECK(attempt.started.isValid());
        FUZZ_CHECK(attempt.ended.isValid() == !attempt.outcome.isEmpty());
        const JournalEvent event =
            attempt.ended.isValid() ? JournalEvent::End : JournalEvent::Start;
        const JournalRead again = parseJournal(journalLine(attempt, event));
        FUZZ_CHECK(again.passedOver.isEmpty() && again.attempts.size() == 1);
        FUZZ_CHECK(same(again.attempts[0], attempt));
    }
    // Cut anywhere, the text loses at most the line that was cut.
    const qsizetype cut = text.size() / 2;
    const JournalRead head = parseJournal(text.left(cut));
    FUZZ_CHECK(head.attempts.size() <= read.attempts.size() + 1);
    return 0;
}
