#include "ui/PawIcon.h"

#include <QPainter>
#include <QTransform>

#include <cmath>

namespace diruzu {

namespace {

struct PawToePad {
    double width;
    double height;
    double centreX;
    double centreY;
    // Degrees, counter-clockwise with y up.
    double tiltDegrees;
};

// Measured with the origin at the bottom left and y up, as a menu-bar image
// is drawn on a Mac; flipped into Qt's y-down space at the end.
constexpr PawToePad kPawToePads[] = {
    {2.58, 3.354, 7.194, 13.257, 8},
    {2.58, 3.354, 10.806, 13.257, -8},
    {2.322, 2.967, 4.227, 10.161, 28},
    {2.322, 2.967, 13.773, 10.161, -28},
};

}  // namespace

QPainterPath pawIconPath()
{
    QPainterPath yUp;
    yUp.setFillRule(Qt::WindingFill);
    for (const PawToePad& toe : kPawToePads) {
        QPainterPath ellipse;
        ellipse.addEllipse(QPointF(0, 0), toe.width / 2, toe.height / 2);
        // With y up, Qt's rotation matrix turns counter-clockwise.
        yUp.addPath(QTransform().translate(toe.centreX, toe.centreY).rotate(toe.tiltDegrees).map(ellipse));
    }
    QPainterPath pad;
    pad.moveTo(9, 9.516);
    pad.cubicTo(10.8705, 9.516, 13.257, 7.1295, 13.257, 4.872);
    pad.cubicTo(13.257, 2.937, 10.8705, 3.582, 9, 3.582);
    pad.cubicTo(7.1295, 3.582, 4.743, 2.937, 4.743, 4.872);
    pad.cubicTo(4.743, 7.1295, 7.1295, 9.516, 9, 9.516);
    pad.closeSubpath();
    yUp.addPath(pad);
    return QTransform(1, 0, 0, -1, 0, kPawIconSizeInPoints).map(yUp);
}

QImage pawIconImage(double pixelsPerPoint)
{
    const int side = static_cast<int>(std::lround(kPawIconSizeInPoints * pixelsPerPoint));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelsPerPoint);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(pawIconPath(), Qt::black);
    return image;
}

}  // namespace diruzu
