#pragma once
// The "At once" that suits a batch, from what its first camera back showed: while cameras
// restart, the link is free to send to others.

#include "batchqueue.h"

#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>

// What the first camera that came back took.
struct FirstCameraTimes {
    // From its start of sending to "waiting" (or "watching"): the package over the link.
    qint64 uploadMs = 0;
    // From then to "back N": its answer and its restart, its slot held and the link idle.
    qint64 restartMs = 0;
    // The size of the package it was sent; empty when it was not known.
    std::optional<qint64> packageBytes;
    series::Id series = series::Id::Vga;
};

// The times of the row back first; none before a camera came back.
std::optional<FirstCameraTimes> firstCameraTimes(const QList<BatchRow>& rows);

// About 1 + restart / upload, within 1 .. kMaxAtOnce: the upload of `packageBytes` at the first
// camera's link speed, or its own upload time when either size is unknown. None before a camera
// came back.
std::optional<int> suggestedAtOnce(const std::optional<FirstCameraTimes>& first,
                                   std::optional<qint64> packageBytes = std::nullopt);

// "Suggested: 8"
QString suggestionText(int atOnce);

// "the first camera took 2 s to upload and 14 s to restart"
QString suggestionReason(const FirstCameraTimes& times);
