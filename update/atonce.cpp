#include "atonce.h"

#include <cmath>

std::optional<int> suggestedAtOnce(const std::optional<FirstCameraTimes>& first,
                                   std::optional<qint64> packageBytes) {
    if (!first) {
        return std::nullopt;
    }
    const double restart = double(qMax<qint64>(0, first->restartMs));
    double upload = double(qMax<qint64>(0, first->uploadMs));
    if (packageBytes && first->packageBytes && *packageBytes > 0 && *first->packageBytes > 0) {
        upload = upload * double(*packageBytes) / double(*first->packageBytes);
    }
    if (upload <= 0) {
        // An upload too short to measure: only the restart holds a slot.
        return restart > 0 ? kMaxAtOnce : 1;
    }
    const double ratio = restart / upload;
    if (ratio >= kMaxAtOnce) {
        return kMaxAtOnce; // before lround, which a huge ratio would overflow
    }
    return qBound(1, int(std::lround(1.0 + ratio)), kMaxAtOnce);
}

namespace {

// Whole seconds, and tenths below ten seconds where they are not whole: "0.4 s", "2 s", "14 s".
QString secondsText(qint64 ms) {
    ms = qMax<qint64>(0, ms);
    if (ms < 9950 && (ms + 50) / 100 % 10 != 0) {
        return QStringLiteral("%1 s").arg(double(ms) / 1000.0, 0, 'f', 1);
    }
    return QStringLiteral("%1 s").arg((ms + 500) / 1000);
}

} // namespace

QString suggestionText(int atOnce) {
    return QStringLiteral("Suggested: %1").arg(atOnce);
}

QString suggestionReason(const FirstCameraTimes& times) {
    return QStringLiteral("the first camera took %1 to upload and %2 to restart")
        .arg(secondsText(times.uploadMs), secondsText(times.restartMs));
}

bool FirstCameraTimer::saw(const CameraKey& key, Event event, const QDateTime& at,
                           std::optional<qint64> packageBytes) {
    if (measured) {
        return false;
    }
    if (event == Event::Started) {
        marks[key] = Marks{at, {}, {}};
        return false;
    }
    const auto found = marks.find(key);
    if (found == marks.end()) {
        return false;
    }
    Marks& mark = found->second;
    switch (event) {
    case Event::PackageOut:
        if (!mark.out.isValid()) {
            mark.out = at;
        }
        return false;
    case Event::Restart:
        if (!mark.out.isValid()) {
            mark.out = at;
        }
        if (!mark.restart.isValid()) {
            mark.restart = at;
        }
        return false;
    case Event::Back:
        if (!mark.restart.isValid()) {
            return false; // no watch seen: no restart to time
        }
        measured = FirstCameraTimes{mark.started.msecsTo(mark.out), mark.restart.msecsTo(at),
                                    packageBytes};
        marks.clear();
        return true;
    case Event::Started:
        break;
    }
    return false;
}
