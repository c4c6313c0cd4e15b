// This machine's neighbour table as the batch reads it for a camera's MAC: any text, never a
// crash; an entry found is complete, and its MAC is what the key of that address becomes.
#include "check.h"

#include "camerakey.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

// Input: the text of /proc/net/arp.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<Neighbour> table = parseNeighbourTable(text);
    FUZZ_CHECK(table.size() <= text.count('\n') + 1);
    for (const Neighbour& entry : table) {
        FUZZ_CHECK(entry.mac.size() == 17 && entry.mac == entry.mac.toLower());
        FUZZ_CHECK(entry.mac != QLatin1String("00:00:00:00:00:00"));
        FUZZ_CHECK(!entry.address.isEmpty() && !entry.interfaceName.isEmpty());
        const QString mac = neighbourMac(table, entry.address);
        // Empty only where the address has two different MACs.
        FUZZ_CHECK(mac.isEmpty() || cameraKey(mac, entry.address, 80) == mac);
        FUZZ_CHECK(!cameraKey(QString(), entry.address, 80).isEmpty());
    }
    return 0;
}
