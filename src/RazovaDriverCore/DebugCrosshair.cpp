#include "RazovaDriverCore/DebugCrosshair.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>

#include <algorithm>

namespace diruzu {

std::optional<QString> CrosshairError::errorDescription() const
{
    switch (m_kind) {
    case Kind::decodeFailed: return QStringLiteral("debug crosshair: failed to decode captured PNG");
    case Kind::contextFailed: return QStringLiteral("debug crosshair: failed to create CGContext");
    case Kind::renderFailed: return QStringLiteral("debug crosshair: failed to composite image");
    case Kind::encodeFailed: return QStringLiteral("debug crosshair: failed to encode PNG");
    }
    return std::nullopt;
}

QString CrosshairError::selfDescription() const
{
    switch (m_kind) {
    case Kind::decodeFailed: return QStringLiteral("decodeFailed");
    case Kind::contextFailed: return QStringLiteral("contextFailed");
    case Kind::renderFailed: return QStringLiteral("renderFailed");
    case Kind::encodeFailed: return QStringLiteral("encodeFailed");
    }
    return {};
}

std::optional<QString> CrosshairWriteError::errorDescription() const
{
    return QStringLiteral("The file “%1” couldn’t be saved: %2").arg(m_path, m_reason);
}

CrosshairMetrics CrosshairMetrics::forImageWidth(double width)
{
    CrosshairMetrics metrics;
    metrics.ringRadius = std::max(width / 80, 6.0);
    metrics.lineWidth = std::max(width / 400, 1.5);
    metrics.armLength = std::max(width / 40, 12.0);
    metrics.dotRadius = std::max(1.5 * metrics.lineWidth, 1.5);
    return metrics;
}

QString DebugCrosshair::expandingTilde(const QString& path, const QString& homeFolder)
{
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/"))) {
        return homeFolder + path.mid(1);
    }
    return path;
}

QByteArray DebugCrosshair::markedPNG(const QByteArray& capturedPNG, Point point)
{
    QImage decoded;
    if (!decoded.loadFromData(capturedPNG, "PNG") || decoded.isNull()) {
        throw CrosshairError(CrosshairError::Kind::decodeFailed);
    }
    const int w = decoded.width();
    const int h = decoded.height();
    // 32 bits per pixel, premultiplied alpha first, little-endian: the
    // bitmap layout the mark is drawn into.
    QImage canvas(w, h, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) {
        throw CrosshairError(CrosshairError::Kind::contextFailed);
    }
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        if (!painter.isActive()) {
            throw CrosshairError(CrosshairError::Kind::contextFailed);
        }
        painter.drawImage(QRectF(0, 0, w, h), decoded);
        painter.setRenderHint(QPainter::Antialiasing, true);

        const CrosshairMetrics metrics = CrosshairMetrics::forImageWidth(w);
        // The image's own top-left origin: the centre is the point itself
        // (a bottom-left context would put it at (x, h − y)).
        const QPointF centre(point.x, point.y);
        const QColor red = QColor::fromRgbF(1.0f, 0.1f, 0.1f, 0.95f);
        painter.setPen(QPen(red, metrics.lineWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(centre, metrics.ringRadius, metrics.ringRadius);
        QPainterPath arms;
        arms.moveTo(centre.x() - metrics.armLength, centre.y());
        arms.lineTo(centre.x() + metrics.armLength, centre.y());
        arms.moveTo(centre.x(), centre.y() - metrics.armLength);
        arms.lineTo(centre.x(), centre.y() + metrics.armLength);
        painter.drawPath(arms);
        painter.setPen(Qt::NoPen);
        painter.setBrush(red);
        painter.drawEllipse(centre, metrics.dotRadius, metrics.dotRadius);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) {
        throw CrosshairError(CrosshairError::Kind::encodeFailed);
    }
    QImageWriter writer(&buffer, QByteArrayLiteral("png"));
    if (!writer.write(canvas)) {
        throw CrosshairError(CrosshairError::Kind::encodeFailed);
    }
    return bytes;
}

Task<void> DebugCrosshair::writeCrosshairPNG(WindowCapture* capture, WindowId windowID, int maxImageDimension,
                                             Point point, QString path)
{
    const Screenshot shot = co_await capture->captureWindow(windowID, ImageFormat::png, 100, maxImageDimension);
    const QByteArray marked = markedPNG(shot.imageData, point);
    // The user's own home folder on this machine, where the file is written.
    const QString target = expandingTilde(path, QDir::homePath());
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly)) {
        throw CrosshairWriteError(target, file.errorString());
    }
    if (file.write(marked) != marked.size() || !file.commit()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw CrosshairWriteError(target, reason);
    }
}

}  // namespace diruzu
