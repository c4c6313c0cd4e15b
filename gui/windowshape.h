#pragma once

#include <QPoint>
#include <QRegion>
#include <QSize>
#include <QString>
#include <initializer_list>

enum class Corner { TopLeft, BottomLeft, TopRight, BottomRight };

// Where the 540 by 435 window goes on a screen of this size; the screen's own origin is not
// added, and a screen smaller than the window gives negative coordinates.
QPoint windowOrigin(const QSize& screenSize);

// The sliver between a corner of a width by height rectangle and the quarter circle of this
// radius that touches both edges there.
QRegion cornerPiece(Corner corner, int width, int height, int radius);

// The full rectangle with the pieces of the given corners cut away, in the given order.
QRegion roundedMask(int width, int height, int radius, std::initializer_list<Corner> corners);

// Whether the compositor places top-level windows itself, as every Wayland compositor does: the
// window cannot move itself there, and its masked corners show unless they are transparent.
bool compositorPlacesWindows(const QString& platformName);
