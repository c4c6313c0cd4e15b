// Search answers as the window takes them: the sender of a datagram classified, its entry
// written, and the entry taken apart again by "OK".
#include "check.h"

#include "discovery.h"

#include <QString>
#include <QStringList>

#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace discovery;

namespace {

void checkEntry(ExchangeKind kind, const QString& sender, const QStringList& own) {
    const DatagramOutcome outcome = classifyDatagram(kind, sender, own);
    FUZZ_CHECK(outcome.bareAddressLine == (kind == ExchangeKind::Broadcast));
    FUZZ_CHECK(outcome.accepted == !own.contains(sender, Qt::CaseSensitive));
    if (!outcome.accepted) {
        FUZZ_CHECK(outcome.entry.isEmpty());
        return;
    }
    FUZZ_CHECK(outcome.entry == searchResultEntry(sender, kind));
    FUZZ_CHECK(outcome.entry.startsWith(sender));
    const EntryChoice choice = splitSearchResultEntry(outcome.entry);
    // Whatever the sender's text, "OK" takes a prefix of it as the address.
    FUZZ_CHECK(sender.startsWith(choice.address));
    // A sender without blanks and "=" comes back whole, with the package type of its exchange.
    if (!sender.contains(QLatin1Char(' ')) && !sender.contains(QLatin1Char('='))) {
        FUZZ_CHECK(choice.address == sender);
        FUZZ_CHECK(choice.fileType == packageType(kind));
    }
}

} // namespace

// Input: a kind byte, four address bytes as a datagram's sender, then NUL-separated texts: a
// sender text of any form and the machine's own addresses.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5)
        return 0;
    const ExchangeKind kind = data[0] & 1 ? ExchangeKind::Multicast : ExchangeKind::Broadcast;
    QStringList texts =
        QString::fromLatin1(reinterpret_cast<const char*>(data) + 5, qsizetype(size - 5))
            .split(QLatin1Char('\0'));
    const QString anySender = texts.takeFirst();
    const QStringList own = texts;

    // The sender as the exchange writes it: inet_ntoa of the address recvfrom reported.
    in_addr address{};
    std::memcpy(&address.s_addr, data + 1, 4);
    const QString sender = QString::fromLatin1(::inet_ntoa(address));
    checkEntry(kind, sender, own);
    checkEntry(kind, anySender, own);

    // An entry of any text, as a list item might hold: never a crash, never more than it holds.
    const EntryChoice choice = splitSearchResultEntry(anySender);
    FUZZ_CHECK(anySender.startsWith(choice.address));
    FUZZ_CHECK(choice.fileType.size() <= anySender.size());
    FUZZ_CHECK(choice.fileType.isEmpty() || anySender.contains(QLatin1Char('=')));
    return 0;
}
