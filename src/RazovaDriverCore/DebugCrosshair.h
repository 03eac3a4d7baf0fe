#pragma once

// A diagnostic: captures a window, marks one pixel of the capture with a red
// ring and crosshair, and writes the result as a PNG file, so a developer can
// see where a window-local point lands. Nothing is written when any step
// fails.

#include "RazovaDriverCore/WindowCapture.h"

#include "core/Error.h"

#include <QString>

namespace diruzu {

class CrosshairError : public Error {
public:
    enum class Kind { decodeFailed, contextFailed, renderFailed, encodeFailed };

    explicit CrosshairError(Kind kind) : m_kind(kind) {}
    Kind kind() const { return m_kind; }
    std::optional<QString> errorDescription() const override;
    QString selfDescription() const override;
    friend bool operator==(const CrosshairError& a, const CrosshairError& b) { return a.m_kind == b.m_kind; }

private:
    Kind m_kind;
};

// The mark's sizes, in pixels, all derived from the capture's width.
struct CrosshairMetrics {
    double ringRadius = 0;
    double lineWidth = 0;
    double armLength = 0;
    double dotRadius = 0;
    friend bool operator==(const CrosshairMetrics&, const CrosshairMetrics&) = default;

    static CrosshairMetrics forImageWidth(double width);
};

// A file that cannot be written.
class CrosshairWriteError : public Error {
public:
    CrosshairWriteError(QString path, QString reason) : m_path(std::move(path)), m_reason(std::move(reason)) {}
    std::optional<QString> errorDescription() const override;

private:
    QString m_path;
    QString m_reason;
};

class DebugCrosshair {
public:
    DebugCrosshair() = delete;

    // `point` is in pixels of the (possibly downscaled) capture, origin at
    // its top-left corner. A leading "~" in `path` is the user's home folder.
    // Throws CaptureError, CrosshairError or CrosshairWriteError.
    static Task<void> writeCrosshairPNG(WindowCapture* capture, WindowId windowID, int maxImageDimension, Point point,
                                        QString path);

    // The capture marked at `point` (decoding, drawing, encoding).
    static QByteArray markedPNG(const QByteArray& capturedPNG, Point point);
    // A leading "~" or "~/" replaced by `homeFolder`.
    static QString expandingTilde(const QString& path, const QString& homeFolder);
};

}  // namespace diruzu
