#pragma once
// The "At once" that suits a batch, from what its first camera showed: while cameras restart,
// the link is free to send to others.

#include "batchqueue.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>
#include <map>
#include <optional>

// What the first camera that came back took.
struct FirstCameraTimes {
    // From the uploader's start to "waiting" (or "watching"): the package over the link.
    qint64 uploadMs = 0;
    // From "watching" (or "restarting") to "back N".
    qint64 restartMs = 0;
    // The size of the package it was sent; empty when it was not known.
    std::optional<qint64> packageBytes;
};

// About 1 + restart / upload, within 1 .. kMaxAtOnce: the upload of `packageBytes` at the first
// camera's link speed, or its own upload time when either size is unknown. None before a camera
// came back.
std::optional<int> suggestedAtOnce(const std::optional<FirstCameraTimes>& first,
                                   std::optional<qint64> packageBytes = std::nullopt);

// "Suggested: 8"
QString suggestionText(int atOnce);

// "the first camera took 2 s to upload and 14 s to restart"
QString suggestionReason(const FirstCameraTimes& times);

// Follows each camera's run through its phases and keeps the times of the first that came back.
class FirstCameraTimer {
public:
    enum class Event {
        Started,    // the uploader runs
        PackageOut, // "waiting" or "watching"
        Restart,    // "watching" or "restarting"
        Back,       // "back N"
    };

    // True when this event made the first measurement.
    bool saw(const CameraKey& key, Event event, const QDateTime& at,
             std::optional<qint64> packageBytes = std::nullopt);
    // The camera's run ended; a later run of it starts afresh.
    void ended(const CameraKey& key) { marks.erase(key); }
    const std::optional<FirstCameraTimes>& first() const { return measured; }

private:
    struct Marks {
        QDateTime started;
        QDateTime out;
        QDateTime restart;
    };
    std::map<CameraKey, Marks> marks;
    std::optional<FirstCameraTimes> measured;
};
