#include "RazovaDriverCore/ClickMarkerRenderer.h"

#include "RazovaDriverCore/RecordingFolder.h"
#include "RazovaDriverCore/WindowEnumerator.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <cmath>

namespace diruzu::ClickMarkerRenderer {

namespace {

void logError(const DriverEnvironment& environment, const QString& message)
{
    environment.log(DriverLogLevel::error, logCategory, message);
}

// The window the screenshot shows: of the process's on-screen windows, the
// first whose size matches the image's in points and that holds the click.
// Windows of other processes are left out, however alike: a same-sized
// window of another app over the click would put the marker on the wrong
// picture.
std::optional<WindowBounds> shownWindow(const DriverEnvironment& environment, ProcessId pid, QSize imageSize,
                                        double scaleFactor, double x, double y)
{
    const double widthInPoints = imageSize.width() / scaleFactor;
    const double heightInPoints = imageSize.height() / scaleFactor;
    for (const WindowInfo& window : WindowEnumerator(environment).onScreenWindows()) {
        if (window.pid != pid) {
            continue;
        }
        const WindowBounds& bounds = window.bounds;
        const double dx = x - bounds.x;
        const double dy = y - bounds.y;
        if (std::abs(bounds.width - widthInPoints) < 2 && std::abs(bounds.height - heightInPoints) < 2 && dx >= 0
            && dx <= bounds.width && dy >= 0 && dy <= bounds.height) {
            return bounds;
        }
    }
    return std::nullopt;
}

void fillDisc(QPainter& painter, QRectF square, const QColor& colour)
{
    painter.setBrush(colour);
    painter.drawEllipse(square);
}

}  // namespace

void writeClickMarker(const DriverEnvironment& environment, const QByteArray& imageData, const QString& destination,
                      double scaleFactor, double xInPoints, double yInPoints, ProcessId pid)
{
    QBuffer input;
    input.setData(imageData);
    QImageReader reader(&input);
    const QImage decoded = reader.read();
    if (decoded.isNull()) {
        logError(environment, QStringLiteral("decode screenshot for click.png failed"));
        return;
    }
    QImage bitmap = decoded.convertToFormat(QImage::Format_RGBA8888);
    if (bitmap.isNull()) {
        logError(environment, QStringLiteral("allocate NSBitmapImageRep for click.png failed"));
        return;
    }
    const std::optional<WindowBounds> bounds = scaleFactor > 0
        ? shownWindow(environment, pid, bitmap.size(), scaleFactor, xInPoints, yInPoints)
        : std::nullopt;
    if (!bounds) {
        logError(environment, QStringLiteral("click point outside window bounds; skipping click.png"));
        return;
    }
    const QPointF centre(scaleFactor * (xInPoints - bounds->x), scaleFactor * (yInPoints - bounds->y));
    {
        QPainter painter;
        if (!painter.begin(&bitmap)) {
            logError(environment, QStringLiteral("create NSGraphicsContext for click.png failed"));
            return;
        }
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const double diameter = outerDiameterInPoints * scaleFactor;
        // Near the image's edge the discs are clipped by it, not moved.
        QRectF square(centre.x() - diameter / 2, centre.y() - diameter / 2, diameter, diameter);
        fillDisc(painter, square, outerColor);
        square.adjust(0.2 * diameter, 0.2 * diameter, -0.2 * diameter, -0.2 * diameter);
        fillDisc(painter, square, middleColor);
        square.adjust(0.18 * diameter, 0.18 * diameter, -0.18 * diameter, -0.18 * diameter);
        fillDisc(painter, square, centreColor);
    }
    QByteArray png;
    QBuffer output(&png);
    output.open(QIODevice::WriteOnly);
    QImageWriter writer(&output, "png");
    if (!writer.write(bitmap)) {
        logError(environment, QStringLiteral("PNG-encode click.png failed"));
        return;
    }
    if (const auto problem = RecordingFolder::writeAtomically(destination, png)) {
        logError(environment, QStringLiteral("write click.png failed: %1").arg(*problem));
    }
}

}  // namespace diruzu::ClickMarkerRenderer
