/*
 * Computes window geometry from plain sizes without touching a window: a centred origin, and a
 * mask that starts as the full rectangle and loses one sliver for each corner asked for.
 */
#include "windowshape.h"

#include <QRect>

QPoint windowOrigin(const QSize& screenSize) {
    // 270 and 217 are half of 540 and 435, rounded down: a 1920 by 1080 screen gives (690, 323).
    return QPoint(screenSize.width() / 2 - 270, screenSize.height() / 2 - 217);
}

QRegion cornerPiece(Corner corner, int width, int height, int radius) {
    const int r = radius;
    QRect square;
    QRect circleBox;
    switch (corner) {
    case Corner::TopLeft:
        square = QRect(0, 0, r, r);
        circleBox = QRect(0, 0, 2 * r, 2 * r);
        break;
    case Corner::BottomLeft:
        square = QRect(0, height - r, r, r);
        circleBox = QRect(0, height - 2 * r, 2 * r, 2 * r);
        break;
    case Corner::TopRight:
        square = QRect(width - r, 0, r, r);
        circleBox = QRect(width - 2 * r, 0, 2 * r, 2 * r);
        break;
    case Corner::BottomRight:
        square = QRect(width - r, height - r, r, r);
        circleBox = QRect(width - 2 * r, height - 2 * r, 2 * r, 2 * r);
        break;
    }
    // The square reaches from the corner to the circle's centre, so the subtraction leaves just
    // the part outside the arc.
    return QRegion(square, QRegion::Rectangle).subtracted(QRegion(circleBox, QRegion::Ellipse));
}

QRegion roundedMask(int width, int height, int radius, std::initializer_list<Corner> corners) {
    QRegion mask(QRect(0, 0, width, height), QRegion::Rectangle);
    for (Corner corner : corners) {
        mask = mask.subtracted(cornerPiece(corner, width, height, radius));
    }
    return mask;
}

bool compositorPlacesWindows(const QString& platformName) {
    // The plugin is "wayland", or one of its variants such as "wayland-egl".
    return platformName.startsWith(QLatin1String("wayland"));
}
