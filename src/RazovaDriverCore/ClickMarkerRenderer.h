#pragma once

// `click.png` of a recorded turn: the turn's window screenshot with a
// red-and-white target drawn where the click landed. Every failure is
// logged and leaves the file out; none reaches the caller.
//
// Coordinates: the click is in global points with the origin at the primary
// display's top-left corner; the screenshot's scale turns points into its
// pixels.

#include "RazovaDriverCore/DriverEnvironment.h"

#include <QByteArray>
#include <QColor>
#include <QString>

namespace diruzu::ClickMarkerRenderer {

inline const QString logCategory = QStringLiteral("ClickMarkerRenderer");
// The outer disc's diameter in points; the middle disc is 0.6 of it and the
// centre 0.24.
inline constexpr double outerDiameterInPoints = 20;
inline const QColor outerColor = QColor::fromRgbF(1.0F, 0.15F, 0.15F, 0.95F);
inline const QColor middleColor = QColor::fromRgbF(1.0F, 1.0F, 1.0F, 1.0F);
inline const QColor centreColor = QColor::fromRgbF(1.0F, 0.15F, 0.15F, 1.0F);

// Decodes `imageData` (any format the image reader knows; the window
// capture's JPEG), finds the on-screen window of `pid` the screenshot shows
// (its size in points within 2 points of the image's, the click inside it,
// the first such in list order) and writes the marked copy as an RGBA PNG to
// `destination`, atomically.
void writeClickMarker(const DriverEnvironment& environment, const QByteArray& imageData, const QString& destination,
                      double scaleFactor, double xInPoints, double yInPoints, ProcessId pid);

}  // namespace diruzu::ClickMarkerRenderer
