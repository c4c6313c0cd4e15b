#pragma once
// The cameras of one run: ADDRESS[:PORT] words and the lines of camera files, each camera once.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace series {
struct CameraSeries;
}

namespace updatecli {

struct CameraEntry {
    QString address;                              // dotted IPv4
    QString port;                                 // empty: --port
    const series::CameraSeries* series = nullptr; // null: --series
    QString hostName;                             // empty when unknown
    QString interfaceName;
    bool operator==(const CameraEntry& other) const {
        return address == other.address && port == other.port && series == other.series &&
               hostName == other.hostName && interfaceName == other.interfaceName;
    }
};

// A camera's address as one word, "198.18.1.1" or "198.18.1.1:8080"; false with the reason.
bool parseAddressWord(const QString& word, CameraEntry* entry, QString* error);

struct CamerasParse {
    QList<CameraEntry> cameras;
    // The first wrong line: "cams.txt:3: ...", empty when every line was read.
    QString error;
};

// One file's text. Each line is "ADDRESS[:PORT] [SERIES]", an ipcamera-find line ("ADDRESS
// SERIES HOST IFACE", "-" for none) or its --json line; blank lines and "#" lines are passed
// over. `source` names the file in the error.
CamerasParse parseCameraFile(const QByteArray& text, const QString& source);

struct CameraList {
    QList<CameraEntry> cameras;
    // Lines for standard error: a camera given again (same address and port) is passed over.
    QStringList notes;
    // A camera without a series while --series gives none; empty when each has one.
    QString error;
};

// Each camera once (address and port; the first one given stays); a camera without a series
// takes `fallback`.
CameraList mergeCameras(const QList<CameraEntry>& given, const series::CameraSeries* fallback);

} // namespace updatecli
