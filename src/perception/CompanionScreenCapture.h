#pragma once

// One display's screenshot for the models, as the capture hands it out: the
// JPEG, the label that tells the model which screen it is, whether the
// display holds the focus point, the display's frame (global AppKit points,
// bottom-left origin) and sizes, and the moment the record was built.

#include "core/Geometry.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>

namespace diruzu {

struct CompanionScreenCapture {
    QByteArray imageData;
    QString label;
    bool isCursorScreen = false;
    // The display frame's size, truncated to whole points.
    std::int64_t displayWidthInPoints = 0;
    std::int64_t displayHeightInPoints = 0;
    Rect displayFrame;
    std::int64_t screenshotWidthInPixels = 0;
    std::int64_t screenshotHeightInPixels = 0;
    QDateTime captureTimestamp;

    friend bool operator==(const CompanionScreenCapture&, const CompanionScreenCapture&) = default;
};

}  // namespace diruzu
