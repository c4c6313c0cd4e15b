// Camera files as ipcamera-update reads them: plain lines, ipcamera-find's lines and its JSON
// lines, then each camera once.
#include "check.h"

#include "camera_series.h"
#include "cameras.h"

#include <QByteArray>
#include <QSet>

#include <cstddef>
#include <cstdint>

using namespace updatecli;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const CamerasParse parsed = parseCameraFile(text, QStringLiteral("f"));
    if (!parsed.error.isEmpty()) {
        // A wrong line names its number, and nothing of the file is taken.
        FUZZ_CHECK(parsed.cameras.isEmpty());
        FUZZ_CHECK(parsed.error.startsWith(QLatin1String("f:")));
        const int line = parsed.error.section(QLatin1Char(':'), 1, 1).toInt();
        FUZZ_CHECK(line >= 1 && line <= text.count('\n') + 1);
        return 0;
    }
    for (const CameraEntry& camera : parsed.cameras) {
        // What was taken reads back as itself.
        CameraEntry again;
        QString error;
        const QString word = camera.port.isEmpty()
                                 ? camera.address
                                 : camera.address + QLatin1Char(':') + camera.port;
        FUZZ_CHECK(parseAddressWord(word, &again, &error));
        FUZZ_CHECK(again.address == camera.address && again.port == camera.port);
    }
    const CameraList list = mergeCameras(parsed.cameras, &series::kVga);
    FUZZ_CHECK(list.error.isEmpty());
    FUZZ_CHECK(list.cameras.size() + list.notes.size() == parsed.cameras.size());
    QSet<QString> seen;
    for (const CameraEntry& camera : list.cameras) {
        FUZZ_CHECK(camera.series != nullptr);
        const QString key = camera.address + QLatin1Char(' ') + camera.port;
        FUZZ_CHECK(!seen.contains(key));
        seen.insert(key);
    }
    return 0;
}
