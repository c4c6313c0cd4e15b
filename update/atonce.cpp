#include "atonce.h"

#include <cmath>

std::optional<FirstCameraTimes> firstCameraTimes(const QList<BatchRow>& rows) {
    const BatchRow* first = nullptr;
    for (const BatchRow& row : rows) {
        if (row.result != BatchResult::Back || !row.sendingSince.isValid() ||
            !row.packageOut.isValid() || !row.ended.isValid()) {
            continue;
        }
        if (!first || row.ended < first->ended) {
            first = &row;
        }
    }
    if (!first) {
        return std::nullopt;
    }
    return FirstCameraTimes{first->sendingSince.msecsTo(first->packageOut),
                            first->packageOut.msecsTo(first->ended), first->package.size,
                            first->camera.series};
}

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
