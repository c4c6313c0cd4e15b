#pragma once
// What ipcamera-find prints: the cameras found, sorted and each once, as lines or JSON, and
// the line for a search that nobody answered.

#include "camera_series.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace find {

struct FoundCamera {
    quint32 address = 0; // IPv4, host byte order
    series::Id series = series::Id::Vga;
    QString hostname;      // empty when none is known
    QString interfaceName; // empty when not known
    QString mac;           // empty when this machine's neighbour table does not know it
};

// "198.18.1.1"
QString addressText(quint32 address);

// Sorted by address (as numbers) and then series (VGA first, as the window lists it); a
// camera that answered one series twice is listed once, with what its first answer said.
QList<FoundCamera> listedCameras(const QList<FoundCamera>& answers);

// "198.18.1.1 VGA camera-1 eth0", with "-" for an empty host name or interface; a blank or
// control character in a name becomes "?", so that each field stays one word.
QString cameraLine(const FoundCamera& camera);

// {"address":"198.18.1.1","series":"VGA","hostname":"camera-1","interface":"eth0",
// "mac":"02:00:c6:12:01:01"}, with null for an unknown host name, interface or MAC.
QString cameraJson(const FoundCamera& camera);

// One line for standard error when no camera answered: the exchanges that failed, the
// interfaces asked ("eth0 (198.18.0.1)") and the ports a firewall must let answers in to.
QString noAnswerLine(const QStringList& askedInterfaces, const QStringList& failures,
                     const QList<unsigned>& ports);

enum ExitStatus {
    kExitFound = 0,
    kExitNoAnswer = 1,
    kExitBadOption = 2,
    kExitNothingSent = 3,
    kExitAnswersLost = 4,  // answers were dropped also after the request went out again
    kExitOutputFailed = 5, // the lines could not be written (a full disk, a closed output)
};

} // namespace find
